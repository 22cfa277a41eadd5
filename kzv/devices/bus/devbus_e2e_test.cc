// The device bus and the input terminal against the simulated terminal on a
// real pseudo-terminal: texts, number entry, status, power-on, link loss,
// and the protocol's fault paths.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzv/base/string_table.h"
#include "kzv/devices/bus/kartenleser.h"
#include "kzv/devices/bus/line_key.h"
#include "kzv/devices/bus/standard_protokoll.h"
#include "platform/testing/fake_clock.h"
#include "platform/testing/wait_until.h"
#include "sim/input_terminal.h"
#include "sim/input_terminal_device.h"
#include "sim/sim_site.h"

namespace {

using kzv::test_support::WaitUntil;

using kzv::sim::BusSlaveFaults;
using kzv::sim::InputTerminal;

// Port number of every bus in these tests. SetUp maps COM7 to the simulator's pseudo-terminal, and
// the monitor test expects "COM7" in its title.
constexpr unsigned kPort = 7;

// The terminal's display texts as the site expects them (UTF-8 here).
const char* const kDisplayTexts[26] = {"Raum verlassen",
                                       "Innentür offen! Tür schliessen!",
                                       "Außentür offen Tür schliessen!",
                                       "Kassierer-Nr:",
                                       "Nummer ungültig",
                                       "Kassierer gesperrt",
                                       "Gewicht ungültig",
                                       "Finger auflegen",
                                       "Finger wegnehmen und warten",
                                       "Finger nicht erkannt",
                                       "Nicht erkannt",
                                       "Gewicht registriert",
                                       "2 Finger werden registriert",
                                       "1 Finger wird registriert",
                                       "Fehler! Nochmal registrieren",
                                       "Kassenzutritt freigegeben",
                                       "Fehler System neu starten",
                                       "Fehler Service anrufen",
                                       "Fehler Glas reinigen",
                                       "Finger korrekt auflegen",
                                       "Qual. schlecht Bitte wiederholen",
                                       "Template Problem Service anrufen",
                                       "1. Finger auflegen",
                                       "2. Finger auflegen",
                                       "Finger nochmals auflegen",
                                       "1. Finger wird verifiziert"};

// Counts what the bus delivers to address 2 (for the transport tests).
class CountingDevice : public CBusDevice {
 public:
  void AttachToBus(CStandardProtokoll*, uint16_t) override {}
  // Called from the bus side while the test thread reads Messages, so both take mu.
  void OnBusMessage(const std::string& text) override {
    std::lock_guard<std::mutex> g(mu);
    messages.push_back(text);
  }
  // Returns a copy, so callers inspect the list without holding the lock.
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> g(mu);
    return messages;
  }
  std::mutex mu;
  std::vector<std::string> messages;
};

// Every test gets a freshly started simulated terminal, and COM7 is pointed at it through
// KZV_COM_MAP before any bus opens.
class DevbusE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<InputTerminal>();
    sim_->SetStatusIntervalMs(0);  // statuses only when a test sends one
    ASSERT_TRUE(sim_->Start());
    // For kPort 7 this reads "COM7=" followed by the simulator's device path. Passing 1 as
    // setenv's last argument overwrites the value an earlier test left behind.
    const std::string map = "COM" + std::to_string(kPort) + "=" + sim_->device_path();
    setenv("KZV_COM_MAP", map.c_str(), 1);
  }

  void TearDown() override {
    // The bus is destroyed before the terminal attached to it, and the simulator last. That way
    // nothing the bus uses is gone while the bus still runs.
    bus_.reset();
    terminal_.reset();
    sim_.reset();
  }

  // Services that record into the fixture: each log line under log_mu_, and each progress step in
  // an atomic counter. Tests read both while the terminal works.
  KartenleserServices Services() {
    KartenleserServices s;
    s.text_log = [this](const std::string& line) {
      std::lock_guard<std::mutex> g(log_mu_);
      log_.push_back(line);
    };
    s.progress_step = [this] { ++progress_; };
    return s;
  }

  // Builds the terminal and a 4800-baud bus on kPort with the default line key, attaches the
  // terminal as device 1 and opens the port. Only tests that drive time themselves pass a clock.
  void Connect(KartenleserServices services, const kzv::Clock* clock = nullptr) {
    terminal_ = std::make_unique<CKartenleser>(std::move(services));
    bus_ = std::make_unique<CStandardProtokoll>(kPort, 4800, kzv::bus::DefaultLineKey(), clock);
    bus_->AttachDevice(1, terminal_.get());
    // An ASSERT inside a helper returns only from the helper. The calling test then goes on unless
    // it checks for a fatal failure.
    ASSERT_TRUE(bus_->Open());
  }
  void Connect() { Connect(Services()); }

  // A copy of the log taken under the lock.
  std::vector<std::string> Log() {
    std::lock_guard<std::mutex> g(log_mu_);
    return log_;
  }

  // Injected time outlives the bus and the terminal, whose threads read it.
  kzv::FakeClock clock_{100};
  // Built on clock_. It records how long the terminal asked to sleep, which the timeout test reads
  // back through TotalSleptMs.
  kzv::FakeSleeper sleeper_{clock_};
  std::unique_ptr<InputTerminal> sim_;
  std::unique_ptr<CKartenleser> terminal_;
  std::unique_ptr<CStandardProtokoll> bus_;  // destroyed first
  std::mutex log_mu_;
  std::vector<std::string> log_;
  std::atomic<int> progress_{0};
};

