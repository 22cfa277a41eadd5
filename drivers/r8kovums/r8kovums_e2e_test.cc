// libR8KOVUMS.so end to end: the exported functions against the optical
// board simulator on a real pseudo-terminal, with "ov3com.ini" in the
// working directory and the COM name mapped to the pty.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/r8kovums/board_driver.h"
#include "drivers/r8kovums/r8kovums.h"
#include "drivers/r8kovums/testing/fake_board_lines.h"
#include "sim/optical_board.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kzv::sim::OpticalBoard;
using kzv::sim::OpticalBoardFaults;
using kzv::sim::OpticalBoardFirmware;

int16_t Word(const uint8_t* record, size_t index) {
  int16_t v;
  std::memcpy(&v, record + 2 * index, sizeof v);
  return v;
}

size_t Count(const OpticalBoard& board, uint8_t command) {
  const auto c = const_cast<OpticalBoard&>(board).firmware().commands();
  return static_cast<size_t>(std::count(c.begin(), c.end(), command));
}

class R8kovumsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(board_.Start());
    dir_ = std::filesystem::temp_directory_path() / ("r8kovums_e2e_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    std::ofstream("ov3com.ini") << "[Comms]\nCom_Port=7\nBaud_Rate=19200\n";
    ::setenv("KZV_COM_MAP", ("COM7=" + board_.device_path() + ",COM9=/nonexistent/tty").c_str(), 1);
  }
  void TearDown() override {
    QEM_WIN_Exit();
    board_.Stop();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(dir_);
  }

  OpticalBoardFirmware& fw() { return board_.firmware(); }

  void ApplySettings(int16_t placement_s) {
    int16_t params[6] = {placement_s, 100, 0, 0, 2, 3};
    ASSERT_EQ(QEM_WIN_SetSysParam(params), 1);
    ASSERT_EQ(QEM_WIN_SetGrabTriggerLevel(15), 1);
    ASSERT_EQ(QEM_WIN_SetImgQualityCheck(0), 1);
    ASSERT_EQ(QEM_WIN_SetPlatenCheck(1), 1);
  }

  Bytes Enroll(int scans) {
    Bytes record(QEM_WIN_TEMPLATE_RECORD_SIZE, 0);
    EXPECT_EQ(QEM_WIN_EnrollStart(), 1);
    for (int i = 0; i < scans; ++i) {
      EXPECT_EQ(QEM_WIN_EnrollPlcFngr(), 1);
      EXPECT_EQ(QEM_WIN_EnrollRmvFngr(), 1);
    }
    QEM_WIN_EnrollComplete(record.data());
    return record;
  }

  // Verifies the way KZV does: the 1200 kept template bytes, four zero bytes
  // of extra data, flag 0, an 84-byte zero request record.
  Bytes Verify(const Bytes& record) {
    Bytes tmpl(record.begin() + 4, record.begin() + 4 + 1200), extra(4, 0);
    QemWinBlob a{tmpl.data(), 1200}, b{extra.data(), 4};
    EXPECT_EQ(QEM_WIN_VerifyStart(&a, &b, 0), 1);
    EXPECT_EQ(QEM_WIN_VerifyPlcFngr(), 1);
    EXPECT_EQ(QEM_WIN_VerifyRmvFngr(), 1);
    Bytes result(8, 0), data(16, 0), source(84, 0);
    QemWinBlob out{data.data(), 16};
    QEM_WIN_VerifyComplete(result.data(), &out, source.data());
    return result;
  }

  OpticalBoard board_;
  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
};

TEST_F(R8kovumsE2eTest, InitialisationWithAPresentBoardAndExit) {
  EXPECT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  EXPECT_EQ(Count(board_, 0x13), 1u);
  EXPECT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK) << "again on the open port";
  fw().ClearHistory();
  EXPECT_EQ(QEM_WIN_ResetBoard(), 1);
  EXPECT_EQ(fw().commands(), (std::vector<uint8_t>{0x1F, 0x13}));
  EXPECT_EQ(QEM_WIN_Exit(), 1);
  EXPECT_EQ(QEM_WIN_Exit(), 0);
}

TEST_F(R8kovumsE2eTest, InitialisationWithoutAPort) {
  std::ofstream("ov3com.ini") << "[Comms]\nCom_Port=9\nBaud_Rate=19200\n";
  EXPECT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_NO_PORT);
  EXPECT_EQ(QEM_WIN_Exit(), 0);
}

// The driver itself over the pty on a clock ten times as fast: the three
// 5 s waits for a reply pass in a second and a half.
TEST_F(R8kovumsE2eTest, InitialisationWithASilentBoardTriesThreeTimes) {
  kzv::r8kovums::testing::FastClock clock(10);
  kzv::r8kovums::testing::NoSleeper sleeper;
  auto line = kzv::r8kovums::MakeSerialBoardLine();
  kzv::r8kovums::BoardDriver driver(*line, clock, sleeper);
  fw().SetFaults({.silent = 100});
  EXPECT_EQ(driver.Initialization(), QEM_WIN_INIT_NO_BOARD);
  EXPECT_EQ(Count(board_, 0x13), 3u);
  fw().SetFaults({});
  EXPECT_EQ(driver.Initialization(), QEM_WIN_INIT_OK) << "the port stayed open, the board answers now";
  EXPECT_EQ(driver.Exit(), 1);
}

