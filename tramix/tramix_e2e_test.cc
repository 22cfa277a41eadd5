// CTramix against the simulated card image.
#include "tramix/tramix.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "sim/io_card.h"
#include "tramix/tramix_format.h"

namespace {

using kzv::sim::IoCard;

// Uses the same clock as the library, so the journal's mono_ns values can be bounded by readings
// taken in the test.
uint64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

class TramixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep parallel runs and separate tests off each other's image; the
    // first test checks that the simulator chose this same name.
    name_ = "/kzv_tramix_test_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    setenv("KZV_TRAMIX_SHM", name_.c_str(), 1);
  }
  void TearDown() override {
    // Removes the image so the next test starts without one.
    shm_unlink(name_.c_str());
    unsetenv("KZV_TRAMIX_SHM");
  }
  // Writes a raw image by hand, for the corruption cases.
  void WriteRawImage(uint32_t magic, uint32_t version, uint32_t capacity, size_t real_size) {
    shm_unlink(name_.c_str());
    int fd = shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(real_size)), 0);
    uint32_t header[4] = {magic, version, static_cast<uint32_t>(tramix_format::ImageSize(capacity)), capacity};
    ASSERT_EQ(pwrite(fd, header, std::min(sizeof header, real_size), 0),
              static_cast<ssize_t>(std::min(sizeof header, real_size)));
    close(fd);
  }
  std::string name_;
};

TEST_F(TramixTest, InputsSetBySimulatorAreReadByGetInByte) {
  IoCard card;
  ASSERT_TRUE(card.Create());
  EXPECT_EQ(card.name(), name_);
  CTramix tramix;
  tramix.Init();
  ASSERT_TRUE(tramix.IsOpen());

  // 0xDEAD shows whether GetInByte really overwrote the value.
  unsigned int value = 0xDEAD;
  EXPECT_EQ(tramix.GetInByte(&value), CTramix::kOk);
  EXPECT_EQ(value, 0u);
  for (int bit = 0; bit < 8; ++bit) {
    card.SetInput(bit, true);
    EXPECT_EQ(tramix.GetInByte(&value), CTramix::kOk);
    EXPECT_EQ(value, 1u << bit) << bit;
    card.SetInput(bit, false);
  }
  // 0xA5 is 1010 0101. Clearing bit 0 and setting bit 1 gives 1010 0110, which is 0xA6.
  card.SetInputs(0xA5);
  tramix.GetInByte(&value);
  EXPECT_EQ(value, 0xA5u);
  card.SetInput(0, false);
  card.SetInput(1, true);
  tramix.GetInByte(&value);
  EXPECT_EQ(value, 0xA6u);
  EXPECT_EQ(card.Inputs(), 0xA6);
  EXPECT_EQ(tramix.GetInByte(nullptr), CTramix::kBadArgument);
}

TEST_F(TramixTest, EveryOutputWriteIsJournalled) {
  IoCard card;
  ASSERT_TRUE(card.Create());
  CTramix tramix;
  tramix.Init();
  const uint64_t start = NowNs();
  EXPECT_EQ(tramix.SetOutBit(2, true), CTramix::kOk);
  EXPECT_TRUE(card.Output(2));
  // No change, still a write; the result tells that the output was on.
  EXPECT_EQ(tramix.SetOutBit(2, true), CTramix::kWasOn);
  EXPECT_EQ(tramix.SetOutBit(5, true), CTramix::kOk);
  EXPECT_EQ(tramix.SetOutBit(2, false), CTramix::kWasOn);
  // Out-of-range bits are rejected before the journal is touched, so only four entries are
  // expected.
  EXPECT_EQ(tramix.SetOutBit(8, true), CTramix::kBadArgument);
  EXPECT_EQ(tramix.SetOutBit(-1, false), CTramix::kBadArgument);
  const uint64_t end = NowNs();
  // 0x20 is bit 5 alone, because bit 2 was switched off last.
  EXPECT_EQ(card.Outputs(), 0x20);

  struct Expected {
    int bit;
    bool state;
    uint8_t before, after;
    bool changed;
  };
  // Bit 2 on gives 0x00 -> 0x04, bit 5 on gives 0x04 -> 0x24, and bit 2 off gives 0x24 -> 0x20.
  const Expected expected[] = {
      {2, true, 0x00, 0x04, true},
      {2, true, 0x04, 0x04, false},
      {5, true, 0x04, 0x24, true},
      {2, false, 0x24, 0x20, true},
  };
  auto journal = card.Journal();
  ASSERT_EQ(journal.size(), std::size(expected));
  EXPECT_EQ(card.JournalCount(), 4u);
  for (size_t i = 0; i < journal.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(journal[i].sequence, i);
    EXPECT_EQ(journal[i].bit, expected[i].bit);
    EXPECT_EQ(journal[i].state, expected[i].state);
    EXPECT_EQ(journal[i].before, expected[i].before);
    EXPECT_EQ(journal[i].after, expected[i].after);
    EXPECT_EQ(journal[i].changed(), expected[i].changed);
    EXPECT_GE(journal[i].mono_ns, start);
    EXPECT_LE(journal[i].mono_ns, end);
    if (i > 0) {
      EXPECT_GE(journal[i].mono_ns, journal[i - 1].mono_ns);
    }
  }
  // These assertions treat the argument as a starting sequence: with sequences 0..3, starting at 3
  // leaves one entry and starting at 4 leaves none.
  EXPECT_EQ(card.Journal(3).size(), 1u);
  EXPECT_TRUE(card.Journal(4).empty());
}