TEST_F(DevbusE2eTest, LoadsTheTwentySixTextsInCodePage437) {
  Connect();
  ASSERT_TRUE(terminal_->LoadTexts(3000, 26));
  // One progress_step call per loaded text, so 26 texts give 26.
  EXPECT_EQ(progress_.load(), 26);
  for (unsigned slot = 1; slot <= 26; ++slot) {
    EXPECT_EQ(sim_->SlotText(slot), kDisplayTexts[slot - 1]) << "slot " << slot;
  }
  // Slots 2 and 3 hold the texts with ü and ß. Comparing their raw bytes makes a text stored as
  // UTF-8 fail here.
  EXPECT_EQ(sim_->SlotBytes(2), "Innent\x81r offen! T\x81r schliessen!");
  EXPECT_EQ(sim_->SlotBytes(3),
            "Au\xE1"
            "ent\x81r offen T\x81r schliessen!");
  // An empty log means no load step reported a failure.
  EXPECT_TRUE(Log().empty());
}

// ShowText skips the send when the requested slot is already shown. Four calls therefore leave
// only two shows, 1 then 2, in the simulator's history.
TEST_F(DevbusE2eTest, ShowingTheShownSlotSendsNothing) {
  Connect();
  EXPECT_TRUE(terminal_->ShowText(1));
  EXPECT_TRUE(terminal_->ShowText(1));
  EXPECT_TRUE(terminal_->ShowText(2));
  EXPECT_TRUE(terminal_->ShowText(2));
  EXPECT_EQ(sim_->ShowHistory(), (std::vector<unsigned>{1, 2}));
  EXPECT_EQ(sim_->ShownSlot(), 2u);
  // The marker text is stored in slot 40 and becomes the shown slot.
  terminal_->ShowMarkerText();
  EXPECT_EQ(sim_->SlotBytes(40), "^&");
  EXPECT_EQ(sim_->ShownSlot(), 40u);
}

TEST_F(DevbusE2eTest, NumberEntrySendsTheRequestAndReturnsTheKeyedDigits) {
  Connect();
  ASSERT_TRUE(terminal_->RequestInput(CKartenleser::kCashierNumberRequest));
  ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
  // Exact request text the simulator received for the cashier-number prompt, pinned so a change in
  // its encoding shows here.
  EXPECT_EQ(sim_->LastEntryRequest(), "0504040101050000EF");
  // Not ready yet: the request went out, but no digits have been keyed.
  EXPECT_FALSE(terminal_->IsEntryReady());
  sim_->KeyDigits("125");
  ASSERT_TRUE(WaitUntil([&] { return terminal_->IsEntryReady(); }));
  EXPECT_EQ(terminal_->GetKeyedText(), "125");
  // The reply wait succeeds, and the prompt slot is 4, which is "Kassierer-Nr:", entry 4 of
  // kDisplayTexts.
  EXPECT_TRUE(terminal_->WaitReply());
  EXPECT_EQ(terminal_->PromptSlot(), 4u);
}

