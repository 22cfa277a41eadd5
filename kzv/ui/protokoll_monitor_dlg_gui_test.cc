// The protocol monitor offscreen over real buses: the UniIO bus against the
// simulated module and the device bus against the simulated terminal, both
// on pseudo-terminals. Field checks, sends by hand, the traffic view with
// its pause, the recording file, the slave list, and closing while the bus
// is busy.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

#include "kzv/base/command_ids.h"
#include "kzv/base/command_table.h"
#include "kzv/devices/bus/drav.h"
#include "kzv/devices/bus/line_key.h"
#include "kzv/devices/bus/standard_protokoll.h"
#include "kzv/devices/bus/uniio_protokoll.h"
#include "kzv/testsupport/widget_fit.h"
#include "kzv/ui/protokoll_monitor_dlg.h"
#include "sim/input_terminal.h"
#include "sim/uniio_slave.h"

// Fontconfig keeps its font cache for the life of the process; that is
// the system library's own business, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

namespace fs = std::filesystem;
using kzv::sim::UniIOSlaveSim;

// Every test shares one QApplication, made on first use and never deleted. Its argc and argv are
// static because Qt requires them to stay valid for the application's whole life.
QApplication& App() {
  static int argc = 1;
  static char name[] = "protokoll-monitor-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs the event loop in short slices until `done` holds, so that queued signals, timers and the
// bus's posted messages get delivered. It returns false once `ms` milliseconds (10 s by default)
// pass without `done` holding. `done` is checked first, so a condition that is already true
// returns at once without pumping.
bool PumpUntil(const std::function<bool()>& done, int ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QTest::qWait(2);
  }
  return true;
}

// The bus's factory, keeping hold of the window it made.
BusMonitorFactory Watching(kzv::Prompter& prompter, CProtokollMonitor** made) {
  // The monitor goes to the bus as a unique_ptr, so the bus owns it and `*made` is only a borrowed
  // pointer that dangles once the bus closes that monitor. `prompter` is captured by reference and
  // must outlive every window the factory makes.
  return [&prompter, made](CBusInterface& bus, int mode, void* parent) -> std::unique_ptr<CBusMonitor> {
    auto m = std::make_unique<CProtokollMonitor>(bus, mode, prompter, static_cast<QWidget*>(parent));
    *made = m.get();
    return m;
  };
}

// Fixture for the UniIO bus: a simulated module on a pseudo-terminal, a bus on it with slave 1
// already open, and the monitor window that bus shows, reached through `monitor_` and `dlg_`.
class UniIOMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    ASSERT_TRUE(sim_.Start());
    // The mapping must be in the environment before Open, which then finds port 8 (COM8 in the
    // window title) at the simulator's pseudo-terminal.
    setenv("KZV_COM_MAP", ("COM8=" + sim_.device_path()).c_str(), 1);
    bus_ = std::make_unique<CUniIOProtokoll>(8, 4800, poll_ms_);
    bus_->AddSlave(1);
    bus_->SetReplyTimeout(300);
    // This is set before ShowMonitor so the window the bus makes is recorded in monitor_; SetUp
    // fails if no window was made.
    bus_->SetMonitorFactory(Watching(prompter_, &monitor_));
    ASSERT_TRUE(bus_->Open());
    bus_->ShowMonitor(CUniIOProtokoll::kMonitorMode, nullptr);
    ASSERT_NE(monitor_, nullptr);
    dlg_ = monitor_->dialog();
  }
  void TearDown() override {
    // The bus goes first, while the simulated module is still running. The mapping is removed
    // last.
    bus_.reset();
    sim_.Stop();
    unsetenv("KZV_COM_MAP");
  }

  // Controls are looked up by their dialog id; a wrong id or a wrong type gives nullptr, which the
  // first test checks for every button.
  QLineEdit* Edit(int id) { return qobject_cast<QLineEdit*>(dlg_->Control(id)); }
  QPushButton* Push(int id) { return qobject_cast<QPushButton*>(dlg_->Control(id)); }
  // Fills the address field with `slave` and the message field with `text`, and picks text or hex
  // with the matching radio button. It then clicks send, waits for the send to finish and pumps
  // events, so the caller sees either the warning or the emptied message field.
  void SendByHand(const QString& slave, const QString& text, bool hex = false) {
    Edit(1000)->setText(slave);
    qobject_cast<QRadioButton*>(dlg_->Control(hex ? 1014 : 1013))->setChecked(true);
    Edit(1009)->setText(text);
    Push(1002)->click();
    dlg_->WaitForSend();
    QCoreApplication::processEvents();
  }

  // The poll interval in milliseconds passed to the bus in SetUp. A derived fixture changes it in
  // its constructor, which gtest runs before SetUp.
  uint32_t poll_ms_ = 100;
  kzv::ScriptedPrompter prompter_;
  UniIOSlaveSim sim_;
  std::unique_ptr<CUniIOProtokoll> bus_;
  CProtokollMonitor* monitor_ = nullptr;
  CProtokollMonitorDlg* dlg_ = nullptr;
};

