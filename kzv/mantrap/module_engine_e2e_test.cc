// The reader-module reader against a stand-in plug-in that keeps the
// module's hand-over rule (code and status stored, then the event set; a
// new notification waits while the event is still set), with the real
// application object, a real SQLite file, the simulated I/O card and scale.
// Time runs ten times faster on the injected clock and sleeper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "kzv/base/kzv_app.h"
#include "kzv/base/main_window_bridge.h"
#include "kzv/database/event_log_dao.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/database/kzv_schema.h"
#include "kzv/devices/io/io_points.h"
#include "kzv/devices/io/tramix_device.h"
#include "kzv/devices/person_separation.h"
#include "kzv/devices/scale_port.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/mantrap/supervision.h"
#include "kzv/testsupport/mantrap_rig.h"
#include "kzv/ui/qt_ui_thread_host.h"
#include "platform/dao_database.h"
#include "platform/prompter.h"
#include "platform/sound_player.h"
#include "plugins/reader_module.h"
#include "sim/io_card.h"
#include "sim/scale.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;
namespace rm = reader_module;
using namespace site_testing;

// The plug-in stand-in: every command is recorded and answered with
// `answer`; results are handed over as the interface says.
class TestModule {
 public:
  struct Sent {
    int cmd;
    std::vector<uint8_t> data;
  };

  ReaderModuleApi Api() {
    return {[this](int cmd, const char* data, int len) { return Cmd(cmd, data, len); },
            [this](int type, void* buf, int len) { return GetData(type, static_cast<uint8_t*>(buf), len); },
            [this] {
              std::lock_guard<std::mutex> lock(mu_);
              return code_;
            }};
  }

  int Cmd(int cmd, const char* data, int len) {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.push_back({cmd, std::vector<uint8_t>(data, data + len)});
    if (cmd == rm::kCmdOpen && len == 8) {
      event_ = static_cast<EventId>(rm::GetInt32(reinterpret_cast<const uint8_t*>(data)));
      code_ = 0;
    }
    return answer_;
  }

  char GetData(int type, uint8_t* buf, int len) {
    std::lock_guard<std::mutex> lock(mu_);
    auto name = [&](const std::optional<std::string>& n) -> char {
      if (len != 21 || !n) return 0;
      std::memset(buf + 1, 0, 20);
      std::memcpy(buf + 1, n->data(), std::min<size_t>(20, n->size()));
      return 1;
    };
    auto level = [&](const std::optional<float>& l) -> char {
      if (len != 8 || !l) return 0;
      rm::PutFloat(buf + 4, *l);
      return 1;
    };
    switch (type) {
      case 0:
        if (len != 1) return 0;
        buf[0] = status_;
        return 1;
      case 2:
        return level(level1_);
      case 3:
        if (len != 8) return 0;
        rm::PutInt32(buf + 4, state_);
        return 1;
      case 5:
        return name(name1_);
      case 6:
        return level(level2_);
      case 7:
        return name(name2_);
      default:
        return 0;
    }
  }

  // Stores the result and sets the host's event, waiting (up to 5 s) while
  // the host still holds the previous one.
  bool Notify(int code, std::optional<std::string> name1 = std::nullopt, std::optional<float> level1 = std::nullopt,
              std::optional<std::string> name2 = std::nullopt, std::optional<float> level2 = std::nullopt) {
    std::shared_ptr<Event> event;
    {
      std::lock_guard<std::mutex> lock(mu_);
      event = EventRegistry::Instance().Find(event_);
    }
    if (!event) return false;
    for (int i = 0; i < 500 && event->IsSet(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (event->IsSet()) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      code_ = code;
      status_ = 1;
      name1_ = std::move(name1);
      level1_ = level1;
      name2_ = std::move(name2);
      level2_ = level2;
    }
    event->Set();
    return true;
  }
  bool NotifyState(int state) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      state_ = state;
    }
    return Notify(rm::kMsgStateChanged);
  }

  std::vector<Sent> sent() {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  std::vector<int> Commands() {
    std::vector<int> out;
    for (const Sent& s : sent()) out.push_back(s.cmd);
    return out;
  }
  int Count(int cmd) {
    int n = 0;
    for (int c : Commands()) n += c == cmd;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    sent_.clear();
  }
  void SetAnswer(int a) {
    std::lock_guard<std::mutex> lock(mu_);
    answer_ = a;
  }
  bool EventHeld() {
    auto e = EventRegistry::Instance().Find(event_);
    return e && e->IsSet();
  }

 private:
  std::mutex mu_;
  std::vector<Sent> sent_;
  int answer_ = rm::kDone;
  EventId event_ = 0;
  int code_ = 0;
  uint8_t status_ = 0;
  int state_ = 2;
  std::optional<std::string> name1_, name2_;
  std::optional<float> level1_, level2_;
};