TEST_F(DevbusE2eTest, PreviousNumberNeverCountsForANewEntry) {
  Connect();
  terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
  ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
  sim_->KeyDigits("12");
  ASSERT_TRUE(WaitUntil([&] { return terminal_->IsEntryReady(); }));

  // A new request forgets "12"; a reply to another command does not end it.
  terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
  // RequestInput clears the earlier digits at once, before the terminal has answered.
  EXPECT_EQ(terminal_->GetKeyedText(), "");
  ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
  terminal_->ShowText(7);
  EXPECT_FALSE(terminal_->IsEntryReady());
  EXPECT_EQ(terminal_->GetKeyedText(), "");
  sim_->KeyDigits("34");
  ASSERT_TRUE(WaitUntil([&] { return terminal_->IsEntryReady(); }));
  EXPECT_EQ(terminal_->GetKeyedText(), "34");

  // An abandoned request's late answer is dropped.
  terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
  ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
  // After CancelEntry the terminal still sends the digits. Waiting for IsReplyReady ensures the
  // checks below see that reply already handled, not merely not yet arrived.
  terminal_->CancelEntry();
  sim_->KeyDigits("56");
  ASSERT_TRUE(WaitUntil([&] { return terminal_->IsReplyReady() != 0; }));
  EXPECT_FALSE(terminal_->IsEntryReady());
  EXPECT_EQ(terminal_->GetKeyedText(), "");
}

// A terminal left waiting for digits (a given-up request here, an earlier
// run of KZV just as well) sends the next number at once, unasked. It
// answers the next request only while a person is being let in; then that
// request does not go out, and the terminal waits for nothing.
TEST_F(DevbusE2eTest, NumberSentUnaskedCountsOnlyForThePersonLetIn) {
  Connect();
  // Counts the entry requests the simulator got: messages starting with "05" and longer than four
  // characters. The short request "0505" has exactly four, so it is not counted.
  auto entry_requests = [&] {
    int n = 0;
    for (const std::string& m : sim_->ReceivedMessages()) n += m.size() > 4 && m.compare(0, 2, "05") == 0;
    return n;
  };
  // Leaves the terminal asking, then keys `digits` there.
  auto key_unasked = [&](const std::string& digits) {
    terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
    ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
    terminal_->CancelEntry();
    terminal_->ClearReplyReady();
    sim_->KeyDigits(digits);
    ASSERT_TRUE(WaitUntil([&] { return terminal_->IsReplyReady() != 0; }));
  };

  // With the key-ahead window closed, the unasked "56" is dropped. The next request goes out to
  // the terminal, and only the freshly keyed "78" counts.
  key_unasked("56");  // nobody let in
  const int asked = entry_requests();
  terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
  EXPECT_FALSE(terminal_->IsEntryReady());
  ASSERT_TRUE(WaitUntil([&] { return entry_requests() == asked + 1; })) << "asked anew";
  sim_->KeyDigits("78");
  ASSERT_TRUE(WaitUntil([&] { return terminal_->IsEntryReady(); }));
  EXPECT_EQ(terminal_->GetKeyedText(), "78");

  // With the window open, the kept "12" satisfies the request at once. RequestInput returns true
  // with the entry already ready, and no entry request is sent.
  terminal_->SetKeyAheadWindow(true);  // a person is let in
  key_unasked("12");
  const int before = entry_requests();
  EXPECT_TRUE(terminal_->RequestInput(CKartenleser::kCashierNumberRequest));
  EXPECT_TRUE(terminal_->IsEntryReady());
  EXPECT_EQ(terminal_->GetKeyedText(), "12");
  EXPECT_EQ(entry_requests(), before) << "the terminal is not asked again";
  EXPECT_FALSE(sim_->EntryRequested());
  // Counted once: the next request asks.
  terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
  EXPECT_FALSE(terminal_->IsEntryReady());
  ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
  sim_->KeyDigits("90");
  ASSERT_TRUE(WaitUntil([&] { return terminal_->IsEntryReady(); }));

  // That person's attempts end before the number kept is asked for.
  key_unasked("34");
  // Closing and reopening the window starts a new admission. The "34" kept from before must not
  // carry over, so the next request asks the terminal again.
  terminal_->SetKeyAheadWindow(false);
  terminal_->SetKeyAheadWindow(true);
  terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
  EXPECT_FALSE(terminal_->IsEntryReady());
  EXPECT_EQ(terminal_->GetKeyedText(), "");
  ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
}

// Value 6 with both flags set should show in the terminal's getters, including the latched copy of
// flag 1. It should also show in the bus's device status for address 2.
TEST_F(DevbusE2eTest, StatusMessagesAreDecoded) {
  Connect();
  InputTerminal::Status st;
  st.value = 6;
  st.flag1 = true;
  st.flag2 = true;
  sim_->SetStatus(st);
  sim_->SendStatusNow();
  ASSERT_TRUE(WaitUntil([&] { return terminal_->GetStatusValue() == 6; }));
  EXPECT_EQ(terminal_->GetFlag1(), 1u);
  EXPECT_EQ(terminal_->GetFlag1Latched(), 1u);
  EXPECT_EQ(terminal_->GetFlag2(), 1u);
  EXPECT_EQ(bus_->DeviceStatusValue(2), 6u);

  // Assigning {} resets every field, so only value 2 and the short-set flag go out in this status.
  st = {};
  st.value = 2;
  st.short_set = true;
  sim_->SetStatus(st);
  sim_->SendStatusNow();
  ASSERT_TRUE(WaitUntil([&] { return terminal_->GetShortCommandSet() == 1; }));
  // With the short command set reported, a data request still gets its reply.
  EXPECT_TRUE(terminal_->SendDataRequest());
  EXPECT_TRUE(terminal_->WaitReply());
}