// Checks the title, the button labels and the starting field values. It then checks that no widget
// is smaller than its size hint once real traffic fills the view and the slave list is refreshed,
// that the window fits 1024 x 768, and it saves a screenshot.
TEST_F(UniIOMonitorTest, OpensUncutWithItsControls) {
  EXPECT_EQ(dlg_->windowTitle(), "COM8 - UniIO-Protokoll");
  EXPECT_TRUE(dlg_->isVisible());
  const struct {
    int id;
    const char* text;
  } buttons[] = {{1002, "&Senden"},
                 {1004, "S&tarten"},
                 {1005, "&Anhalten"},
                 {1029, "Sta&rten..."},
                 {1030, "A&nhalten"},
                 {1011, "Auf&zeichnung starten"},
                 {1012, "A&ufzeichnung anhalten"},
                 {2, "&Beenden"}};
  for (const auto& b : buttons) {
    ASSERT_NE(Push(b.id), nullptr) << b.id;
    EXPECT_EQ(Push(b.id)->text(), b.text);
  }
  EXPECT_EQ(Edit(1007)->text(), "-1");
  EXPECT_EQ(Edit(1003)->text(), "0");
  EXPECT_EQ(Edit(1015)->text(), "0");
  EXPECT_TRUE(Edit(1009)->text().isEmpty());
  // Let some traffic show before the picture is taken.
  ASSERT_TRUE(PumpUntil([&] { return dlg_->TrafficText().contains("02 31 53 49 03 AB"); }));
  // Fills the slave list so that the size check and the picture include it.
  dlg_->RefreshSlaveStatus();
  const auto cut = kzv::testsupport::WidgetsSmallerThanHint(dlg_);
  // Every cut widget is reported as its own failure instead of as a single count.
  for (const auto& c : cut) ADD_FAILURE() << "cut: " << c;
  // Whole on a 1024 x 768 screen.
  EXPECT_LE(dlg_->frameGeometry().width(), 1024);
  EXPECT_LE(dlg_->frameGeometry().height(), 768);
  EXPECT_FALSE(kzv::testsupport::SaveScreenshot(dlg_, "protokoll_monitor_dlg").isEmpty());
}