struct Cashier {
  int id;
  std::string name;
  int weight = 80;
  bool locked = false;
  std::string window_from = "00:00";
  std::string window_to = "24:00";
};

class ModuleReaderTest : public ::testing::Test {
 protected:
  ModuleReaderTest() : rig_(RigReader::kNone, {{"BIOMETRIE/SYSTEM", "RAVELOK"}}) {}

  // The site with the cashiers (none with fingers on record), its devices
  // and the reader over the stand-in plug-in.
  void Start(const std::vector<Cashier>& cashiers) {
    for (const Cashier& c : cashiers) {
      CashierRow row{c.id, c.name, c.weight, /*enrolled=*/false};
      row.locked = c.locked;
      row.window_from = c.window_from;
      row.window_to = c.window_to;
      rig_.AddCashier(row);
    }
    rig_.Start();
    if (HasFatalFailure()) return;
    form_set_ = std::make_unique<db::CKassiererSet>(database_.get());

    ModuleReaderParts p;
    p.app = app_.get();
    p.outer = &outer_;
    p.inner = &inner_;
    p.button = &button_;
    p.outer_free_lamp = &rig_.outer_free_lamp_;
    p.free_lamp = &rig_.free_lamp_;
    p.separation = &rig_.separation_;
    p.database = database_.get();
    p.form_cashiers = form_set_.get();
    p.sound = &rig_.player_;
    p.sound_dir = rig_.dir_.string();
    p.post_message = [this](const std::string& text, PromptIcon icon) {
      std::lock_guard<std::mutex> lock(messages_mu_);
      messages_.push_back({text, icon});
    };
    p.clock = &rig_.clock_;
    p.sleeper = &rig_.sleeper_;
    p.startup_complete = &rig_.startup_complete_;
    reader_ = std::make_unique<CModuleReader>(p, module_.Api());
    reader_->Open();
  }

  void TearDown() override {
    reader_.reset();
    form_set_.reset();
    rig_.Shutdown();
    ::unsetenv("KZV_COM_MAP");
  }