// Power-on arrives while a prompt is pending and slot 9 is shown. The simulator has then lost its
// texts, so slot 1 is empty.
TEST_F(DevbusE2eTest, PowerOnReloadsAllTextsAndShowsThePromptAgain) {
  Connect();
  terminal_->LoadTexts(3000, 26);
  terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
  ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
  terminal_->ShowText(9);  // another slot since the prompt

  sim_->PowerOn();
  ASSERT_TRUE(WaitUntil([&] { return terminal_->GetPowerOnStatus() == 1; }));
  EXPECT_TRUE(sim_->SlotBytes(1).empty());
  int suspended = 0, resumed = 0;
  // Recovery calls the suspend and resume callbacks once each, reloads all 26 texts and shows
  // prompt slot 4 again.
  EXPECT_TRUE(terminal_->RecoverAfterPowerOn([&] { ++suspended; }, [&] { ++resumed; }));
  EXPECT_EQ(suspended, 1);
  EXPECT_EQ(resumed, 1);
  for (unsigned slot = 1; slot <= 26; ++slot) {
    EXPECT_EQ(sim_->SlotText(slot), kDisplayTexts[slot - 1]) << "slot " << slot;
  }
  EXPECT_EQ(sim_->ShownSlot(), 4u) << "the prompt is shown again";
  // Recovery clears the saved prompt slot and the power-on status, so a second call finds nothing
  // to do.
  EXPECT_EQ(terminal_->PromptSlot(), 0u);
  EXPECT_EQ(terminal_->GetPowerOnStatus(), 0u);
  EXPECT_EQ(Log(), (std::vector<std::string>{"Kartenleser hat PowerOn gemeldet", "Ablaufsteuerung wird angehalten",
                                             "Ablaufsteuerung wird wieder gestartet"}));
  EXPECT_FALSE(terminal_->RecoverAfterPowerOn(nullptr, nullptr)) << "nothing left to recover";
}

// Slot 4 is already shown when the prompt is requested. Recovery after power-on must not show it
// again, so the history keeps only the single show from before.
TEST_F(DevbusE2eTest, RecoveryDoesNotResendAPromptThatIsStillShown) {
  Connect();
  terminal_->ShowText(4);
  terminal_->RequestInput(CKartenleser::kCashierNumberRequest);
  ASSERT_TRUE(WaitUntil([&] { return sim_->EntryRequested(); }));
  sim_->PowerOn();
  ASSERT_TRUE(WaitUntil([&] { return terminal_->GetPowerOnStatus() == 1; }));
  terminal_->RecoverAfterPowerOn(nullptr, nullptr);
  EXPECT_EQ(sim_->ShowHistory(), std::vector<unsigned>{4});
}

TEST_F(DevbusE2eTest, NoReplyFor40SecondsEndsTheWait) {
  KartenleserServices s = Services();
  // The injected clock and sleeper let the 40-second wait for a silent terminal pass in simulated
  // time.
  s.clock = &clock_;
  s.sleeper = &sleeper_;
  Connect(s);
  kzv::sim::Faults silent;
  silent.silent = true;
  sim_->SetFaults(silent);
  EXPECT_FALSE(terminal_->ShowText(5));
  // The bounds show that about 40 s of simulated sleep passed before ShowText gave up.
  EXPECT_GT(sleeper_.TotalSleptMs(), 40000u);
  EXPECT_LT(sleeper_.TotalSleptMs(), 40100u);
  // The terminal stays marked as awaiting a reply after the wait ends.
  EXPECT_EQ(terminal_->IsAwaitingReply(), 1u);
  EXPECT_EQ(Log(), std::vector<std::string>{"Kartenleser: TextAnzeigen fehlgeschlagen"});
}