// For each field, four bad inputs (empty, one below the minimum, one above the maximum, not a
// number) must each be refused with exactly one exclamation prompt carrying that field's message.
// Both bounds must be accepted without any prompt.
TEST_F(UniIOMonitorTest, FieldsAreRangeChecked) {
  const struct {
    int id;
    int min;
    int max;
    const char* message;
  } fields[] = {
      {1003, 0, 499, "Die Kommandonummer muß zwischen 0 und 499 liegen."},
      {1007, -1, 15, "Der Filter muß zwischen -1 und 15 liegen."},
      {1000, 0, 15, "Die Slave-Adresse muß zwischen 0 und 15 liegen."},
      {1015, 0, 15, "Die Slave-Adresse muß zwischen 0 und 15 liegen."},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(f.id);
    for (const QString& bad : {QString(), QString::number(f.min - 1), QString::number(f.max + 1), QString("x")}) {
      // Cleared for each input so that CallCount counts only this check's prompt.
      prompter_.Clear();
      Edit(f.id)->setText(bad);
      EXPECT_FALSE(dlg_->CheckField(f.id)) << bad.toStdString();
      ASSERT_EQ(prompter_.CallCount(), 1u);
      EXPECT_EQ(prompter_.Calls()[0].text, f.message);
      EXPECT_EQ(prompter_.Calls()[0].icon, kzv::PromptIcon::kExclamation);
    }
    prompter_.Clear();
    for (int good : {f.min, f.max}) {
      Edit(f.id)->setText(QString::number(good));
      EXPECT_TRUE(dlg_->CheckField(f.id));
    }
    EXPECT_EQ(prompter_.CallCount(), 0u);
  }
  // Leaving a field runs the same check.
  (void)QTest::qWaitForWindowExposed(dlg_);
  dlg_->activateWindow();
  Edit(1003)->setFocus();
  Edit(1003)->setText("");
  prompter_.Clear();
  Edit(1007)->setFocus();
  QCoreApplication::processEvents();
  ASSERT_EQ(prompter_.CallCount(), 1u);
  EXPECT_EQ(prompter_.Calls()[0].text, "Die Kommandonummer muß zwischen 0 und 499 liegen.");
  // The focus is back in the refused field, its value selected for retyping.
  EXPECT_TRUE(Edit(1003)->hasFocus());
  Edit(1003)->setText("500");
  prompter_.Clear();
  // A real mouse click on another field is refused the same way: one prompt, the focus kept in the
  // command field and its text selected.
  QTest::mouseClick(Edit(1007), Qt::LeftButton);
  EXPECT_EQ(prompter_.CallCount(), 1u);
  EXPECT_TRUE(Edit(1003)->hasFocus());
  EXPECT_EQ(Edit(1003)->selectedText(), "500");
}

// "Beenden" ends the monitor whatever the fields hold: clicked from a field
// out of range (which its check would otherwise keep), and by Escape. No
// range message comes.
TEST_F(UniIOMonitorTest, BeendenEndsTheMonitorWithoutCheckingTheFields) {
  const struct {
    int field;
    const char* bad;
  } fields[] = {{1003, "500"}, {1007, "16"}, {1000, ""}};
  // Each field is tried once with the Beenden button and once with Escape, six rounds in all.
  for (const auto& f : fields) {
    for (const bool escape : {false, true}) {
      SCOPED_TRACE(std::to_string(f.field) + (escape ? " Escape" : " Beenden"));
      // Shown again in every round because the previous round hid it.
      dlg_->show();
      dlg_->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_));
      Edit(f.field)->setFocus();
      Edit(f.field)->setText(QString::fromLatin1(f.bad));
      ASSERT_TRUE(Edit(f.field)->hasFocus());
      prompter_.Clear();
      if (escape) {
        QTest::keyClick(Edit(f.field), Qt::Key_Escape);
      } else {
        QTest::mouseClick(Push(2), Qt::LeftButton);
      }
      EXPECT_FALSE(dlg_->isVisible());
      EXPECT_EQ(prompter_.CallCount(), 0u) << (prompter_.CallCount() != 0 ? prompter_.Calls()[0].text : "");
      // The field is set back inside its range so that the next round starts without a refused
      // value left over.
      Edit(f.field)->setText(f.field == 1007 ? QStringLiteral("-1") : QStringLiteral("0"));
    }
  }
}