  // The user-interface thread: database calls of the reader, and what the
  // supervision step does for it every 200 ms (inputs read, scale polled).
  bool RunUntil(const std::function<bool()>& done, int real_ms = 15000) { return rig_.RunUntil(done, real_ms); }
  void RunFor(int real_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < end) rig_.Pump();
  }
  // Hands a notification over from another thread while we serve the
  // reader's database calls.
  void Notify(std::function<bool()> notify) {
    std::atomic<bool> done{false};
    std::atomic<bool> ok{false};
    std::thread t([&] {
      ok = notify();
      done = true;
    });
    RunUntil([&] { return done.load(); });
    t.join();
    EXPECT_TRUE(ok.load());
    EXPECT_TRUE(RunUntil([&] { return !module_.EventHeld(); })) << "the reader takes the notification";
  }
  void SetWeight(int kg) { rig_.SetWeight(kg); }
  // Entry button, outer door open and closed behind a person of `kg`; held
  // open until the reader has seen it (a slowed thread could miss it).
  void Enter(int kg) {
    const uint32_t openings = reader_->OuterDoorOpenings();
    card_.SetInput(kButton, true);
    ASSERT_TRUE(RunUntil([&] { return card_.Output(kOuterLock); })) << "the outer door is released";
    card_.SetInput(kButton, false);
    card_.SetInput(kOuterDoor, true);
    ASSERT_TRUE(RunUntil([&] { return reader_->OuterDoorOpenings() > openings; })) << "the reader sees the door";
    SetWeight(kg);
    card_.SetInput(kOuterDoor, false);
  }
  bool HasEvent(const std::string& text) { return rig_.HasEvent(text); }
  bool AwaitEvent(const std::string& text) {
    return RunUntil([&] { return HasEvent(text); });
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(messages_mu_);
    std::vector<std::string> out;
    for (const auto& m : messages_) out.push_back(m.first);
    return out;
  }
  bool SoundPlayed(int n) {
    for (const auto& p : rig_.player_.Paths()) {
      if (fs::path(p).filename() == std::to_string(n) + ".WAV") return true;
    }
    return false;
  }

  MantrapRig rig_;
  // The rig's parts the tests reach.
  sim::IoCard& card_ = rig_.card_;
  std::unique_ptr<dao::Database>& database_ = rig_.database_;
  std::unique_ptr<CKZVApp>& app_ = rig_.app_;
  CAussentuer& outer_ = rig_.outer_;
  CInnentuer& inner_ = rig_.inner_;
  CEinlasstaster& button_ = rig_.button_;
  CAlarmsummer& buzzer_ = rig_.buzzer_;
  CWaage& scale_ = rig_.scale_;
  std::unique_ptr<CSupervision>& supervision_ = rig_.supervision_;
  TestModule module_;
  std::unique_ptr<db::CKassiererSet> form_set_;
  std::unique_ptr<CModuleReader> reader_;
  std::mutex messages_mu_;
  std::vector<std::pair<std::string, PromptIcon>> messages_;
};