TEST_F(DevbusE2eTest, TextTooLongForOneFrameIsRefusedNotSent) {
  Connect();
  // kMaxSendText - 3 characters is one too many for a frame. LoadText refuses it and logs the
  // failure.
  EXPECT_FALSE(terminal_->LoadText(1, std::string(kzv::bus::kMaxSendText - 3, 'x')));
  EXPECT_EQ(Log(), std::vector<std::string>{"Kartenleser: TextLaden fehlgeschlagen"});
  // Gives a wrongly sent frame time to reach the simulator before the counts are read. Zero
  // frames, good or bad, and no awaited reply mean nothing went out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(sim_->stats().frames_taken + sim_->stats().bad_frames, 0u);
  EXPECT_EQ(terminal_->IsAwaitingReply(), 0u);
  // The longest text that fits goes through.
  EXPECT_TRUE(terminal_->LoadText(1, std::string(kzv::bus::kMaxSendText - 4, 'y')));
}

TEST_F(DevbusE2eTest, EveryCommandTextAndItsReply) {
  Connect();
  // The card reply's fields are separated by '|'. GetCardResult splits them into the three strings
  // checked below.
  sim_->SetCardReply("00EOO000card1|card2|card3");
  sim_->SetDataReply("DATA");
  EXPECT_TRUE(terminal_->Send02() && terminal_->WaitReply());
  EXPECT_TRUE(terminal_->Send06() && terminal_->WaitReply());
  EXPECT_TRUE(terminal_->SendCardRead(true) && terminal_->WaitReply());
  EXPECT_TRUE(terminal_->SendCardRead(false) && terminal_->WaitReply());
  std::string f1, f2, f3;
  EXPECT_EQ(terminal_->GetCardResult(&f1, &f2, &f3), 1u);
  EXPECT_EQ(f1 + "/" + f2 + "/" + f3, "card1/card2/card3");
  EXPECT_TRUE(terminal_->SendTwoArg(3, 7));
  EXPECT_TRUE(terminal_->SendDataRequest() && terminal_->WaitReply());
  EXPECT_EQ(terminal_->GetData12(), "DATA");
  EXPECT_TRUE(terminal_->SendShortRequest(5) && terminal_->WaitReply());
  EXPECT_EQ(terminal_->GetPending(), kzv::terminal::kPendingShort);
  // Texts the simulator received, one per command above and in order, pinning each command's
  // encoding.
  EXPECT_EQ(sim_->ReceivedMessages(), (std::vector<std::string>{"02", "06", "08nni", "08nii", "113P07", "12", "0505"}));
}

TEST_F(DevbusE2eTest, ReplyToAnotherCommandFailsTheWaitAndPowerOnEndsIt) {
  Connect();
  // The terminal answers "06" to a command that expects no "06".
  EXPECT_TRUE(terminal_->SendTwoArg(1, 2));
  // Waits until the command has reached the simulator, so the stray "06" arrives after it.
  ASSERT_TRUE(WaitUntil([&] { return sim_->ReceivedMessages().size() == 1; }));
  sim_->SendToMaster("06");
  // The stray reply sets the mismatch flag, and WaitReply then fails instead of waiting on.
  ASSERT_TRUE(WaitUntil([&] { return terminal_->GetReplyMismatch() == 1; }));
  EXPECT_FALSE(terminal_->WaitReply());

  // A power-on report ends a wait with success when nothing mismatched.
  kzv::sim::Faults silent;
  silent.silent = true;
  sim_->SetFaults(silent);
  std::atomic<bool> result{false};
  // The wait runs on its own thread: with a silent terminal it blocks until the power-on report
  // below arrives.
  std::thread waiter([&] {
    terminal_->SendDataRequest();
    result = terminal_->WaitReply();
  });
  // The report is injected only once the data request is pending, so it ends that wait.
  ASSERT_TRUE(WaitUntil([&] { return terminal_->GetPending() == kzv::terminal::kPendingData; }));
  // Calls the device directly, as if the bus had delivered "01" from the terminal.
  terminal_->OnBusMessage("01");
  waiter.join();
  EXPECT_TRUE(result.load());
  EXPECT_EQ(terminal_->GetPowerOnReport(), 1u);
}

