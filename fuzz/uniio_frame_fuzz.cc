// The UniIO frame receiver and the reply parser on arbitrary line bytes: no
// frame longer than 99 bytes comes out, every frame that comes out encodes
// back to a frame the receiver takes, and a refused reply changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kzv/devices/bus/uniio_frame.h"

using namespace kzv::uniio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FrameReader reader([](unsigned address, const uint8_t* frame, size_t length) {
    if (length > kMaxData) std::abort();
    ReplyFields fields{};
    fields.status = 0x5A;
    const ReplyFields before = fields;
    if (!ParseReply(frame, length, &fields) && std::memcmp(&fields, &before, sizeof fields) != 0) std::abort();
    if (address <= kMaxAddress && CheckData(address, {frame, length}) == FrameRefusal::kOk) {
      const std::vector<uint8_t> again = EncodeFrame(address, {frame, length});
      size_t taken = 0;
      FrameReader check([&](unsigned, const uint8_t*, size_t n) { taken = n; });
      check.Feed(again.data(), again.size());
      if (taken != length) std::abort();
    }
  });
  reader.Feed(data, size);
  return 0;
}
