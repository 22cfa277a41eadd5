// The sensor device's image arithmetic against a scripted channel: raw
// counts with line-end marks, mark checks, byte order and parameters.
#include "brel/device/sensor_device.h"

#include <gtest/gtest.h>

#include <deque>

#include "brel/device/sensor_channel_format.h"

namespace brel {
namespace {

namespace sc = sensor_channel;

// Answers the parallel driver's requests; reads deliver `stream` in order.
struct ScriptedChannel : DeviceChannel {
  // Bytes the reads hand out in order; sent indexes the next one.
  std::vector<std::uint8_t> stream;
  std::size_t sent = 0;
  // The count of each parallel read request, so a test sees the raw sizes the device asked for.
  std::vector<std::uint32_t> read_counts;
  // Returned in the third byte of the status reply; 0x20 is the image-valid bit.
  std::uint16_t status_register = 0x20;

  bool Control(std::uint32_t code, std::span<const std::uint8_t>, std::vector<std::uint8_t>& out) override {
    // Any other control gets two zero bytes; set-up 4 and the status request get the fixed longer
    // replies below.
    out.assign(2, 0);
    if (code == sc::kParSetup4) out = {0, 0, 0, 0, 1, 0, 0, 0};
    if (code == sc::kParReadStatus) out = {0, 0, static_cast<std::uint8_t>(status_register), 0};
    return true;
  }
  // Plain reads fail, because the parallel driver reads through Control with kParRead.
  bool Read(std::uint32_t, std::vector<std::uint8_t>&) override { return false; }
};

// The parallel read request goes through Control; wrap to serve bytes.
struct ParChannel : ScriptedChannel {
  bool Control(std::uint32_t code, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) override {
    if (code != sc::kParRead) return ScriptedChannel::Control(code, in, out);
    // The count is the second little-endian u32 of the read's (0, count) input. The top byte is
    // widened first so that shifting it by 24 stays unsigned.
    const std::uint32_t count = in[4] | in[5] << 8 | in[6] << 16 | static_cast<std::uint32_t>(in[7]) << 24;
    read_counts.push_back(count);
    // A zero (status, value) header comes first, then up to count stream bytes; an exhausted
    // stream gives a shorter reply.
    out.assign(8, 0);
    for (std::uint32_t i = 0; i < count && sent < stream.size(); ++i) out.push_back(stream[sent++]);
    return true;
  }
};

struct Rig {
  ParChannel* channel = nullptr;
  SensorDevice device;
  // The opener runs at Open. It gives the transport a fresh ParChannel with a copy of the stream
  // and keeps a raw pointer to it for the assertions.
  Rig(int w, int h, std::vector<std::uint8_t> stream)
      : device(w, h, 8, [this, s = std::move(stream)](const std::string&) {
          auto c = std::make_unique<ParChannel>();
          c->stream = s;
          channel = c.get();
          return c;
        }) {}
};

// With width 4 and height 2 there are eight pixels and two marks, all fetched by one 10-byte read.
TEST(SensorDeviceTest, LineMarksAddOneRawBytePerLineAndAreChecked) {
  // 4 x 2: pixels 1..4, mark, pixels 5..8, mark.
  struct Case {
    std::uint8_t first_mark;
    int check;
    int result;
  };
  // A zero mark passes; a nonzero first mark fails only while its check is on.
  for (const Case c : {Case{0, 1, 0}, Case{5, 1, kSensorBadLineMark}, Case{5, 0, 0}}) {
    Rig rig(4, 2, {1, 2, 3, 4, c.first_mark, 5, 6, 7, 8, 0});
    ASSERT_EQ(rig.device.Open("LPT1"), 0);
    SensorParameters p;
    ASSERT_EQ(rig.device.AccessParameters(p, "r"), 0);
    p.check_line_end_marks = c.check;
    ASSERT_EQ(rig.device.AccessParameters(p, "W"), 0);
    std::vector<std::uint8_t> image(8);
    std::int32_t count = -1;
    EXPECT_EQ(rig.device.ReadImage(image, 0, count), c.result);
    EXPECT_EQ(rig.channel->read_counts, std::vector<std::uint32_t>{10});
    if (c.result == 0) {
      EXPECT_EQ(count, 8);
      EXPECT_EQ(image, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
      EXPECT_TRUE(rig.device.image_ready());
    } else {
      EXPECT_EQ(count, 0);
    }
  }
}

// The first 3 pixels need 3 raw bytes. The next 3 cross the end of line one and add its mark (4),
// and the last 2 end line two and bring its mark (3).
TEST(SensorDeviceTest, PiecesCountTheLineEndsTheyCross) {
  Rig rig(4, 2, {1, 2, 3, 4, 0, 5, 6, 7, 8, 0});
  ASSERT_EQ(rig.device.Open("lpt1:"), 0);
  std::vector<std::uint8_t> image(8);
  std::int32_t count = 0;
  ASSERT_EQ(rig.device.ReadImage(std::span(image).first(3), 3, count), 0);
  ASSERT_EQ(rig.device.ReadImage(std::span(image).subspan(3), 3, count), 0);  // crosses the first line end
  ASSERT_EQ(rig.device.ReadImage(std::span(image).subspan(6), 0, count), 0);  // the rest and the last mark
  EXPECT_EQ(rig.channel->read_counts, (std::vector<std::uint32_t>{3, 4, 3}));
  EXPECT_EQ(image, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// arrival_order 0 with the whole image in one piece reverses it completely.
TEST(SensorDeviceTest, ArrivalOrderZeroFillsFromTheEnd) {
  Rig rig(4, 2, {1, 2, 3, 4, 0, 5, 6, 7, 8, 0});
  ASSERT_EQ(rig.device.Open("LPT2"), 0);
  SensorParameters p{4, 2, 8, 0, 1, 1, 1, 0};
  ASSERT_EQ(rig.device.AccessParameters(p, "w"), 0);
  std::vector<std::uint8_t> image(8);
  std::int32_t count = 0;
  ASSERT_EQ(rig.device.ReadImage(image, 0, count), 0);
  EXPECT_EQ(image, (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
}

TEST(SensorDeviceTest, EndStatusDecidesImageReady) {
  Rig rig(4, 2, {1, 2, 3, 4, 0, 5, 6, 7, 8, 0});
  ASSERT_EQ(rig.device.Open("LPT1"), 0);
  // Status 0 lacks the image-valid bit, so the check at the frame's end fails.
  rig.channel->status_register = 0;
  std::vector<std::uint8_t> image(8);
  std::int32_t count = 0;
  EXPECT_EQ(rig.device.ReadImage(image, 0, count), kSensorImageInvalid);
  EXPECT_FALSE(rig.device.image_ready());
}

TEST(SensorDeviceTest, ParametersAndClosedDevice) {
  Rig rig(224, 288, {});
  SensorParameters p;
  // A closed device rejects each call with its own code, and ReadImage still clears out_count.
  EXPECT_EQ(rig.device.AccessParameters(p, "r"), kSensorNotOpen);
  EXPECT_EQ(rig.device.AccessParameters(p, "x"), kSensorUnknownAccessMode);
  EXPECT_EQ(rig.device.SetMode0(), kSensorMode0Closed);
  EXPECT_EQ(rig.device.SetMode2(), kSensorMode2Closed);
  EXPECT_EQ(rig.device.SetMode3(), kSensorMode3Closed);
  EXPECT_EQ(rig.device.Close(), kSensorNotOpen);
  std::int32_t count = 7;
  std::vector<std::uint8_t> image(8);
  EXPECT_EQ(rig.device.ReadImage(image, 0, count), kSensorNotOpen);
  EXPECT_EQ(count, 0);
  // Port names match in any case, and LPT3 is not one of them.
  EXPECT_EQ(rig.device.Open("LPT3"), kSensorUnknownPort);
  ASSERT_EQ(rig.device.Open("Lpt1"), 0);
  EXPECT_EQ(rig.device.Open("LPT1"), kSensorAlreadyOpen);
  ASSERT_EQ(rig.device.AccessParameters(p, "R"), 0);
  EXPECT_EQ(p.width, 224);
  EXPECT_EQ(p.line_end_marks, 1);
  // check_line_end_marks set with line_end_marks 0 breaks the write's rule at the sixth field.
  SensorParameters bad{100, 50, 8, 0, 0, 1, 0, 1};
  EXPECT_EQ(rig.device.AccessParameters(bad, "w"), kSensorMarksCheckWithoutMarks);
  ASSERT_EQ(rig.device.AccessParameters(p, "r"), 0);
  EXPECT_EQ(p.width, 100);  // the first five were taken
  EXPECT_EQ(p.line_end_marks, 0);
  EXPECT_EQ(p.check_end_status, 1);  // the rest were not
  EXPECT_EQ(p.reset_before_capture, 0);
  EXPECT_EQ(rig.device.Close(), 0);
}

}  // namespace
}  // namespace brel