// Test monitor whose IsRunning returns true, so the bus forwards everything to it. It counts
// traffic bytes per direction and records slave messages as "address:text", along with each posted
// message id.
class RecordingMonitor : public CBusMonitor {
 public:
  void SetTitle(const std::string& t) override { title = t; }
  void ShowCentered() override { ++shown; }
  bool IsRunning() const override { return true; }
  void AddTraffic(const uint8_t*, size_t n, bool sent) override {
    std::lock_guard<std::mutex> g(mu);
    (sent ? sent_bytes : received_bytes) += n;
  }
  void AddSlaveMessage(unsigned address, const std::string& text) override {
    std::lock_guard<std::mutex> g(mu);
    messages.push_back(std::to_string(address) + ":" + text);
  }
  void Post(unsigned message) override {
    std::lock_guard<std::mutex> g(mu);
    posts.push_back(message);
  }
  // True only once the message, the post and traffic in both directions have all been seen. Tests
  // poll it while the bus calls in from its own threads.
  bool Has(const std::string& message, unsigned post) {
    std::lock_guard<std::mutex> g(mu);
    return std::find(messages.begin(), messages.end(), message) != messages.end() &&
           std::find(posts.begin(), posts.end(), post) != posts.end() && sent_bytes > 0 && received_bytes > 0;
  }
  std::string title;
  int shown = 0;
  std::mutex mu;
  size_t sent_bytes = 0, received_bytes = 0;
  std::vector<std::string> messages;
  std::vector<unsigned> posts;
};

TEST_F(DevbusE2eTest, MonitorSeesTrafficAndSlaveMessages) {
  Connect();
  RecordingMonitor* monitor = nullptr;
  // OpenMonitor calls the factory under the monitor lock. The bus owns the returned object; the
  // test keeps a raw pointer for its checks.
  bus_->SetMonitorFactory([&](CBusInterface&, int mode, void*) {
    EXPECT_EQ(mode, CStandardProtokoll::kMonitorMode);
    auto m = std::make_unique<RecordingMonitor>();
    monitor = m.get();
    return m;
  });
  bus_->ShowMonitor(CStandardProtokoll::kMonitorMode, nullptr);
  ASSERT_NE(monitor, nullptr);
  // The title is "COM", the port number, then the protocol name.
  EXPECT_EQ(monitor->title, "COM7 - Standard-Protokoll");
  EXPECT_EQ(monitor->shown, 1);
  EXPECT_TRUE(terminal_->ShowText(3));
  // ShowText's reply arrives from address 2 as "04", which AddSlaveMessage records as "2:04".
  EXPECT_TRUE(WaitUntil([&] { return monitor->Has("2:04", CBusMonitor::kMsgSlaveMessage); }));
  EXPECT_TRUE(WaitUntil([&] { return monitor->Has("2:04", CBusMonitor::kMsgTraffic); }));
  // After CloseMonitor the bus has released the monitor and must not reach it again.
  bus_->CloseMonitor();
  EXPECT_TRUE(terminal_->ShowText(4)) << "the bus runs on without its monitor";
}

// Attaches a CountingDevice instead of the terminal, so transport tests see exactly what the bus
// delivers. TearDown resets bus_ before device_ is destroyed with the fixture.
class DevbusTransportE2eTest : public DevbusE2eTest {
 protected:
  void ConnectCounting(const kzv::Clock* clock = nullptr) {
    bus_ = std::make_unique<CStandardProtokoll>(kPort, 4800, kzv::bus::DefaultLineKey(), clock);
    bus_->AttachDevice(1, &device_);
    ASSERT_TRUE(bus_->Open());
  }
  CountingDevice device_;
};

TEST_F(DevbusTransportE2eTest, BadCheckFromTheSlaveIsNakedAndTakenOnItsResend) {
  ConnectCounting();
  BusSlaveFaults f;
  // One frame from the simulated slave carries a bad check. The bus NAKs it, the slave resends,
  // and the message is delivered once.
  f.corrupt_checks = 1;
  sim_->SetBusFaults(f);
  sim_->SendStatusNow();
  ASSERT_TRUE(WaitUntil([&] { return device_.Messages().size() == 1; }));
  EXPECT_EQ(sim_->stats().naks_received, 1u);
  EXPECT_EQ(sim_->stats().resends, 1u);
  // Extra time in which a second delivery would show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(device_.Messages().size(), 1u);
}