TEST_F(TramixTest, JournalRingKeepsTheNewestWrites) {
  IoCard card;
  // A ring of only 4 entries, so ten writes wrap it.
  ASSERT_TRUE(card.Create(name_, 4));
  CTramix tramix;
  tramix.Init();
  // The writes get sequences 0..9, and the ring keeps 6..9. The last write, i = 9, drives bit 9 %
  // 8 = 1, and Journal(8) returns 8 and 9.
  for (int i = 0; i < 10; ++i) tramix.SetOutBit(i % 8, (i & 1) != 0);
  auto journal = card.Journal();
  ASSERT_EQ(journal.size(), 4u);
  EXPECT_EQ(journal.front().sequence, 6u);
  EXPECT_EQ(journal.back().sequence, 9u);
  EXPECT_EQ(journal.back().bit, 1);
  EXPECT_EQ(card.Journal(8).size(), 2u);
}

TEST_F(TramixTest, AnotherProcessDrivesTheSameCard) {
  IoCard card;
  ASSERT_TRUE(card.Create());
  // The input is set before the fork. The child exits with 0 only if it attaches, reads 0x10
  // (input 4), and finds output 3 off before setting it.
  card.SetInput(4, true);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CTramix tramix;
    tramix.Init();
    unsigned int in = 0;
    tramix.GetInByte(&in);
    int rc = tramix.IsOpen() && in == 0x10 && tramix.SetOutBit(3, true) == CTramix::kOk ? 0 : 1;
    tramix.DeInit();
    // _exit skips the test framework's exit handlers in the child.
    _exit(rc);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(card.WaitOutput(3, true, 2000));
}

// KZV and a kzv-sim of another build find the same card for a site: the
// name is FNV-1a over the site folder's path.
TEST(TramixFormatTest, SiteImageNameIsTheHashOfTheSiteFolder) {
  EXPECT_EQ(tramix_format::SiteImageName("/srv/kzv/filiale-7"), "/kzv_tramix_63de4d75246b1fb0");
}

TEST_F(TramixTest, InitFailsCleanlyWithoutAValidImage) {
  // A closed object zeroes the value it is given and refuses outputs without writing.
  auto expect_closed = [](CTramix& tramix) {
    EXPECT_FALSE(tramix.IsOpen());
    unsigned int value = 0x55;
    EXPECT_EQ(tramix.GetInByte(&value), CTramix::kNoCard);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(tramix.SetOutBit(1, true), CTramix::kNoCard);
  };
  {
    SCOPED_TRACE("no image");
    CTramix tramix;
    tramix.Init();
    expect_closed(tramix);
  }
  struct Bad {
    const char* what;
    uint32_t magic, version, capacity;
    size_t real_size;
  };
  // Each case fails a different check in Init. Eight bytes is below the 32-byte header, so that
  // image is refused before its header is read.
  const Bad bad[] = {
      {"wrong magic", 0x12345678, tramix_format::kVersion, 4, tramix_format::ImageSize(4)},
      {"newer version", tramix_format::kMagic, tramix_format::kVersion + 1, 4, tramix_format::ImageSize(4)},
      {"journal beyond the image", tramix_format::kMagic, tramix_format::kVersion, 1000, tramix_format::ImageSize(4)},
      {"zero capacity", tramix_format::kMagic, tramix_format::kVersion, 0, tramix_format::ImageSize(4)},
      {"header cut short", tramix_format::kMagic, tramix_format::kVersion, 4, 8},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    WriteRawImage(b.magic, b.version, b.capacity, b.real_size);
    CTramix tramix;
    tramix.Init();
    expect_closed(tramix);
  }
  {
    SCOPED_TRACE("bad name");
    // The second slash makes ValidName refuse the name before shm_open is tried.
    setenv("KZV_TRAMIX_SHM", "/a/b", 1);
    CTramix tramix;
    tramix.Init();
    expect_closed(tramix);
  }
}

// Another local user must not be able to plant the card and set the door
// and button inputs: an image others may write is no card.
TEST_F(TramixTest, ImageWritableByOthersIsRefused) {
  const struct {
    mode_t mode;
    bool opens;
  } cases[] = {{0600, true}, {0640, true}, {0660, false}, {0602, false}, {0666, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    IoCard card;
    ASSERT_TRUE(card.Create());
    const int fd = shm_open(name_.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, c.mode), 0);
    close(fd);
    CTramix tramix;
    tramix.Init();
    EXPECT_EQ(tramix.IsOpen(), c.opens);
  }
}

TEST_F(TramixTest, DeInitDetachesAndInitAttachesAgain) {
  IoCard card;
  ASSERT_TRUE(card.Create());
  CTramix tramix;
  tramix.Init();
  ASSERT_TRUE(tramix.IsOpen());
  // After DeInit the object is closed, so the write is refused and no journal entry appears.
  tramix.DeInit();
  EXPECT_EQ(tramix.SetOutBit(0, true), CTramix::kNoCard);
  EXPECT_EQ(card.JournalCount(), 0u);
  // A restarted simulator makes a fresh image; Init attaches to that one.
  ASSERT_TRUE(card.Create());
  tramix.Init();
  ASSERT_TRUE(tramix.IsOpen());
  EXPECT_EQ(tramix.SetOutBit(0, true), CTramix::kOk);
  EXPECT_TRUE(card.Output(0));
  card.Destroy();
  // An object initialised after Destroy stays closed.
  CTramix late;
  late.Init();
  EXPECT_FALSE(late.IsOpen());
}

}  // namespace
