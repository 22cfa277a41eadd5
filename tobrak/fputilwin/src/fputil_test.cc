// Timer, data block, error record, trace line, hex dump, port error texts,
// factory and the short read of the serial port.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/testing/fake_clock.h"
#include "platform/tick.h"
#include "platform/testing/fake_clock.h"
#include "sim/pty.h"
#include "tobrak/fputilwin/src/data_block.h"
#include "tobrak/fputilwin/src/error_record.h"
#include "tobrak/fputilwin/src/object_factory.h"
#include "tobrak/fputilwin/src/serial_comm.h"
#include "tobrak/fputilwin/src/timer.h"
#include "tobrak/fputilwin/src/trace.h"

namespace tobrak {
namespace {

// The end tick and the remaining time are computed in unsigned 32-bit ticks, so both must stay
// right when the end or now wraps past zero.
TEST(TimerTest, CountsDownRightAcrossTheTickWrap) {
  struct Case {
    kzv::Tick start;
    uint32_t length, after, remaining;
    Timer::Mode mode;
  };
  // From 0xFFFFFE00, adding 1000 ends at tick 488 after the wrap. After 300 ms now has not wrapped
  // yet; after 700 ms now is 188 and 300 remain.
  const Case cases[] = {
      {1000, 1000, 200, 800, Timer::kCountingDown},
      {1000, 1000, 1000, 0, Timer::kIdle},
      {1000, 1000, 5000, 0, Timer::kIdle},
      {0xFFFFFE00u, 1000, 300, 700, Timer::kCountingDown},  // end tick wrapped
      {0xFFFFFE00u, 1000, 700, 300, Timer::kCountingDown},  // now wrapped too
      {0xFFFFFE00u, 1000, 1001, 0, Timer::kIdle},
  };
  for (const Case& c : cases) {
    kzv::FakeClock clock(c.start);
    Timer t(clock);
    // StartCountdown returns the end tick, which wraps like the clock.
    EXPECT_EQ(t.StartCountdown(c.length), c.start + c.length);
    clock.Advance(c.after);
    EXPECT_EQ(t.Read(), c.remaining) << std::hex << c.start << " +" << std::dec << c.after;
    EXPECT_EQ(t.mode(), c.mode);
  }
}

// Once stopped, the timer keeps reporting the measured span however much later it is read.
TEST(TimerTest, StopAndMeasure) {
  kzv::FakeClock clock(50);
  Timer t(clock);
  t.StartMeasuring();
  clock.Advance(120);
  EXPECT_EQ(t.Read(), 120u);
  t.Stop();
  clock.Advance(500);
  EXPECT_EQ(t.Read(), 120u);  // idle: the span up to the stop
}

// Checks the edges of Part and FirstWord, and that a copy is deep.
TEST(DataBlockTest, PartsWordsAndAppends) {
  const uint8_t bytes[12] = {0x34, 0x12, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  DataBlock b(bytes, 12);
  // Offset 10 plus length 4 is 14, past 12 bytes, so the result is empty rather than cut short.
  EXPECT_TRUE(b.Part(10, 4).empty());  // runs past the end
  EXPECT_EQ(b.Part(8, 4).size(), 4u);
  EXPECT_EQ(b.Part(8, 4)[0], 9);
  uint16_t w = 0;
  EXPECT_EQ(b.FirstWord(&w), 0);
  EXPECT_EQ(w, 0x1234);
  DataBlock one;
  one.AppendByte(7);
  // A one-byte block is too short for a word, so the result is 1 and the word is set to 0.
  EXPECT_EQ(one.FirstWord(&w), 1);
  EXPECT_EQ(w, 0);
  DataBlock joined = b;
  joined.Append(one);
  EXPECT_EQ(joined.size(), 13u);
  EXPECT_EQ(joined[12], 7);
  EXPECT_FALSE(joined == b);
  const DataBlock& same = joined;
  // Assigning a block to itself must not empty it.
  joined = same;  // self-assignment keeps the bytes
  EXPECT_EQ(joined.size(), 13u);
}

// Levels 3 and 4 both give the top bits 11. Level 1 replaces the 11 already in 0xC0100101 with 01.
TEST(ErrorRecordTest, LevelGoesIntoTheTopBits) {
  const struct {
    uint32_t level, code, expected;
  } cases[] = {{0, 0x00120005, 0x00120005}, {1, 0x00120005, 0x40120005}, {2, 0x00120005, 0x80120005},
               {3, 0x00120005, 0xC0120005}, {4, 0x00120005, 0xC0120005}, {1, 0xC0100101, 0x40100101}};
  for (const auto& c : cases) {
    ErrorRecord r;
    r.SetError(c.level, c.code, "x");
    EXPECT_EQ(r.code(), c.expected) << c.level;
  }
  ErrorRecord r;
  // The 80-character method name checks the 63-character cut in the stored record.
  r.SetLocation("FPMI", "frmpackethandler", "PacketHandler", std::string(80, 'm').c_str(), 12);
  r.SetError(3, 0xC0100105, "no acknowledge");
  r.Report();
  const ErrorRecord last = LastError();
  EXPECT_EQ(last.code(), 0xC0100105u);
  EXPECT_EQ(last.method().size(), 63u);
  EXPECT_EQ(last.message(), "no acknowledge");
}

// The fields after the level tag depend on the details argument, as the expected strings show.
TEST(TraceTest, LineLayoutLevelsAndDetails) {
  // With details 0, only the five-character level tag and the text remain.
  EXPECT_EQ(TraceScope::BuildLine(kTraceInfo, 0, false, "FPMI", "f", "m", 7, "text"), "INFO |text");
  EXPECT_EQ(TraceScope::BuildLine(kTraceError, 0xF, false, "FPMI", "frm", "A::b", 42, "t"),
            "ERROR|FPMI|frm|A::b|42|t");
  EXPECT_EQ(TraceScope::BuildLine(kTraceWarning, 0x5, false, "CTRL", "file", "M", 1, "w"), "WARN.|CTRL|M|w");
  // Level 3 has no name and shows as UNKWN; with the flag argument true, every field appears
  // although details is 0.
  EXPECT_EQ(TraceScope::BuildLine(3, 0, true, "F", "S", "M", 9, "x"), "UNKWN|F|S|M|9|x");
  EXPECT_EQ(TraceErrorSink::TraceLevelOf(1), kTraceInfo);
  EXPECT_EQ(TraceErrorSink::TraceLevelOf(2), kTraceWarning);
  EXPECT_EQ(TraceErrorSink::TraceLevelOf(4), kTraceError);
  EXPECT_EQ(TraceErrorSink::TraceLevelOf(0), 0);
}

// Only levels in the target's mask reach the file, and each line starts with a date and time
// stamp.
TEST(TraceTest, FileTargetWritesStampedLinesOfItsLevels) {
  // The library's own target (no file) is current, so this one is not; a
  // scope aimed at it writes there all the same.
  const std::string path = ::testing::TempDir() + "tobrak_trace.txt";
  {
    TraceFile file(path.c_str(), kTraceError | kTraceInfo, true);
    // The library's own target was made first, so this one does not become current.
    EXPECT_FALSE(file.owner());
    TraceScope scope(&file, kShowFacility | kShowLine);
    scope.Write(kTraceInfo, "FPMI", "frm", "m", 5, "hello");
    // Warning is not in this target's mask, so the line is dropped.
    scope.Write(kTraceWarning, "FPMI", "frm", "m", 6, "dropped");
  }
  std::ifstream in(path);
  std::string line, extra;
  ASSERT_TRUE(std::getline(in, line));
  // Exactly one line was written.
  EXPECT_FALSE(std::getline(in, extra));
  // mm/dd/yy|hh:mm:ss|INFO |FPMI|5|hello
  ASSERT_EQ(line.size(), 18u + 18u);
  EXPECT_EQ(line[2], '/');
  EXPECT_EQ(line[8], '|');
  EXPECT_EQ(line[11], ':');
  // The 18-character stamp is followed by the tag, the facility and the line, which the scope's
  // details select.
  EXPECT_EQ(line.substr(18), "INFO |FPMI|5|hello");
  std::remove(path.c_str());
}

// Rows hold 20 bytes, each labelled with its decimal offset. A byte that cannot be printed shows
// as a dot in the text column, the text is padded on a short row, and a ruler comes first.
TEST(TraceTest, HexDumpOf21Bytes) {
  uint8_t bytes[21];
  for (int i = 0; i < 21; ++i) bytes[i] = static_cast<uint8_t>('A' + i);
  bytes[1] = 0x01;
  const std::string ruler = "\n" + std::string(27, ' ') + "0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9\n";
  const std::string row1 = "   0 A.CDEFGHIJKLMNOPQRST  4101434445464748494a4b4c4d4e4f5051525354\n";
  const std::string row2 = "  20 U" + std::string(19, ' ') + "  55";
  EXPECT_EQ(HexDump(bytes, 21), ruler + row1 + row2);
  EXPECT_EQ(HexDump(bytes, 0), "");
  // A length of 0x10003 dumps like a length of 3, because only its low 16 bits are used.
  EXPECT_EQ(HexDump(bytes, 0x10000 + 3).size(), HexDump(bytes, 3).size());  // the length counts as 16 bits
}

TEST(SerialCommTest, PortErrorTexts) {
  EXPECT_EQ(std::string(CommErrorText(0x0004)), "The hardware detected a parity error.");
  EXPECT_EQ(std::string(CommErrorText(0x8000)),
            "The requested mode is not supported, or the hFile parameter is invalid.");
  // Combined flags and unlisted flags both get the default text.
  EXPECT_EQ(std::string(CommErrorText(0x0002 | 0x0008)), "Unkown communications device error");
  EXPECT_EQ(std::string(CommErrorText(0x0020)), "Unkown communications device error");
}

// Each known kind comes back with its own kind(), and Destroy clears the caller's pointer.
TEST(ObjectFactoryTest, KindsAndDestroy) {
  ObjectFactory f;
  for (int kind : {kKindTimer, kKindSerialComm, kKindRegistryStore}) {
    std::unique_ptr<FactoryObject> o;
    EXPECT_EQ(f.Create(kind, &o), 0u);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->kind(), kind);
    EXPECT_EQ(f.Destroy(&o), 0u);
    EXPECT_FALSE(o);
  }
  std::unique_ptr<FactoryObject> o;
  // An unknown kind leaves the output empty, and destroying an empty pointer is not an error.
  EXPECT_EQ(f.Create(3, &o), kFactoryUnknownKind);
  EXPECT_FALSE(o);
  EXPECT_EQ(f.Destroy(&o), 0u);
}

class SerialPtyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.Open()); }
  kzv::sim::PtyPair pty_;
};