TEST_F(DevbusTransportE2eTest, NakedFrameIsResentAtMostFourTimes) {
  ConnectCounting();
  BusSlaveFaults f;
  f.nak_frames = 100;
  sim_->SetBusFaults(f);
  // Send returns 0 because the text went out, even though every copy of the frame is then NAKed.
  EXPECT_EQ(bus_->Send(2, "02"), 0);
  ASSERT_TRUE(WaitUntil([&] { return bus_->transport().frames_given_up() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The frame plus four resends makes 5 bad frames, after which the transport counts one frame
  // given up.
  EXPECT_EQ(sim_->stats().bad_frames, 5u) << "the frame and four resends";
  EXPECT_EQ(sim_->stats().frames_taken, 0u);
}

TEST_F(DevbusTransportE2eTest, RepeatedFrameIsAcknowledgedAndDeliveredOnce) {
  ConnectCounting();
  BusSlaveFaults f;
  f.send_twice = 1;
  sim_->SetBusFaults(f);
  sim_->SendStatusNow();
  // send_twice makes the slave repeat one frame. Once the slave has nothing unconfirmed left, the
  // first acknowledgement has arrived.
  ASSERT_TRUE(WaitUntil([&] { return !sim_->HasUnconfirmedFrames(); }));
  // The first acknowledgement confirms the frame; the repetition's comes
  // after it.
  EXPECT_TRUE(WaitUntil([&] { return sim_->stats().acks_received == 2; })) << "the repetition was acknowledged too";
  // Extra time in which a second delivery of the repeated frame would show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(device_.Messages().size(), 1u);
  EXPECT_EQ(sim_->stats().acks_received, 2u);
}

TEST_F(DevbusTransportE2eTest, LostAcknowledgeNeverDropsTheNextCommand) {
  ConnectCounting();
  BusSlaveFaults f;
  f.drop_acks = 1;
  sim_->SetBusFaults(f);
  // A 200 ms acknowledgement timeout shortens the wait for the dropped acknowledgement.
  bus_->transport().SetAckTimeout(200);
  EXPECT_EQ(bus_->Send(2, "0401"), 0);
  ASSERT_TRUE(WaitUntil([&] { return sim_->ReceivedMessages().size() == 1; }));
  EXPECT_EQ(bus_->Send(2, "0402"), 0);
  ASSERT_TRUE(WaitUntil([&] { return sim_->ReceivedMessages().size() == 2; }));
  EXPECT_EQ(sim_->ReceivedMessages(), (std::vector<std::string>{"0401", "0402"}));
  // The lost acknowledgement led to at least one repetition, yet both commands arrived in order
  // and none was given up.
  EXPECT_GE(sim_->stats().repetitions, 1u);
  EXPECT_EQ(bus_->transport().frames_given_up(), 0u);
}

TEST_F(DevbusTransportE2eTest, KeepAliveAndLinkLossWithAnInjectedClock) {
  ConnectCounting(&clock_);
  sim_->SendStatusNow();
  ASSERT_TRUE(WaitUntil([&] { return bus_->IsLinkUp(); }));
  ASSERT_TRUE(WaitUntil([&] { return !sim_->HasUnconfirmedFrames(); }));

  // Switches off the simulator's keep_alive before the bus's next tick.
  BusSlaveFaults quiet;
  quiet.keep_alive = false;
  sim_->SetBusFaults(quiet);
  const uint64_t before = sim_->stats().keep_alives_received;
  // The tick sends a keep-alive that the simulator counts, and the link stays up.
  bus_->transport().OnTick();
  ASSERT_TRUE(WaitUntil([&] { return sim_->stats().keep_alives_received >= before + 1; }));
  EXPECT_TRUE(bus_->IsLinkUp());

  // Advances the injected clock 90001 ms with no traffic. One tick afterwards takes the link down.
  clock_.Advance(90001);
  bus_->transport().OnTick();
  EXPECT_FALSE(bus_->IsLinkUp());

  // Traffic from the terminal brings the link back.
  sim_->SendStatusNow();
  // The status sent just before brings the link back up.
  ASSERT_TRUE(WaitUntil([&] { return bus_->IsLinkUp(); }));
}

TEST_F(DevbusTransportE2eTest, UnregisteredAddressAndUnopenablePortThrow) {
  ConnectCounting();
  try {
    // No device is attached at address 5, so Send throws code 3 with string 9015 formatted with
    // "5".
    bus_->Send(5, "02");
    FAIL() << "no exception";
  } catch (const CStandardProtokollException& e) {
    EXPECT_EQ(e.Code(), 3u);
    EXPECT_EQ(e.Message(), kzv::FormatStringId(9015, {"5"}));
    EXPECT_FALSE(e.Message().empty());
  }

  // Maps COM42 to a path that does not exist, so Open throws code 1 with string 9000 formatted
  // with "42".
  setenv("KZV_COM_MAP", "COM42=/nonexistent/tty", 1);
  CStandardProtokoll other(42, 4800, kzv::bus::DefaultLineKey());
  try {
    other.Open();
    FAIL() << "no exception";
  } catch (const CStandardProtokollException& e) {
    EXPECT_EQ(e.Code(), 1u);
    EXPECT_EQ(e.Message(), kzv::FormatStringId(9000, {"42"}));
  }
}

// kzv-sim's terminal and KZV read the line key from the same site setting.
TEST(DevbusSiteKeyE2eTest, SiteKeyIsSharedByKzvAndTheSimulatedTerminal) {
  // mkdtemp replaces XXXXXX with a unique suffix, giving this test its own directory for kzv.ini.
  char dir[] = "/tmp/devbus_siteXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string ini = std::string(dir) + "/kzv.ini";
  std::string key;
  // A key of kKeyLength printable characters: '!' + (i*7)%90 gives '!' for i=0, '(' for i=1 and
  // '/' for i=2.
  for (size_t i = 0; i < kzv::bus::kKeyLength; ++i) key += static_cast<char>('!' + (i * 7) % 90);
  FILE* f = fopen(ini.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Writes the site file both sides read; the QD4LM section holds the port and the key as
  // BUS_SCHLUESSEL.
  fprintf(f, "[BIOMETRIE]\nSYSTEM=ORVANTIK\n[QD4LM]\nCOMPORT=%u\nBUS_SCHLUESSEL=%s\n", kPort, key.c_str());
  fclose(f);

  kzv::sim::SiteConfig site;
  std::string error;
  ASSERT_TRUE(site.Load(dir, &error)) << error;
  // Builds the simulated input terminal for kPort at 4800 baud from the loaded site, so it reads
  // the key from the same ini.
  kzv::sim::DeviceSlot slot{kzv::sim::kSlotInputTerminal, static_cast<int>(kPort), 4800};
  auto device = kzv::sim::MakeInputTerminalDevice(slot, site);
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->Start());
  ASSERT_EQ(device->Ports().size(), 1u);
  // Points COM7 at the pseudo-terminal that the device created.
  setenv("KZV_COM_MAP", ("COM" + std::to_string(kPort) + "=" + device->Ports()[0].path).c_str(), 1);
  // The cast relies on MakeInputTerminalDevice returning a PeerDevice<InputTerminal> for this
  // slot.
  auto* sim = static_cast<kzv::sim::PeerDevice<InputTerminal>*>(device.get());

  bool used_default = true;
  // used_default turns false only when the ini supplied a key.
  const std::string kzv_key = kzv::bus::LineKeyFromIni(ini, &used_default);
  EXPECT_FALSE(used_default);
  {
    // Scoped so this bus and terminal close before the second bus opens the same port.
    CKartenleser terminal;
    CStandardProtokoll bus(kPort, 4800, kzv_key);
    bus.AttachDevice(1, &terminal);
    ASSERT_TRUE(bus.Open());
    EXPECT_TRUE(terminal.ShowText(3));
    EXPECT_EQ(sim->sim().ShownSlot(), 3u);

    // The operator keys digits through kzv-sim's control command.
    terminal.RequestInput(CKartenleser::kCashierNumberRequest);
    ASSERT_TRUE(WaitUntil([&] { return sim->sim().EntryRequested(); }));
    // Looks up the simulator's command by its verb "key", the way an operator's control command
    // would reach it.
    const kzv::sim::CommandSpec* key_cmd = nullptr;
    for (const auto& c : device->Commands()) {
      if (c.verb == "key") key_cmd = &c;
    }
    ASSERT_NE(key_cmd, nullptr);
    EXPECT_TRUE(key_cmd->run({"77"}).ok);
    ASSERT_TRUE(WaitUntil([&] { return terminal.IsEntryReady(); }));
    EXPECT_EQ(terminal.GetKeyedText(), "77");
  }
  {
    // With another key the terminal cannot read KZV's frames.
    CountingDevice counting;  // outlives the bus's receive thread
    CStandardProtokoll bus(kPort, 4800, kzv::bus::DefaultLineKey());
    bus.AttachDevice(1, &counting);
    ASSERT_TRUE(bus.Open());
    // Clears earlier messages, so the emptiness check below covers only this bus's frames.
    sim->sim().ClearReceived();
    const unsigned shown = sim->sim().ShownSlot();
    // Send's result is not checked. The test looks only at whether anything reached the terminal
    // within 300 ms.
    bus.Send(2, "0405");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(sim->sim().ReceivedMessages().empty());
    EXPECT_EQ(sim->sim().ShownSlot(), shown);
  }
  // Stops the simulated device before its files go. The ini is removed first because rmdir removes
  // only an empty directory.
  device->Stop();
  std::remove(ini.c_str());
  rmdir(dir);
}

}  // namespace