// Two sends by hand, one as text and one as hex, must reach the simulated module, leave bit value
// 8 set in its outputs and empty the message field. After that, six bad sends must each bring
// their own warning and add no command at the module.
TEST_F(UniIOMonitorTest, SendsByHandReachTheModuleAndBadMessagesAreRefused) {
  SendByHand("1", "SV");
  SendByHand("1", "453331", /*hex=*/true);
  EXPECT_TRUE(PumpUntil([&] {
    const auto c = sim_.Commands();
    return std::find(c.begin(), c.end(), "SV") != c.end() && std::find(c.begin(), c.end(), "E31") != c.end();
  }));
  EXPECT_NE(sim_.Outputs() & 8u, 0u);
  EXPECT_TRUE(Edit(1009)->text().isEmpty()) << "the message field is emptied";
  EXPECT_EQ(prompter_.CallCount(), 0u);

  // Polls go on throughout the test, so commands are counted without them; the final check
  // compares against this baseline.
  const size_t commands = sim_.CommandCount() - sim_.PollCount();
  const struct {
    QString slave;
    QString text;
    bool hex;
    const char* warning;
  } refused[] = {
      {"1", QString(100, 'A'), false,
       "Die Meldung darf höchstens 99 Zeichen lang sein und kein STX, ETX oder Nullbyte enthalten."},
      {"1", "530249", true,
       "Die Meldung darf höchstens 99 Zeichen lang sein und kein STX, ETX oder Nullbyte enthalten."},
      {"1", "5300", true, "Die Meldung darf höchstens 99 Zeichen lang sein und kein STX, ETX oder Nullbyte enthalten."},
      {"1", "453", true, "Die Hex-Eingabe braucht zwei Ziffern je Zeichen."},
      {"2", "SI", false, "Slave 2 wurde nicht initialisiert"},
      {"16", "SI", false, "Die Slave-Adresse muß zwischen 0 und 15 liegen."},
  };
  // The rows cover a text of 100 characters, two hex texts holding bytes the message may not
  // contain, an odd number of hex digits, slave 2 which the bus never added, and address 16, which
  // is above the range.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.text.toStdString());
    prompter_.Clear();
    SendByHand(r.slave, r.text, r.hex);
    // The warning may come after the send returns, so the test pumps until exactly one prompt is
    // there.
    ASSERT_TRUE(PumpUntil([&] { return prompter_.CallCount() == 1u; }));
    EXPECT_EQ(prompter_.Calls()[0].text, r.warning);
  }
  EXPECT_EQ(sim_.CommandCount() - sim_.PollCount(), commands) << "nothing more reached the module";
}

