// BMP record data: a picture is read or refused with a code; one that is
// read writes a BMP that reads back to the same pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "brel/records/failure.h"
#include "brel/records/image_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brel::FingerprintObject plain("bmp", 0);
  plain.set_name("1");
  plain.set_data(brel::MemBlock(data, static_cast<int64_t>(size)));
  brel::GrayImage image;
  try {
    image.FromRecord(plain);
  } catch (const brel::Failure& f) {
    if (f.code != brel::code::kBadBmp && f.code != brel::code::kCompressed && f.code != brel::code::kBadBits) {
      std::abort();
    }
    return 0;
  }
  brel::FingerprintObject written;
  if (image.ToRecord(written) != 0) std::abort();
  brel::GrayImage back;
  back.FromRecord(written);
  if (!(back.pixel_block() == image.pixel_block()) || back.width() != image.width()) std::abort();
  image.PaletteColour(static_cast<int>(size) - 128);
  image.NearestPaletteIndex(static_cast<uint32_t>(size * 2654435761u));
  image.SetMarkerColours(0xff, 0xff00);
  return 0;
}
