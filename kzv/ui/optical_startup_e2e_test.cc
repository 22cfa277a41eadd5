// KZV starts and ends on an enrollment station with the optical board and
// the input terminal on the device bus, both simulated on pseudo-terminals,
// the I/O card on its shared-memory image, and a real database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QTest>

#include "kzv/testsupport/frame_fixture.h"
#include "sim/input_terminal.h"
#include "sim/io_card.h"
#include "sim/optical_board.h"

namespace kzv::frame_testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class OpticalSite : public ::testing::Test {
 protected:
  void SetUp() override {
    shm_ = "/kzv_frame_" + std::to_string(::getpid());
    setenv("KZV_TRAMIX_SHM", shm_.c_str(), 1);
    ASSERT_TRUE(card_.Create(shm_));
    terminal_.SetStatusIntervalMs(0);
    ASSERT_TRUE(terminal_.Start());
    ASSERT_TRUE(board_.Start());
    setenv("KZV_COM_MAP", ("COM6=" + terminal_.device_path() + ",COM7=" + board_.device_path()).c_str(), 1);
    site_.WriteIni(
        "[BIOMETRIE]\r\nSYSTEM=ORVANTIK\r\n[BELVARION]\r\nENROLLMENT_STATION=JA\r\n[QD4LM]\r\nCOMPORT=6\r\n"
        "[TRAMIX]\r\nTYP=PCI\r\n[ORVANTIK]\r\nENROLLMENT_THRESHOLD=2100\r\nENROLLMENTSCANS=2\r\n"
        "PLACEMENT_TIMEOUT=15\r\nTRIGGER_THRESHOLD=15\r\nVERIFICATION_REJECTS=3\r\nVERIFICATION_THRESHOLD=100\r\n");
    std::ofstream(site_.dir() / "ov3com.ini") << "[Comms]\nCom_Port=7\nBaud_Rate=19200\n";
    site_.CreateDatabase();
    // The board driver reads "ov3com.ini" from the working directory.
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(site_.dir());
  }
  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    unsetenv("KZV_COM_MAP");
    unsetenv("KZV_TRAMIX_SHM");
  }

  std::string shm_;
  sim::IoCard card_;
  sim::InputTerminal terminal_;
  sim::OpticalBoard board_;
  Site site_;
  std::filesystem::path old_cwd_;
};

TEST_F(OpticalSite, EnrollmentStationStartsWritesProgrammstartAndEndsOnCtrlAltX) {
  Harness h(site_, /*fake_devices=*/false, /*single_instance=*/false, /*real_time=*/true);
  bool complete = false;
  OnceStarted(*h.app, [&] {
    complete = true;
    Activate(h.app->main_frame());
    QTest::keyClick(h.app->main_frame(), Qt::Key_X, Qt::ControlModifier | Qt::AltModifier);
  });
  int code = -1;
  {
    const test_support::TestStep step("KZV starts, then Ctrl+Alt+X ends it");
    code = h.app->Run();
  }
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(complete);
  for (const auto& call : h.prompter.Calls()) ADD_FAILURE() << "message: " << call.text;
  EXPECT_THAT(site_.ProtokollTexts(), ElementsAre("Programmstart", "Programmende"));
  const std::string log = site_.TextLog();
  EXPECT_THAT(log, HasSubstr("    Programmstart\r\n"));
  EXPECT_THAT(log, HasSubstr("    Programmende\r\n"));
  EXPECT_THAT(log, HasSubstr("Orvantik eingeschaltet"));
}

TEST_F(OpticalSite, SilentBoardEndsStartUpWithItsMessage) {
  // The board's port is gone. Never a stopped simulator's path: a closed
  // pseudo-terminal's name goes to the next test that opens one, and KZV
  // would start with that test's board and run until ctest ends it.
  setenv("KZV_COM_MAP",
         ("COM6=" + terminal_.device_path() + ",COM7=" + (site_.dir() / "no-such-board").string()).c_str(), 1);
  Harness h(site_, false, false, true);
  int code = -1;
  {
    const test_support::TestStep step("KZV starts with a silent board and ends");
    code = h.app->Run();
  }
  EXPECT_EQ(code, 1);
  ASSERT_EQ(h.prompter.CallCount(), 1u);
  EXPECT_EQ(h.prompter.Calls()[0].text, "Orvantik konnte nicht initialisiert werden.");
  EXPECT_EQ(h.prompter.Calls()[0].icon, PromptIcon::kStop);
  EXPECT_THAT(site_.ProtokollTexts(), ElementsAre("Programmende"));
}

}  // namespace
}  // namespace kzv::frame_testing