// Records to a file chosen through a stubbed chooser, pauses the traffic view while polling goes
// on, floods the paused view past its cap and resumes it. It then checks the recorded file and
// that a cancelled second choice starts no recording.
TEST_F(UniIOMonitorTest, TrafficPausesHeldBytesAreCappedAndTheFileRecordsEverything) {
  // The process id keeps the directories of different test processes apart.
  const fs::path dir = fs::temp_directory_path() / ("kzv_monitor_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  QString offered;
  // The stub records the path the dialog offers and returns a name without an extension, so the
  // dialog's default extension gets tested.
  dlg_->SetFileChooser([&](QWidget*, const QString& last) {
    offered = last;
    return QString::fromStdString((dir / "verkehr").string());
  });
  Push(1029)->click();
  EXPECT_TRUE(dlg_->recording_to_file());
  EXPECT_EQ(Push(1029)->text(), "Beenden");
  EXPECT_TRUE(fs::exists(dir / "verkehr.txt")) << "the default extension";
  ASSERT_TRUE(PumpUntil([&] { return dlg_->TrafficText().contains("02 31 53 49 03 AB"); }));

  Push(1005)->click();
  EXPECT_EQ(Push(1005)->text(), "&Fortsetzen");
  const QString shown = dlg_->TrafficText();
  const size_t polls = sim_.PollCount();
  // At least three more polls while the held bytes grow show that traffic was received but not
  // displayed.
  ASSERT_TRUE(PumpUntil([&] { return sim_.PollCount() >= polls + 3 && dlg_->held_bytes() > 0; }));
  EXPECT_EQ(dlg_->TrafficText(), shown) << "held while paused";
  // A flood while paused keeps only the newest bytes.
  std::vector<uint8_t> flood(100 * 1024, 'x');
  // A 100 KiB block is fed straight into the monitor and posted like bus traffic, which is far
  // more than the paused view keeps.
  monitor_->AddTraffic(flood.data(), flood.size(), false);
  monitor_->Post(CBusMonitor::kMsgTraffic);
  ASSERT_TRUE(PumpUntil([&] { return dlg_->held_bytes() > 0; }));
  QCoreApplication::processEvents();
  EXPECT_LE(dlg_->held_bytes(), CProtokollMonitorDlg::kMaxHeldBytes);
  // Resuming shows the held bytes together with a note that some were discarded.
  Push(1005)->click();
  EXPECT_EQ(Push(1005)->text(), "&Anhalten");
  EXPECT_TRUE(dlg_->TrafficText().contains("Bytes verworfen"));

  Push(1029)->click();
  EXPECT_FALSE(dlg_->recording_to_file());
  EXPECT_EQ(Push(1029)->text(), "Sta&rten...");
  std::stringstream file;
  file << std::ifstream(dir / "verkehr.txt").rdbuf();
  EXPECT_NE(file.str().find("TX  02 31 53 49 03 AB  |.1SI..|"), std::string::npos) << file.str().substr(0, 400);
  EXPECT_NE(file.str().find("RX  02 31 53 49"), std::string::npos);
  EXPECT_NE(file.str().find("Slave 1: SI"), std::string::npos);
  // The next recording offers the last file; a cancelled choice changes nothing.
  dlg_->SetFileChooser([&](QWidget*, const QString& last) {
    offered = last;
    return QString();
  });
  Push(1029)->click();
  // The second chooser call was offered the full name of the last file, extension included.
  EXPECT_EQ(offered.toStdString(), (dir / "verkehr.txt").string());
  EXPECT_FALSE(dlg_->recording_to_file());
  fs::remove_all(dir);
}

// Item 0 is slave 1 and is checked while it answers. After slave 2 is added and the module goes
// silent, both items are unchecked.
TEST_F(UniIOMonitorTest, SlaveListShowsWhoIsOnline) {
  auto* list = qobject_cast<QListWidget*>(dlg_->Control(1032));
  ASSERT_TRUE(PumpUntil([&] {
    UniIOSlaveState s;
    return bus_->SlaveSnapshot(1, &s) && s.online;
  }));
  dlg_->RefreshSlaveStatus();
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "  Adresse 1");
  EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
  bus_->AddSlave(2);
  sim_.SetFault(UniIOSlaveSim::Fault::kSilent);
  ASSERT_TRUE(PumpUntil([&] {
    UniIOSlaveState s;
    return bus_->SlaveSnapshot(1, &s) && !s.online;
  }));
  dlg_->RefreshSlaveStatus();
  ASSERT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
  EXPECT_EQ(list->item(1)->text(), "  Adresse 2");
  EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
}

class BusyMonitorTest : public UniIOMonitorTest {
 protected:
  // Set in the constructor because gtest runs it before SetUp, which hands poll_ms_ to the bus; 1
  // ms keeps the bus busy while windows close.
  BusyMonitorTest() { poll_ms_ = 1; }
};

