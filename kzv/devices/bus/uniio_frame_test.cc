// UniIO frames byte by byte: the encoder's check byte and refusals, and the
// receiver's drop paths (check byte, 100th byte, resynchronisation).
#include "kzv/devices/bus/uniio_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kzv::uniio;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct Received {
  unsigned address;
  std::string data;
};

std::vector<Received> Feed(const std::vector<uint8_t>& wire) {
  std::vector<Received> got;
  FrameReader reader([&](unsigned a, const uint8_t* d, size_t n) {
    got.push_back({a, std::string(reinterpret_cast<const char*>(d), n)});
  });
  reader.Feed(wire.data(), wire.size());
  return got;
}

TEST(UniIOFrameTest, OutputCommandCarriesAddressDataAndCheckByte) {
  // "1" ^ "E" ^ "3" ^ "1" = 0x76, with bit 7: 0xF6.
  EXPECT_EQ(EncodeFrame(1, Bytes("E31")), (std::vector<uint8_t>{0x02, '1', 'E', '3', '1', 0x03, 0xF6}));
  EXPECT_EQ(EncodeFrame(0, Bytes("SI")), (std::vector<uint8_t>{0x02, '0', 'S', 'I', 0x03, 0xAA}));
}

TEST(UniIOFrameTest, DataThatCannotTravelIsRefused) {
  struct Case {
    unsigned address;
    std::vector<uint8_t> data;
    FrameRefusal why;
  } cases[] = {
      {1, {}, FrameRefusal::kEmpty},
      {1, std::vector<uint8_t>(100, 'A'), FrameRefusal::kTooLong},
      {1, {'A', 0x00}, FrameRefusal::kControlByte},
      {1, {'A', 0x02, 'B'}, FrameRefusal::kControlByte},
      {1, {0x03}, FrameRefusal::kControlByte},
      {kMaxAddress + 1, {'S', 'I'}, FrameRefusal::kBadAddress},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckData(c.address, c.data), c.why);
    EXPECT_TRUE(EncodeFrame(c.address, c.data).empty());
  }
  EXPECT_EQ(EncodeFrame(1, std::vector<uint8_t>(99, 'A')).size(), 99u + 4);
}

TEST(UniIOFrameTest, ReceiverTakesOnlyWholeFramesWithTheirCheckByte) {
  const std::vector<uint8_t> good = EncodeFrame(1, Bytes("SI0000000F00000010"));
  std::vector<uint8_t> bad_check = good;
  bad_check.back() ^= 0x01;
  std::vector<uint8_t> longest = EncodeFrame(2, std::vector<uint8_t>(99, 'A'));
  // A 100th data byte with a check byte that would match it.
  std::vector<uint8_t> too_long{0x02, '2'};
  too_long.insert(too_long.end(), 100, 'A');
  too_long.push_back(0x03);
  too_long.push_back(CheckByte('2', std::vector<uint8_t>(100, 'A')));
  // A frame cut short by the next STX: only the second one counts.
  std::vector<uint8_t> restarted{0x02, '1', 'S', 'I'};
  restarted.insert(restarted.end(), good.begin(), good.end());
  std::vector<uint8_t> noise_first{'x', 0x03, 0xF6, 'E'};
  noise_first.insert(noise_first.end(), good.begin(), good.end());

  EXPECT_EQ(Feed(good).size(), 1u);
  EXPECT_EQ(Feed(good)[0].address, 1u);
  EXPECT_EQ(Feed(good)[0].data, "SI0000000F00000010");
  EXPECT_TRUE(Feed(bad_check).empty());
  ASSERT_EQ(Feed(longest).size(), 1u);
  EXPECT_EQ(Feed(longest)[0].data.size(), 99u);
  EXPECT_TRUE(Feed(too_long).empty());
  EXPECT_EQ(Feed(restarted).size(), 1u);
  EXPECT_EQ(Feed(noise_first).size(), 1u);
  // An address character below "0" is no address.
  EXPECT_TRUE(Feed({0x02, '/', 'S', 0x03, static_cast<uint8_t>(('/' ^ 'S') | 0x80)}).empty());
  // After a dropped frame the next one still comes through.
  std::vector<uint8_t> both = too_long;
  both.insert(both.end(), good.begin(), good.end());
  EXPECT_EQ(Feed(both).size(), 1u);
}

}  // namespace