TEST_F(SerialPtyTest, PartialReadKeepsTheBytesThatCame) {
  // The fake clock starts 256 ticks before the wrap, so the receive's elapsed time must be right
  // across it.
  kzv::FakeClock clock(0xFFFFFF00u);
  kzv::FakeSleeper sleeper(clock);
  // Each real wait on the line lasts at most 300 ms, and the fake sleeper then moves the clock on.
  Pace pace{&clock, &sleeper, 300};
  SerialComm comm(pace);
  ASSERT_EQ(comm.open(pty_.slave_path().c_str(), 57600, 8, 0, 0), 0u);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(::write(pty_.master_fd(), five, 5), 5);
  uint8_t buffer[16] = {};
  uint32_t read = 0;
  // Only 5 of the 16 bytes come, so the receive ends short after the 1000 ms time-out and 100 ms
  // of quiet.
  EXPECT_EQ(comm.receive(buffer, 16, &read, 1000), kSerialReadShort);
  EXPECT_EQ(read, 5u);
  EXPECT_EQ(buffer[4], 5);
  // The clock moved by at least the time-out, counted across the wrap.
  EXPECT_GE(clock.Now() - 0xFFFFFF00u, 1000u);
  // Below 10 ms a time-out counts as 10 ms (plus 10 ms per byte).
  const kzv::Tick before = clock.Now();
  EXPECT_EQ(comm.receive(buffer, 1, &read, 0), kSerialReadShort);
  // The budget is 10 ms for the byte plus the 10 ms floor. The loop waits 10 ms, then another 10
  // ms, and stops at 20.
  EXPECT_EQ(clock.Now() - before, 20u);
  EXPECT_EQ(comm.close(), 0u);
  // A second close finds the port already closed.
  EXPECT_EQ(comm.close(), kSerialNotOpen);
  EXPECT_EQ(comm.send(five, 5, &read), kSerialNotOpen);
}

TEST_F(SerialPtyTest, OpenTwiceReopensWithAWarning) {
  SerialComm comm{Pace{}};
  EXPECT_EQ(comm.open(nullptr, 57600, 8, 0, 0), kSerialNoName);
  EXPECT_EQ(comm.open("/nonexistent/tty", 57600, 8, 0, 0), kSerialOpen);
  ASSERT_EQ(comm.open(pty_.slave_path().c_str(), 57600, 8, 0, 0), 0u);
  // Opening an open port closes it, warns and reopens it, still returning 0.
  ASSERT_EQ(comm.open(pty_.slave_path().c_str(), 57600, 8, 0, 0), 0u);
  EXPECT_TRUE(comm.isOpen());
  uint32_t written = 0;
  EXPECT_EQ(comm.send(reinterpret_cast<const uint8_t*>("ab"), 2, &written), 0u);
  EXPECT_EQ(written, 2u);
}

}  // namespace
}  // namespace tobrak