// Apart from the monitor being remade, this test expects nothing: it passes when none of the
// closes crashes or hangs while the bus polls every millisecond.
TEST_F(BusyMonitorTest, ClosingWhileTheBusIsBusyIsClean) {
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(PumpUntil([&] { return !dlg_->TrafficText().isEmpty(); }));
    // In round 2 the window is first hidden by its own button, so CloseMonitor meets a monitor
    // whose window is already gone.
    if (round == 2) Push(2)->click();  // "Beenden": the window goes, the bus keeps it
    bus_->CloseMonitor();
    // Cleared so that the ASSERT below proves ShowMonitor made a new monitor rather than leaving
    // the old pointer in place.
    monitor_ = nullptr;
    bus_->ShowMonitor(CUniIOProtokoll::kMonitorMode, nullptr);
    ASSERT_NE(monitor_, nullptr);
    dlg_ = monitor_->dialog();
  }
  // A send by hand that waits for a silent module, then the window goes.
  sim_.SetFault(UniIOSlaveSim::Fault::kSilent);
  Edit(1000)->setText("1");
  Edit(1009)->setText("SV");
  Push(1002)->click();
  bus_->CloseMonitor();
  // And the bus goes with its window open.
  bus_->ShowMonitor(CUniIOProtokoll::kMonitorMode, nullptr);
  QTest::qWait(20);
  // Destroys the bus while its monitor is shown, then pumps events; TearDown later finds bus_
  // already empty.
  bus_.reset();
  QCoreApplication::processEvents();
}

// The device bus ("Standard-Protokoll") in mode 1.
class NullDevice : public CBusDevice {
 public:
  // Does nothing on attach or on a message, and always reports status value 1.
  void AttachToBus(CStandardProtokoll*, uint16_t) override {}
  void OnBusMessage(const std::string&) override {}
  uint32_t BusStatusValue() const override { return 1; }
};

// Maps COM6 to the simulated terminal, sends by hand to slave 2 and to slave 5, which the bus does
// not know, and checks the slave list. The bus lives in an inner scope so that it is closed before
// the terminal stops.
TEST(StandardMonitorTest, SendsByHandReachTheTerminal) {
  App();
  kzv::sim::InputTerminal terminal;
  terminal.SetStatusIntervalMs(0);
  ASSERT_TRUE(terminal.Start());
  setenv("KZV_COM_MAP", ("COM6=" + terminal.device_path()).c_str(), 1);
  kzv::ScriptedPrompter prompter;
  NullDevice device;
  CProtokollMonitor* monitor = nullptr;
  {
    CStandardProtokoll bus(6, 4800, kzv::bus::DefaultLineKey());
    bus.AttachDevice(1, &device);
    bus.SetMonitorFactory(Watching(prompter, &monitor));
    ASSERT_TRUE(bus.Open());
    bus.ShowMonitor(CStandardProtokoll::kMonitorMode, nullptr);
    ASSERT_NE(monitor, nullptr);
    CProtokollMonitorDlg* dlg = monitor->dialog();
    EXPECT_EQ(dlg->windowTitle(), "COM6 - Standard-Protokoll");
    auto edit = [&](int id) { return qobject_cast<QLineEdit*>(dlg->Control(id)); };
    edit(1000)->setText("2");
    edit(1009)->setText("0403");
    qobject_cast<QPushButton*>(dlg->Control(1002))->click();
    dlg->WaitForSend();
    // The send is seen to arrive when the terminal's shown slot becomes 3.
    EXPECT_TRUE(PumpUntil([&] { return terminal.ShownSlot() == 3u; }));
    EXPECT_TRUE(PumpUntil([&] { return dlg->TrafficText().contains("02 41"); })) << "the frame went out";

    edit(1000)->setText("5");
    edit(1009)->setText("0403");
    qobject_cast<QPushButton*>(dlg->Control(1002))->click();
    dlg->WaitForSend();
    ASSERT_TRUE(PumpUntil([&] { return prompter.CallCount() == 1u; }));
    EXPECT_EQ(prompter.Calls()[0].text, "Slave 5 wurde nicht initialisiert");

    dlg->RefreshSlaveStatus();
    auto* list = qobject_cast<QListWidget*>(dlg->Control(1032));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "  Adresse 2");
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
  }
  terminal.Stop();
  unsetenv("KZV_COM_MAP");
}

// A bus slave behind the DRAV interface's telegram layer, as the layer's
// wire text describes it: it confirms the link probe and every telegram
// for its address whose check byte is right, and keeps what it got.
class TelegramSlaveSim {
 public:
  struct Telegram {
    unsigned command;
    bool binary;
    std::string data;
  };
  explicit TelegramSlaveSim(unsigned address) : address_(address) {}

