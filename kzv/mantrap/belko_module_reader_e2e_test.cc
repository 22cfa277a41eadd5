// The mantrap in the reader-module configuration ("RAVELOK") with the
// fingerprint plug-in libBelko1DLL.so as its reader module, over the real
// brel library and the simulated fingerprint sensor serving development
// prints, with the simulated I/O card and scale and a real SQLite file.
// The plug-in is loaded by its path and bound by name, as the program binds
// the library a site installs as libDurnick.so.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kzv/base/kzv_app.h"
#include "kzv/database/kassierer_set.h"
#include "kzv/mantrap/module_engine.h"
#include "kzv/testsupport/mantrap_rig.h"
#include "plugins/reader_module.h"

// Built with the plug-in (kzv/CMakeLists.txt names its path).
#ifdef KZV_BELKO_LIB

#include "kzv/testsupport/belko_plugin_site.h"

namespace kzv {
namespace {

namespace fs = std::filesystem;
namespace rm = reader_module;
using namespace site_testing;
using belko_site::plugin_site;
using belko_site::Print;

class BelkoSiteTest : public belko_site::PlugInReaderTest {
 protected:
  void Start(const std::vector<CashierRow>& cashiers) {
    StartReader(*plugin_site, belko_site::BuiltPlugInApi(), cashiers);
  }
  void TearDown() override { StopReader(); }

  // Entry button, outer door open and closed behind a person of `kg`. The
  // door stays open until the reader has seen it, as a person walking in
  // would hold it: a slowed reader thread could miss a short opening.
  void Enter(int kg) {
    const uint32_t openings = reader_->OuterDoorOpenings();
    rig_.card_.SetInput(kButton, true);
    ASSERT_TRUE(rig_.RunUntil([&] { return rig_.card_.Output(kOuterLock); })) << "the outer door is released";
    rig_.card_.SetInput(kButton, false);
    rig_.card_.SetInput(kOuterDoor, true);
    ASSERT_TRUE(rig_.RunUntil([&] { return reader_->OuterDoorOpenings() > openings; })) << "the reader sees the door";
    rig_.SetWeight(kg);
    rig_.card_.SetInput(kOuterDoor, false);
  }
};

TEST_F(BelkoSiteTest, EnrolledFromTheFormThenLetInAndAnotherFingerRefused) {
  Start({{1, "Meier", 80, /*enrolled=*/false}, {2, "Huber", 60, /*enrolled=*/false}});
  if (HasFatalFailure()) return;

  // The cashier form: Meier's first finger, laid three times.
  rig_.SetWeight(80);
  form_cashiers_->m_SavedID = 1;
  form_cashiers_->m_SavedFlag = true;
  ASSERT_TRUE(impressions_->Lay({Print(101, 1), Print(101, 2), Print(101, 3)}));
  ASSERT_TRUE(reader_->Enroll("Meier"));
  ASSERT_TRUE(rig_.AwaitEventStarting("1. Finger für Kassierer Meier (ID 1) registriert", 60000))
      << ::testing::PrintToString(rig_.Events());
  EXPECT_EQ(768u, fs::file_size(rig_.dir_ / "Daten" / "Meier.FPR"));
  impressions_->Lift();
  rig_.SetWeight(0);

  // A visit with another impression of that finger.
  ASSERT_TRUE(impressions_->Lay({Print(101, 5), Print(101, 6), Print(101, 7)}));
  Enter(80);
  ASSERT_TRUE(rig_.AwaitEventStarting("Innentürfreigabe für Kassierer Meier (ID 1) erteilt", 60000))
      << ::testing::PrintToString(rig_.Events());
  EXPECT_TRUE(rig_.card_.Output(kInnerOpener));
  // Meier goes in; the mantrap is free again once KZV has seen it all. The
  // door stays open until the reader has seen it too.
  const uint32_t passages = reader_->InnerDoorOpenings();
  rig_.card_.SetInput(kInnerDoor, true);
  ASSERT_TRUE(rig_.RunUntil([&] { return !rig_.card_.Output(kInnerOpener); })) << "the release ends as the door opens";
  impressions_->Lift();
  rig_.SetWeight(0);
  ASSERT_TRUE(rig_.RunUntil([&] { return reader_->InnerDoorOpenings() > passages; })) << "the reader sees the door";
  rig_.card_.SetInput(kInnerDoor, false);
  ASSERT_TRUE(rig_.RunUntil([&] { return rig_.card_.Output(kFreeLamp); })) << "the mantrap is free";

  // Somebody else's finger is not let in.
  ASSERT_TRUE(impressions_->Lay({Print(105, 1), Print(105, 2), Print(105, 3)}));
  Enter(60);
  ASSERT_TRUE(rig_.AwaitEventStarting("Finger nicht erkannt", 60000)) << ::testing::PrintToString(rig_.Events());
  EXPECT_FALSE(rig_.card_.Output(kInnerOpener));
  EXPECT_TRUE(rig_.EventStarting("Innentürfreigabe für Kassierer Huber").empty());
}

// The reader closes the plug-in as it goes, while the plug-in waits for a
// finger: the plug-in's worker has stopped and the sensor is free when the
// reader is gone, before anything the worker uses could go.
TEST_F(BelkoSiteTest, ShutdownDuringACaptureClosesThePlugIn) {
  Start({{1, "Meier", 80, /*enrolled=*/false}});
  if (HasFatalFailure()) return;
  impressions_->Lift();
  const int frames = plugin_site->sensor.frames_started();
  Enter(80);
  // The plug-in waits for a finger that does not come.
  ASSERT_TRUE(rig_.RunUntil([&] { return reader_->state() == rm::kStateBusy; }));
  ASSERT_TRUE(rig_.RunUntil([&] { return plugin_site->sensor.frames_started() > frames + 1; }));
  reader_.reset();
  const ReaderModuleApi api = belko_site::BuiltPlugInApi();
  uint8_t state[rm::kValueLength] = {1};
  EXPECT_EQ(0, api.get_data(rm::kDataState, state, rm::kValueLength)) << "closed: no state";
  EXPECT_EQ(rm::kRefused, api.cmd(rm::kCmdClose, nullptr, 0)) << "closed already";
  // The sensor was given back: a new reader opens and captures.
  ASSERT_TRUE(impressions_->Lay({Print(101, 1)}));
  ModuleReaderParts p = belko_site::RigReaderParts(rig_, form_cashiers_.get());
  reader_ = std::make_unique<CModuleReader>(p, api);
  ASSERT_TRUE(reader_->Open());
  EXPECT_TRUE(reader_->SaveTestBitmap());
}

}  // namespace
}  // namespace kzv

#endif  // KZV_BELKO_LIB
