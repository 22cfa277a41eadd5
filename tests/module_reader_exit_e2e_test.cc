// KZV on the reader-module site ends cleanly while the fingerprint plug-in
// captures: the site of scripts/demo-module-reader with this build's kzv,
// kzv-sim and plug-in, KZV offscreen. In every round a person stands in
// the mantrap with a finger nobody enrolled on the sensor, so the plug-in
// captures and identifies again and again; KZV gets SIGTERM (a service
// manager's stop, the demo's Ctrl+C) right after the plug-in said it took
// an image, while its worker is inside the library, and must end with 0.
//
// KZV_EXIT_ROUNDS sets the number of rounds (3 by default; 20 for a
// thorough run by hand).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kzv/testsupport/program_process.h"
#include "platform/debug_sink.h"
#include "platform/testing/test_files.h"
#include "platform/testing/wait_until.h"
#include "sim/fingerprint_test_images.h"

namespace {

namespace fs = std::filesystem;
using kzv::sim::test_images::DevelopmentPrint;
using kzv::test_support::BuildBin;
using kzv::test_support::KzvProcess;
using kzv::test_support::RunProcess;
using kzv::test_support::SimControl;
using kzv::test_support::SimProcess;
using kzv::test_support::ReadWholeText;
using kzv::test_support::TempDir;
using kzv::test_support::WaitUntil;
using Clock = std::chrono::steady_clock;
constexpr auto kLook = kzv::test_support::kProcessLook;

int Rounds() {
  const char* text = std::getenv("KZV_EXIT_ROUNDS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 3;
}

TEST(ModuleReaderExitE2eTest, SigtermWhileThePlugInCapturesEndsKzvWithZero) {
  const fs::path bin = BuildBin();
  // Another print each round: the library refuses one that scores too
  // close to the print before as a finger not lifted.
  auto print = [](int round) { return DevelopmentPrint("fvc2000_db1b", 101 + round % 10, 1 + (round / 10) % 8); };
  ASSERT_TRUE(fs::exists(print(0))) << print(0);
  TempDir temp("kzv_exit_capture");
  const fs::path site = fs::path(temp.path()) / "filiale";
  const std::vector<std::string> env = {
      "KZV_REGISTRY_ROOT=" + (site / "registry").string(),
      "KZV_TRAMIX_SHM=/kzv_exit_capture_" + std::to_string(::getpid()),
      "KZV_SOUND_DEVICE=null",
      "QT_QPA_PLATFORM=offscreen",
  };
  fs::create_directories(site / "registry");
  fs::create_directories(site / "Log");
  const fs::path setup_out = site / "Log" / "setup.out";
  const std::vector<std::string> setup = {"/usr/bin/env", "python3",
                                          (fs::path(KZV_SOURCE_DIR) / "scripts/demo-module-reader").string(),
                                          "setup", "--site", site.string(), "--bin", bin.string()};
  ASSERT_EQ(RunProcess(setup, site, setup_out, env), 0) << ReadWholeText(setup_out);
  // Nobody's finger is in the plug-in's person files: the demo cashier is
  // in the database only.
  fs::remove_all(site / "Daten");

  SimProcess sim;
  ASSERT_NO_FATAL_FAILURE(sim.Start(bin, site, {"--fingerprint-sensor"}, env));
  SimControl& control = sim.control();
  std::vector<std::string> kzv_env = env;
  kzv_env.insert(kzv_env.end(), sim.environment().begin(), sim.environment().end());
  const fs::path debug_socket = site / "Log" / "debug.sock";
  kzv_env.push_back("KZV_DEBUG_SOCKET=" + debug_socket.string());
  kzv_env.push_back("LD_LIBRARY_PATH=" + (site / "plugin").string() + ":" + (fs::path(KZV_BUILD_DIR) / "lib").string());

  const int rounds = Rounds();
  for (int round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(control.Must("weight 0"));
    ASSERT_TRUE(control.Must("fpsensor finger off"));
    ASSERT_TRUE(control.Must("door outer closed"));
    ASSERT_TRUE(control.Must("door inner closed"));
    kzv::DebugListener debug(debug_socket.string());
    ASSERT_TRUE(debug.ok());
    KzvProcess kzv;

    // Start-up, then the settling pause: the mantrap is free.
    ASSERT_NO_FATAL_FAILURE(kzv.StartAndAwaitProgramStart(bin, site, kzv_env));
    ASSERT_TRUE(
        WaitUntil([&] { return control.Output("ANZEIGE_SCHLEUSEFREI_INNEN"); }, std::chrono::seconds(60), kLook));

    // A person comes in and lays a finger nobody enrolled.
    ASSERT_TRUE(control.Must("fpsensor finger on " + print(round).string()));
    ASSERT_TRUE(control.Must("button down"));
    ASSERT_TRUE(WaitUntil([&] { return control.Output("MOTORSCHLOSS_AUSSEN"); }, std::chrono::seconds(60), kLook));
    ASSERT_TRUE(control.Must("button up"));
    ASSERT_TRUE(control.Must("door outer open"));
    const long polls = control.ScalePolls();
    ASSERT_TRUE(control.Must("weight 78"));
    ASSERT_TRUE(WaitUntil([&] { return control.ScalePolls() >= polls + 2; }, std::chrono::seconds(30), kLook));
    ASSERT_TRUE(control.Must("door outer closed"));

    // The plug-in has taken an image and goes on capturing: KZV is told to
    // end now.
    bool captured = false;
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (!captured && Clock::now() < until) {
      const std::optional<std::string> text = debug.Receive(200);
      captured = text && text->find("Bild ok") != std::string::npos;
    }
    ASSERT_TRUE(captured) << kzv.NewLog();
    const std::optional<int> code = kzv.End(SIGTERM);
    ASSERT_TRUE(code.has_value()) << "KZV did not end";
    EXPECT_EQ(*code, 0) << kzv.Output().substr(0, 20000);
    EXPECT_NE(kzv.NewLog().find("Programmende"), std::string::npos) << kzv.NewLog();
    const std::string out = kzv.Output();
    EXPECT_EQ(out.find("Sanitizer"), std::string::npos) << out.substr(0, 20000);
    EXPECT_EQ(out.find("runtime error:"), std::string::npos) << out.substr(0, 20000);
    if (HasFailure()) break;
  }
}

}  // namespace