  // Builds the layer's callbacks over this object. poll_step hands each outgoing frame to Take and
  // returns as many queued answer bytes as fit in `cap`, and the timer pair measures milliseconds
  // since the last start_timer. The callbacks capture `this`, so the simulator must outlive the
  // layer that uses them.
  CTelegramLayer::Host Host() {
    CTelegramLayer::Host h;
    h.poll_step = [this](const uint8_t* tx, size_t n, uint8_t* rx, size_t cap) -> size_t {
      // mu_ guards pending_ and received_, so Received can be called while poll_step runs.
      std::lock_guard<std::mutex> lock(mu_);
      if (n > 0) Take(tx, n);
      size_t k = 0;
      while (k < cap && !pending_.empty()) {
        rx[k++] = pending_.front();
        pending_.pop_front();
      }
      return k;
    };
    h.start_timer = [this] { started_ = std::chrono::steady_clock::now(); };
    h.elapsed_ms = [this] {
      return static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count());
    };
    return h;
  }
  // Returns a copy taken under the lock.
  std::vector<Telegram> Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

 private:
  // Handles one outgoing frame. A three-byte probe for this address is confirmed; anything shorter
  // than four bytes or meant for another address is dropped; otherwise the last byte must equal
  // the XOR of all the bytes before it.
  void Take(const uint8_t* tx, size_t n) {
    // Addresses travel as ASCII digits, so address 3 is the byte '3'.
    const uint8_t me = static_cast<uint8_t>('0' + address_);
    if (n == 3 && tx[0] == 0x11 && tx[1] == me && tx[2] == '0') return Ack();
    if (n < 4 || tx[0] != me) return;
    uint8_t check = 0;
    for (size_t i = 0; i + 1 < n; ++i) check ^= tx[i];
    // A wrong check byte queues the single byte 0x15, and the telegram is not kept.
    if (check != tx[n - 1]) {
      pending_.push_back(0x15);
      return;
    }
    // Bytes 1 and 2 hold the command big-endian: 0x01 0xFB gives 507.
    Telegram t{static_cast<unsigned>(tx[1] << 8 | tx[2]), false, {}};
    size_t at = 3;
    // From command 500 on, a 'B' right after the command marks binary data and is not part of that
    // data.
    if (t.command >= 500 && tx[3] == 'B') {
      t.binary = true;
      ++at;
    }
    // The data runs from `at` up to, but not including, the check byte.
    t.data.assign(reinterpret_cast<const char*>(tx + at), n - 1 - at);
    received_.push_back(t);
    Ack();
  }
  // The confirmation is two bytes: 0x06 followed by the address digit.
  void Ack() {
    pending_.push_back(0x06);
    pending_.push_back(static_cast<uint8_t>('0' + address_));
  }

  const unsigned address_;
  std::mutex mu_;
  std::deque<uint8_t> pending_;
  std::vector<Telegram> received_;
  // Set at construction so that elapsed_ms has a start point even before the first start_timer.
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Mode 0: the send goes through the DRAV interface with the command field.
TEST(DravMonitorTest, ModeZeroSendsTelegramsToTheSlave) {
  // The dialog is built directly in mode 0 over a bus that is never opened, and its sends go
  // through the DRAV interface to the telegram layer's simulated slave 3.
  App();
  TelegramSlaveSim slave(3);
  CTelegramLayer layer(slave.Host());
  ASSERT_TRUE(layer.AddSlave(3));
  // Slave 4 is known to the layer but never added to the DRAV interface; the "nicht initialisiert"
  // case below relies on that.
  ASSERT_TRUE(layer.AddSlave(4));
  CDRAVInterface drav(&layer);
  drav.AddSlave(3);
  kzv::ScriptedPrompter prompter;
  CStandardProtokoll bus(6, 4800, kzv::bus::DefaultLineKey());
  CProtokollMonitorDlg dlg(bus, 0, std::make_shared<kzv::monitor::Feed>(), prompter);
  dlg.SetDravInterface(&drav);
  dlg.show();
  auto edit = [&](int id) { return qobject_cast<QLineEdit*>(dlg.Control(id)); };
  auto send = [&](const char* address, const char* command, const QString& text, bool hex) {
    prompter.Clear();
    edit(1000)->setText(address);
    edit(1003)->setText(command);
    qobject_cast<QRadioButton*>(dlg.Control(hex ? 1014 : 1013))->setChecked(true);
    edit(1009)->setText(text);
    qobject_cast<QPushButton*>(dlg.Control(1002))->click();
    dlg.WaitForSend();
    QCoreApplication::processEvents();
  };

  send("3", "12", "hallo", false);
  // A hex send with command 7 reaches the slave as command 507 with the binary mark, as the
  // expectations below show.
  send("3", "7", "41420D", true);
  std::vector<TelegramSlaveSim::Telegram> got = slave.Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].command, 12u);
  EXPECT_FALSE(got[0].binary);
  EXPECT_EQ(got[0].data, "hallo");
  EXPECT_EQ(got[1].command, 507u);
  EXPECT_TRUE(got[1].binary);
  EXPECT_EQ(got[1].data, "AB\r");
  EXPECT_EQ(prompter.CallCount(), 0u);
  EXPECT_TRUE(edit(1009)->text().isEmpty());
  kzv::testsupport::SaveScreenshot(&dlg, QStringLiteral("protokoll_monitor_mode0"));

  const struct {
    const char* address;
    const char* command;
    const char* warning;
  } refused[] = {
      {"4", "12", "Slave 4 wurde nicht initialisiert"},
      {"3", "500", "Die Kommandonummer muß zwischen 0 und 499 liegen."},
      {"3", "", "Die Kommandonummer muß zwischen 0 und 499 liegen."},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.warning);
    send(r.address, r.command, QStringLiteral("x"), false);
    ASSERT_TRUE(PumpUntil([&] { return prompter.CallCount() == 1u; }));
    EXPECT_EQ(prompter.Calls()[0].text, r.warning);
  }
  // Without an interface, the dialog refuses the send with an offline warning and nothing reaches
  // the slave.
  dlg.SetDravInterface(nullptr);
  send("3", "12", QStringLiteral("x"), false);
  ASSERT_TRUE(PumpUntil([&] { return prompter.CallCount() == 1u; }));
  EXPECT_EQ(prompter.Calls()[0].text, "DRAV-Schnittstelle offline");
  EXPECT_EQ(slave.Received().size(), 2u) << "nothing more reached the slave";
}

}  // namespace

