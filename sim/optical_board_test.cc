// The optical board simulator on its own: request parsing, chunk numbering,
// the control commands kzv-sim hands it.
#include "sim/optical_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/sim_site.h"

namespace kzv::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// A host request, stuffed; `crc_error` spoils the CRC.
Bytes Request(uint8_t cmd, uint8_t param, const Bytes& data, bool crc_error = false) {
  // Frame before stuffing: 0x02, 0x05, command, parameter, data, eight zero bytes, then the CRC
  // high byte first. The CRC covers everything but the leading byte.
  Bytes f = {0x02, 0x05, cmd, param};
  f.insert(f.end(), data.begin(), data.end());
  f.insert(f.end(), 8, 0);
  uint16_t crc = OpticalBoardFirmware::Crc(f.data() + 1, f.size() - 1);
  if (crc_error) crc ^= 0x8000;
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  Bytes out;
  // Only the end byte 0x03 and the escape 0x10 are stuffed, as 0x10 followed by the byte XOR 0x80.
  // The CRC bytes follow the same rule, so 0x10 becomes 0x10 0x90.
  for (uint8_t b : f) {
    if (b == 0x03 || b == 0x10) {
      out.push_back(0x10);
      out.push_back(b ^ 0x80);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(0x03);
  return out;
}

// Reply frames unstuffed: {status, code, chunk, data...}.
std::vector<Bytes> Replies(OpticalBoardFirmware& fw) {
  std::vector<Bytes> out;
  for (const auto& o : fw.TakeOutput()) {
    Bytes f;
    // An escape takes the next byte XOR 0x80, so 0x10 0x83 yields 0x03.
    for (size_t i = 0; i < o.bytes.size(); ++i) f.push_back(o.bytes[i] == 0x10 ? o.bytes[++i] ^ 0x80 : o.bytes[i]);
    // A reply ends with CRC high, CRC low and the end byte. Its CRC covers everything between the
    // first byte and the CRC.
    EXPECT_EQ(OpticalBoardFirmware::Crc(f.data() + 1, f.size() - 4), (f[f.size() - 3] << 8) | f[f.size() - 2]);
    // Drops the first byte and the last eleven (eight bytes before the CRC, the CRC and the end
    // byte), leaving status, code, chunk and data.
    out.push_back(Bytes(f.begin() + 1, f.end() - 11));
  }
  return out;
}

TEST(OpticalBoardFirmwareTest, ParsesStuffedRequestsAndIgnoresBadOnes) {
  OpticalBoardFirmware fw;
  // The twelve data bytes are read as six big-endian values, with {0, 0x10} giving 16. The 0x10
  // also exercises stuffing inside the data.
  Bytes r = Request(0x47, 0, {0, 3, 0, 0x10, 0, 0, 0, 0, 0, 5, 0, 3});
  fw.Receive(r.data(), r.size(), 0);
  EXPECT_EQ(fw.sys_params(), (std::array<int16_t, 6>{3, 16, 0, 0, 5, 3}));
  auto replies = Replies(fw);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (Bytes{0, 0x65, 0}));

  Bytes bad = Request(0x46, 0, {}, true);
  fw.Receive(bad.data(), bad.size(), 0);
  EXPECT_TRUE(Replies(fw).empty());
  EXPECT_EQ(fw.bad_requests(), 1);

  // Noise before a frame and a frame split over two writes.
  Bytes v = Request(0x46, 0, {});
  // A stray end byte and a lone escape come before the frame, and the frame is split after five
  // bytes. Exactly one reply is still expected.
  Bytes noisy = {0x55, 0x03, 0x10};
  noisy.insert(noisy.end(), v.begin(), v.begin() + 5);
  fw.Receive(noisy.data(), noisy.size(), 0);
  fw.Receive(v.data() + 5, v.size() - 5, 0);
  replies = Replies(fw);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(std::string(replies[0].begin() + 3, replies[0].end()), "V2.10");
}

TEST(OpticalBoardFirmwareTest, ChunkNumbersWrapFrom255To2) {
  OpticalBoardFirmware fw;
  // With the 18432-byte binary image, 18432 / 64 gives 288 chunks.
  fw.SetChunkSize(64);  // 288 chunks
  Bytes r = Request(0x44, 0, {});
  fw.Receive(r.data(), r.size(), 0);
  std::vector<uint8_t> numbers;
  for (int guard = 0; guard < 400; ++guard) {
    auto replies = Replies(fw);
    ASSERT_EQ(replies.size(), 1u);
    const uint8_t chunk = replies[0][2];
    numbers.push_back(chunk);
    // Each chunk is acknowledged with the same command and the chunk number as parameter. The
    // guard ends the loop if a final chunk never comes.
    Bytes ack = Request(0x44, chunk, {});
    fw.Receive(ack.data(), ack.size(), 0);
    if (chunk == 0) break;
  }
  ASSERT_EQ(numbers.size(), 288u);
  EXPECT_EQ(numbers[254], 255);
  EXPECT_EQ(numbers[255], 2);
  EXPECT_EQ(numbers.back(), 0);
  EXPECT_TRUE(Replies(fw).empty()) << "the final acknowledge gets no answer";
}

TEST(OpticalBoardFirmwareTest, TemplatesFollowTheIdentity) {
  EXPECT_EQ(OpticalBoardFirmware::TemplateFor("anna"), OpticalBoardFirmware::TemplateFor("anna"));
  EXPECT_NE(OpticalBoardFirmware::TemplateFor("anna"), OpticalBoardFirmware::TemplateFor("bernd"));
  EXPECT_EQ(OpticalBoardFirmware::TemplateFor("anna").size(), 1202u);
  // The identity's key (bytes 4 to 11), as the templates hosts stored have it.
  const std::vector<uint8_t> t = OpticalBoardFirmware::TemplateFor("meier-1");
  // Fixes these key bytes, so any change to how a template is derived fails here instead of
  // breaking templates that hosts already hold.
  EXPECT_EQ(std::vector<uint8_t>(t.begin() + 4, t.begin() + 12),
            (std::vector<uint8_t>{0xf1, 0xdc, 0x56, 0xfa, 0xbf, 0x68, 0x3d, 0xb9}));
}

TEST(OpticalBoardDeviceTest, ControlCommandsOfKzvSim) {
  DeviceSlot slot{kSlotOpticalBoard, 4, 0};
  SiteConfig site;
  auto device = MakeOpticalBoardDevice(slot, site);
  ASSERT_NE(device, nullptr);
  // Finds a verb in the device's command table, as kzv-sim would. An unknown verb gives an error.
  auto run = [&](const std::string& verb, const CommandArgs& args) {
    for (const auto& c : device->Commands()) {
      if (c.verb == verb) return c.run(args);
    }
    return ControlReply::Error("no such verb");
  };
  EXPECT_TRUE(run("finger", {"anna"}).ok);
  EXPECT_NE(device->Status().find("finger anna"), std::string::npos) << device->Status();
  EXPECT_TRUE(run("finger", {"dirty"}).ok);
  EXPECT_NE(device->Status().find("platen dirty"), std::string::npos);
  EXPECT_TRUE(run("lift", {"off"}).ok);
  EXPECT_TRUE(run("board-fault", {"drop_chunk", "3"}).ok);
  // An unknown fault name and an unknown lift setting are both refused.
  EXPECT_FALSE(run("board-fault", {"meltdown"}).ok);
  EXPECT_FALSE(run("lift", {"sideways"}).ok);
  ASSERT_TRUE(device->Start());
  const auto ports = device->Ports();
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].com, 4);
  device->Stop();
}

}  // namespace
}  // namespace kzv::sim