TEST_F(ModuleReaderTest, CommandsGoOutWithTheirBlocks) {
  Start({});
  using Bytes = std::vector<uint8_t>;
  const auto sent = module_.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].cmd, rm::kCmdOpen);
  ASSERT_EQ(sent[0].data.size(), 8u);
  EXPECT_EQ(static_cast<EventId>(rm::GetInt32(sent[0].data.data())), reader_->data_event_id());
  EXPECT_EQ(sent[0].data[4], 1);
  EXPECT_EQ(sent[0].data[5], 1);

  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  Bytes name_block(21, 0);
  name_block[0] = 1;
  std::copy(twenty.begin(), twenty.end(), name_block.begin() + 1);
  struct Case {
    const char* what;
    std::function<bool()> call;
    std::vector<std::pair<int, Bytes>> expect;
  } cases[] = {
      {"identify", [&] { return reader_->Identify(); }, {{10, {1}}}},
      {"abort", [&] { return reader_->Abort(); }, {{2, {1}}}},
      {"delete, 20 characters", [&] { return reader_->DeletePerson(twenty); }, {{12, name_block}}},
      {"delete, too long", [&] { return !reader_->DeletePerson(twenty + "U"); }, {}},
      {"sensor test", [&] { return reader_->TestSensor(); }, {{11, {1, 1}}}},
      {"test bitmap", [&] { return reader_->SaveTestBitmap(); }, {{11, {1, 2}}}},
      {"module sound", [&] { return reader_->PlayModuleSound(7); }, {{8, {1, 7}}}},
      // The module reports state 1 (off) at start: an enrolment aborts first.
      {"enrol, not waiting", [&] { return reader_->Enroll(twenty); }, {{2, {1}}, {9, name_block}}},
      {"enrol, too long", [&] { return !reader_->Enroll(twenty + "U"); }, {{2, {1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    module_.Clear();
    EXPECT_TRUE(c.call());
    const auto got = module_.sent();
    ASSERT_EQ(got.size(), c.expect.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].cmd, c.expect[i].first);
      EXPECT_EQ(got[i].data, c.expect[i].second);
    }
  }
  // A state change: data type 3 gives the state; waiting: no abort first.
  Notify([&] { return module_.NotifyState(2); });
  EXPECT_TRUE(RunUntil([&] { return reader_->state() == 2; }));
  EXPECT_EQ(reader_->GetStateText(), "wartend");
  module_.Clear();
  EXPECT_TRUE(reader_->Enroll("Meier"));
  EXPECT_EQ(module_.Commands(), std::vector<int>{9});
  Notify([&] { return module_.NotifyState(3); });
  EXPECT_TRUE(RunUntil([&] { return reader_->IsActive(); }));
  // A refusing module only gives false.
  module_.SetAnswer(rm::kRefused);
  EXPECT_FALSE(reader_->Identify());
  EXPECT_FALSE(reader_->Abort());
  // Codes 67 and 68 change nothing.
  Notify([&] { return module_.Notify(rm::kMsgVerifyOk); });
  Notify([&] { return module_.Notify(rm::kMsgVerifyFailed); });
  EXPECT_EQ(reader_->state(), 3);
}

TEST_F(ModuleReaderTest, EntryButtonLetsInAndIdentifiesOnlyWithSomebodyInside) {
  Start({{1, "Meier"}});
  // Inner door open: the button is not served.
  card_.SetInput(kInnerDoor, true);
  card_.SetInput(kButton, true);
  RunFor(300);  // three idle steps
  EXPECT_FALSE(card_.Output(kOuterLock));
  card_.SetInput(kInnerDoor, false);
  ASSERT_TRUE(RunUntil([&] { return card_.Output(kOuterLock); }));
  // The lamps follow the lock, one output after the other.
  EXPECT_TRUE(RunUntil([&] { return card_.Output(kOuterFreeLamp) && !card_.Output(kFreeLamp); }));
  card_.SetInput(kButton, false);
  // Below the threshold after the door closes: no identification; the
  // release is over, and its timer with it. The door is held until the
  // reader has seen it.
  card_.SetInput(kOuterDoor, true);
  ASSERT_TRUE(RunUntil([&] { return reader_->OuterDoorOpenings() == 1; })) << "the reader sees the door";
  card_.SetInput(kOuterDoor, false);
  RunFor(300);
  EXPECT_EQ(module_.Count(rm::kCmdIdentify), 0);
  EXPECT_FALSE(outer_.IsBusy());
  // With somebody on the scale the identification starts.
  Enter(80);
  EXPECT_TRUE(RunUntil([&] { return module_.Count(rm::kCmdIdentify) == 1; }));
  EXPECT_FALSE(outer_.IsBusy());
}

TEST_F(ModuleReaderTest, EntryWaitsUntilStartUpIsComplete) {
  rig_.startup_complete_ = false;
  Start({{1, "Meier"}});
  ASSERT_TRUE(RunUntil([&] { return card_.Output(kFreeLamp); }));
  card_.SetInput(kButton, true);
  RunFor(300);  // three idle steps
  EXPECT_FALSE(card_.Output(kOuterLock)) << "not served before start-up is complete";
  rig_.startup_complete_ = true;
  EXPECT_TRUE(RunUntil([&] { return card_.Output(kOuterLock); })) << "then the press is served";
  card_.SetInput(kButton, false);
}

TEST_F(ModuleReaderTest, EntryWaitsWhileTheInnerReleaseIsOn) {
  Start({{1, "Meier"}});
  ASSERT_TRUE(RunUntil([&] { return card_.Output(kFreeLamp); }));
  inner_.Release();
  card_.SetInput(kButton, true);
  RunFor(300);  // three idle steps
  EXPECT_FALSE(card_.Output(kOuterLock)) << "the outer door waits";
  EXPECT_FALSE(card_.Output(kFreeLamp)) << "not free while a release is on";
  inner_.Unrelease();
  EXPECT_TRUE(RunUntil([&] { return card_.Output(kOuterLock); })) << "then the press is served";
  card_.SetInput(kButton, false);
}

TEST_F(ModuleReaderTest, IdentificationResultsReleaseRefuseOrRetry) {
  Start({{1, "Meier", 80},
         {2, "Huber", 50},
         {3, "Gesperrt", 80, true},
         {4, "Klaus2", 80},
         {5, "Nacht", 80, false, "02:00", "03:00"}});
  Enter(80);
  ASSERT_TRUE(RunUntil([&] { return module_.Count(rm::kCmdIdentify) == 1; }));

  struct Case {
    const char* what;
    int code;
    std::optional<std::string> name;
    std::string event;
    int sound;  // 0 none
  } refusals[] = {
      {"no name", rm::kMsgIdentifyFailed, std::nullopt, "Finger nicht erkannt Level: 12.5", 0},
      {"unknown", rm::kMsgIdentifyOk, "Fremder", "Finger konnte keiner erfaßten Person zugeordnet werden, Fremder", 41},
      {"not recognised", rm::kMsgIdentifyFailed, "Meier",
       "Zutritt für Kassierer Meier (ID 1) verweigert: Fingererkennung fehlgeschlagen, Level: 12.5", 0},
      {"weight", rm::kMsgIdentifyOk, "Huber",
       "Zutritt für Kassierer Huber (ID 2) verweigert: Personenvereinzelung fehlgeschlagen", 40},
      {"locked", rm::kMsgIdentifyOk, "Gesperrt", "Zutritt für Kassierer Gesperrt (ID 3) verweigert: Gesperrt", 42},
      {"times", rm::kMsgIdentifyOk, "Nacht",
       "Zutritt für Kassierer Nacht (ID 5) verweigert: Gültigkeitszeitraum abgelaufen", 42},
  };
  int identifies = 1;
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    Notify([&] { return module_.Notify(c.code, c.name, 12.5f); });
    EXPECT_TRUE(AwaitEvent(c.event));
    if (c.sound != 0) {
      EXPECT_TRUE(SoundPlayed(c.sound));
    }
    // Still somebody on the scale: tried again at once.
    ++identifies;
    EXPECT_TRUE(RunUntil([&] { return module_.Count(rm::kCmdIdentify) == identifies; }));
    EXPECT_FALSE(card_.Output(kInnerOpener));
  }
  // Two candidates.
  Notify([&] { return module_.Notify(rm::kMsgIdentifyFailed, "Meier", 12.5f, "Huber", 11.0f); });
  EXPECT_TRUE(AwaitEvent("Finger nicht eindeutig. Kassierer 1: Meier, Level: 12.5, Kassierer 2: Huber, Level: 11.0"));
  ++identifies;
  EXPECT_TRUE(RunUntil([&] { return module_.Count(rm::kCmdIdentify) == identifies; }));

  // A cashier whose own name ends in "2" is a first finger.
  Notify([&] { return module_.Notify(rm::kMsgIdentifyOk, "Klaus2", 30.0f); });
  EXPECT_TRUE(AwaitEvent("Innentürfreigabe für Kassierer Klaus2 (ID 4) erteilt, Level: 30.0 (1. Finger)"));
  EXPECT_TRUE(card_.Output(kInnerOpener));
  EXPECT_TRUE(SoundPlayed(2));
  // Nobody goes in: after BESTROMUNG_INNEN the cashier is reported and the
  // module is asked again.
  EXPECT_TRUE(AwaitEvent("Kassierer Klaus2 (ID 4) nach Innentürfreigabe nicht eingetreten"));
  ++identifies;
  EXPECT_TRUE(RunUntil([&] { return module_.Count(rm::kCmdIdentify) == identifies; }));

  // Meier's second finger; the cashier walks in.
  Notify([&] { return module_.Notify(rm::kMsgIdentifyOk, "Meier2", 20.0f); });
  EXPECT_TRUE(AwaitEvent("Innentürfreigabe für Kassierer Meier (ID 1) erteilt, Level: 20.0 (2. Finger)"));
  EXPECT_EQ(reader_->LastIdentifiedName(), "Meier");
  card_.SetInput(kInnerDoor, true);
  SetWeight(0);
  ASSERT_TRUE(RunUntil([&] { return reader_->InnerDoorOpenings() == 1; })) << "the reader sees the door";
  card_.SetInput(kInnerDoor, false);
  RunFor(300);
  EXPECT_EQ(module_.Count(rm::kCmdIdentify), identifies);  // nobody left inside
  EXPECT_FALSE(HasEvent("Kassierer Meier (ID 1) nach Innentürfreigabe nicht eingetreten"));
}

