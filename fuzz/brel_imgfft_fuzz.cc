// Hand-filled image headers into imgRealFft2D: whatever the header claims
// (sizes, steps, regions, channels, depths), the transform reads and writes
// only inside the pixel blocks that really exist, and a refusal returns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brel/imaging/imaging.h"

namespace {

// Input reader: past the end it yields 0, so a short input still fills every field.
struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Next() { return at < size ? data[at++] : 0; }
  int16_t Next16() { return static_cast<int16_t>(Next() | (Next() << 8)); }
};

// There are eight entries for the % 8 pick below, so each one can be chosen, the last plain value
// too.
constexpr uint32_t kDepths[] = {brel::kImgDepth1u,  brel::kImgDepth8u,  brel::kImgDepth16u,
                                brel::kImgDepth32f, brel::kImgDepth8s,  brel::kImgDepth16s,
                                brel::kImgDepth32s, 12};

struct Side {
  brel::ImgHeader header{};
  brel::ImgRegion region{};
  std::vector<unsigned char> pixels;

  // The header's claims and the real buffer are chosen apart. Width and height go up to 69, the
  // row step is any 16-bit value and the pixel block holds 0 to 39999 bytes, so headers that
  // promise more than exists are reached.
  explicit Side(Bytes& in) {
    brel::ImgHeader& h = header;
    h.headerSize = brel::kImgHeaderSize;
    h.channelCount = in.Next() % 5;
    h.alphaChannel = (in.Next() & 1) ? h.channelCount : 0;
    h.depth = kDepths[in.Next() % 8];
    h.dataOrder = in.Next() % 3;
    h.dataOrigin = 0;
    h.dataAlignment = (in.Next() & 1) ? 8 : 4;
    h.width = in.Next() % 70;
    h.height = in.Next() % 70;
    h.rowStep = in.Next16();
    // The value is cast to unsigned first, so a negative value still gives a size in range.
    const size_t bytes = static_cast<uint16_t>(in.Next16()) % 40000;
    pixels.assign(bytes, 0x5A);
    h.pixelBytes = static_cast<int32_t>(bytes);
    h.pixelData = bytes > 0 ? pixels.data() : nullptr;
    if (in.Next() & 1) {
      region = {in.Next() % 6, static_cast<int8_t>(in.Next()), static_cast<int8_t>(in.Next()),
                in.Next() % 80, in.Next() % 80};
      // The header points into this Side's own members, so a Side must stay where it was built
      // while the transform runs.
      h.region = &region;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in{data, size};
  const int flags = in.Next();
  Side src(in);
  Side dst(in);
  // The status is cleared first, so a status left by an earlier input does not start this one.
  brel::imgSetErrorStatus(0);
  brel::imgRealFft2D(&src.header, &dst.header, flags & 0x7F);  // 0x80 only frees
  brel::imgRealFft2D(nullptr, nullptr, brel::kFftFreeMemory);
  return 0;
}