TEST_F(R8kovumsE2eTest, MissingIniFileIsCreatedWithTheDefaults) {
  std::filesystem::remove("ov3com.ini");
  ::setenv("KZV_COM_MAP", ("COM2=" + board_.device_path()).c_str(), 1);
  EXPECT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  std::ifstream in("ov3com.ini");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Com_Port=2"), std::string::npos) << text;
  EXPECT_NE(text.find("Baud_Rate=19200"), std::string::npos) << text;
}

TEST_F(R8kovumsE2eTest, VersionTextBecomesItsNumber) {
  ASSERT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  char text[33] = "stale";
  EXPECT_EQ(QEM_WIN_GetBoardVersion(text, 32), 1);
  EXPECT_STREQ(text, "V2.10");
  int16_t n = 0;
  EXPECT_EQ(QEM_WIN_BoardVerNum(&n), 1);
  EXPECT_EQ(n, 210);
  EXPECT_EQ(QEM_WIN_DLLVerNum(&n), 1);
  EXPECT_EQ(n, 110);
  EXPECT_EQ(QEM_WIN_ApplicationVerNum(7), 1);
}

TEST_F(R8kovumsE2eTest, EnrolAFingerAndVerifyItAndAnother) {
  ASSERT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  ApplySettings(15);
  EXPECT_EQ(fw().sys_params(), (std::array<int16_t, 6>{15, 100, 0, 0, 2, 3}));
  EXPECT_EQ(fw().trigger_level(), 15);
  EXPECT_EQ(fw().platen_check(), 1);

  fw().PresentFinger("kassierer-12");
  const Bytes record = Enroll(2);
  ASSERT_EQ(Word(record.data(), 0), 0);
  EXPECT_EQ(Word(record.data(), 1), 1000);

  Bytes result = Verify(record);
  EXPECT_EQ(Word(result.data(), 0), 2) << "recognised";
  EXPECT_EQ(Word(result.data(), 1), 180);

  fw().PresentFinger("kassierer-13");
  result = Verify(record);
  EXPECT_EQ(Word(result.data(), 0), 1) << "not recognised";
}

TEST_F(R8kovumsE2eTest, PlatenStatesAndMissingFinger) {
  ASSERT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  ApplySettings(1);
  fw().RemoveFinger();
  ASSERT_EQ(QEM_WIN_EnrollStart(), 1);
  EXPECT_EQ(QEM_WIN_EnrollPlcFngr(), -2) << "no finger within the placement time-out";
  fw().SetDirty();
  EXPECT_EQ(QEM_WIN_EnrollPlcFngr(), -3);
  Bytes record(QEM_WIN_TEMPLATE_RECORD_SIZE, 0);
  EXPECT_EQ(QEM_WIN_EnrollComplete(record.data()), 1);
  EXPECT_EQ(Word(record.data(), 0), -1) << "nothing enrolled";
}

TEST_F(R8kovumsE2eTest, ImagesAndIllumination) {
  ASSERT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  fw().PresentFinger("anna");
  Bytes image(QEM_WIN_BINARY_IMAGE_SIZE, 0);
  EXPECT_EQ(QEM_WIN_GetBinaryImage(image.data()), 1);
  EXPECT_EQ(image, OpticalBoardFirmware::BinaryImageFor("anna"));

  Bytes gray(QEM_WIN_GRAY_IMAGE_MAX_SIZE, 0);
  int16_t rows = 0;
  EXPECT_EQ(QEM_WIN_GetGrayImage(gray.data(), 100, 20, &rows), 1);
  EXPECT_EQ(rows, 20);
  const Bytes full = OpticalBoardFirmware::GrayImageFor("anna");
  EXPECT_TRUE(std::equal(gray.begin(), gray.begin() + 20 * 384, full.begin() + 100 * 384));

  int16_t light[5] = {};
  EXPECT_EQ(QEM_WIN_GetIllumination(light), 1);
  EXPECT_EQ(light[0], 120);
}

// A caller built against the four-argument form, looking the symbol up as
// a plug-in loader would: the request and the row count must be its own.
TEST_F(R8kovumsE2eTest, GrayImageThroughTheFourArgumentSymbol) {
  using GrayImageFn = int16_t (*)(unsigned char*, int16_t, int16_t, int16_t*);
  const auto gray_image = reinterpret_cast<GrayImageFn>(::dlsym(RTLD_DEFAULT, "QEM_WIN_GetGrayImage"));
  ASSERT_NE(gray_image, nullptr);
  ASSERT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  fw().PresentFinger("anna");
  const Bytes full = OpticalBoardFirmware::GrayImageFor("anna");
  const struct {
    int16_t a, b;
    int16_t result, rows;
  } cases[] = {{7, 3, 1, 3}, {0, 48, 1, 48}, {100, 20, 1, 20}, {0, 49, 0, -1}};
  for (const auto& c : cases) {
    Bytes out(QEM_WIN_GRAY_IMAGE_MAX_SIZE + 16, 0xEE);
    int16_t rows = -1;
    EXPECT_EQ(gray_image(out.data(), c.a, c.b, &rows), c.result) << c.a << "," << c.b;
    EXPECT_EQ(rows, c.rows) << c.a << "," << c.b;
    if (c.result == 1) {
      const size_t n = static_cast<size_t>(c.rows) * QEM_WIN_GRAY_ROW_BYTES;
      EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(n),
                             full.begin() + static_cast<long>(c.a) * QEM_WIN_GRAY_ROW_BYTES));
    }
    // Nothing lands past the largest image the driver can return.
    EXPECT_TRUE(std::all_of(out.begin() + QEM_WIN_GRAY_IMAGE_MAX_SIZE, out.end(),
                            [](uint8_t v) { return v == 0xEE; }));
  }
}