// A finger identified as the program ends, after the main window (and the
// database work with it) has gone: nobody is let in and nothing is taken
// for an unknown fault.
TEST_F(ModuleReaderTest, AnIdentificationAfterTheMainWindowHasGoneIsNoUnknownFault) {
  Start({{1, "Meier", 80}});
  Enter(80);
  ASSERT_TRUE(RunUntil([&] { return module_.Count(rm::kCmdIdentify) == 1; }));
  db::MainWindowBridge::Instance().DetachMainWindow();
  Notify([&] { return module_.Notify(rm::kMsgIdentifyOk, "Meier", 30.0f); });
  // A later notification, which logs a line, shows the first was taken.
  Notify([&] { return module_.Notify(rm::kMsgIdentifyFailed, std::nullopt, 12.5f); });
  EXPECT_TRUE(RunUntil([&] { return rig_.LogHas("Finger nicht erkannt Level: 12.5"); })) << rig_.TextLog();
  EXPECT_FALSE(rig_.LogHas("Unbekannte Ausnahme")) << rig_.TextLog();
  EXPECT_FALSE(card_.Output(kInnerOpener));
}

TEST_F(ModuleReaderTest, EnrolmentResultsUpdateTheCashierAndAreShownWithoutBlocking) {
  Start({{1, "Meier", 0}});
  SetWeight(77);
  form_set_->m_SavedID = 1;
  form_set_->m_SavedFlag = true;
  Notify([&] { return module_.Notify(rm::kMsgEnrollOk, std::nullopt, 55.5f); });
  const std::string ok = "1. Finger für Kassierer Meier (ID 1) registriert. Level: 55.5";
  EXPECT_TRUE(AwaitEvent(ok));
  ASSERT_TRUE(RunUntil([&] { return Messages().size() == 1; }));
  // The message is up (nobody closed it) and the next result is taken.
  form_set_->m_SavedFlag = false;
  Notify([&] { return module_.Notify(rm::kMsgEnrollFailed, "Huber", 3.0f, std::nullopt, 91.0f); });
  EXPECT_TRUE(AwaitEvent("Finger wurde bereits erfaßt,  Kassierer Huber Level 91.0"));
  EXPECT_TRUE(AwaitEvent("Registrierungsvorgang für Kassierer Meier (ID 1) fehlgeschlagen.  (2. Finger) Level: 3.0"));
  ASSERT_TRUE(RunUntil([&] { return Messages().size() == 3; }));
  EXPECT_EQ(Messages()[0], ok);

  db::KassiererRecord meier;
  db::CKassiererSet check(database_.get());
  ASSERT_TRUE(check.FindByID(1, &meier));
  EXPECT_TRUE(meier.Finger_erfasst);
  EXPECT_EQ(meier.Gewicht, 77);

  // In test mode the results only show.
  reader_->SetTestMode(true);
  Notify([&] { return module_.Notify(rm::kMsgIdentifyFailed, "Meier", 4.0f); });
  ASSERT_TRUE(RunUntil([&] { return Messages().size() == 4; }));
  EXPECT_EQ(Messages()[3], "Identifikation misslungen Person Meier Level 4.0");
  Notify([&] { return module_.Notify(rm::kMsgEnrollFailed, std::nullopt, 2.0f); });
  ASSERT_TRUE(RunUntil([&] { return Messages().size() == 5; }));
  EXPECT_EQ(Messages()[4], "Erfassung misslungen, Level 2.0");
}

TEST_F(ModuleReaderTest, DestructionWithTheOuterDoorHeldOpenEnds) {
  Start({});
  card_.SetInput(kButton, true);
  ASSERT_TRUE(RunUntil([&] { return card_.Output(kOuterLock); }));
  card_.SetInput(kOuterDoor, true);  // and held open
  ASSERT_TRUE(RunUntil([&] { return reader_->OuterDoorOpenings() == 1; })) << "the reader sees the door";
  // The door stays open: a thread that waited for it would never end, and
  // the watchdog would show where it waits.
  reader_.reset();
}

}  // namespace
}  // namespace kzv