namespace {

// Each case sets login and service rights together. In these cases the UniIO monitor is enabled
// with 4 in buses and the device-bus monitor with 2, and both are disabled without service rights.
TEST(MonitorCommandTest, OnlyASupervisorWithServiceRightsOpensAMonitorOfARunningBus) {
  const struct {
    int command;
    uint32_t buses;
    bool service;
    bool enabled;
  } cases[] = {
      {kzv::cmd::kUniIOMonitor, 4u, true, true},       {kzv::cmd::kUniIOMonitor, 2u, true, false},
      {kzv::cmd::kUniIOMonitor, 4u, false, false},     {kzv::cmd::kDeviceBusMonitor, 2u, true, true},
      {kzv::cmd::kDeviceBusMonitor, 6u, false, false}, {kzv::cmd::kDeviceBusMonitor, 4u, true, false},
  };
  for (const auto& c : cases) {
    kzv::CommandContext ctx;
    ctx.logged_in = c.service;
    ctx.service_rights = c.service;
    ctx.buses = c.buses;
    const kzv::CommandState state = kzv::QueryCommand(c.command, ctx);
    EXPECT_TRUE(state.known);
    EXPECT_EQ(state.enabled, c.enabled) << c.command << " buses " << c.buses;
  }
}

}  // namespace