TEST_F(R8kovumsE2eTest, MalformedRepliesGiveTheFailureResult) {
  ASSERT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  const struct {
    const char* what;
    OpticalBoardFaults faults;
  } cases[] = {
      {"bad CRC", {.bad_crc = 1}},         {"oversized", {.oversized = 1}},
      {"too short", {.short_frame = 1}},   {"lone escape", {.lone_escape = 1}},
  };
  for (const auto& c : cases) {
    // Remove steps are sent once: the malformed reply is the result.
    fw().SetFaults(c.faults);
    EXPECT_EQ(QEM_WIN_EnrollRmvFngr(), 0) << c.what;
    // Start steps are sent again and get through.
    fw().SetFaults(c.faults);
    fw().ClearHistory();
    EXPECT_EQ(QEM_WIN_EnrollStart(), 1) << c.what;
    EXPECT_EQ(Count(board_, 0x3C), 2u) << c.what;
  }
}

// A board that answers a place step only after the driver has given up on
// it: the try's reply comes as the next try is on the wire, that try's own
// reply as the next call's request is, after its purge. The next call must
// take its own reply, not fail on the stale one ahead of it.
TEST_F(R8kovumsE2eTest, LateReplyOfABrokenOffStepDoesNotFailTheNextCall) {
  ASSERT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  ApplySettings(1);
  fw().PresentFinger("anna");
  const Bytes record = Enroll(2);
  ASSERT_EQ(Word(record.data(), 0), 0);

  Bytes tmpl(record.begin() + 4, record.begin() + 4 + 1200), extra(4, 0);
  QemWinBlob a{tmpl.data(), 1200}, b{extra.data(), 4};
  ASSERT_EQ(QEM_WIN_VerifyStart(&a, &b, 0), 1);
  fw().ClearHistory();
  fw().SetFaults({.late = 2});
  EXPECT_EQ(QEM_WIN_VerifyPlcFngr(), 1) << "the first try's late reply answers the second";
  EXPECT_EQ(Count(board_, 0x41), 2u);
  EXPECT_EQ(QEM_WIN_VerifyRmvFngr(), 1) << "sent once: the stale place reply must not be its answer";
  Bytes result(8, 0), data(16, 0), source(84, 0);
  QemWinBlob out{data.data(), 16};
  EXPECT_EQ(QEM_WIN_VerifyComplete(result.data(), &out, source.data()), 1);
  EXPECT_EQ(Word(result.data(), 0), 2) << "recognised";
}

TEST_F(R8kovumsE2eTest, GarbageAheadOfAFrameCostsOneTry) {
  ASSERT_EQ(QEM_WIN_Initialization(), QEM_WIN_INIT_OK);
  kzv::sim::Faults garbage;
  garbage.garbage_before = {0x55, 0xAA};
  garbage.once = true;
  board_.SetFaults(garbage);
  EXPECT_EQ(QEM_WIN_EnrollStart(), 1) << "garbage ahead of the frame costs one try";
  board_.SetFaults({});
}

// The driver itself over the pty, on a clock ten times as fast, so that
// the 5 s wait for a lost chunk passes in half a second.
TEST_F(R8kovumsE2eTest, ChunkedTransferWithADroppedChunkCompletes) {
  kzv::r8kovums::testing::FastClock clock(10);
  kzv::r8kovums::testing::NoSleeper sleeper;
  auto line = kzv::r8kovums::MakeSerialBoardLine();
  kzv::r8kovums::BoardDriver driver(*line, clock, sleeper);
  ASSERT_EQ(driver.Initialization(), QEM_WIN_INIT_OK);
  fw().PresentFinger("anna");
  fw().SetFaults({.drop_chunk = 7});
  Bytes image(QEM_WIN_BINARY_IMAGE_SIZE, 0);
  EXPECT_EQ(driver.GetBinaryImage(image.data()), 1);
  EXPECT_EQ(image, OpticalBoardFirmware::BinaryImageFor("anna"));
  // 24 chunks of 768 bytes; chunk 7 asked for twice.
  const auto params = fw().parameters();
  EXPECT_EQ(std::count(params.begin(), params.end(), 6), 2);
  EXPECT_EQ(driver.Exit(), 1);
}

}  // namespace
