// The BMP layout of picture records: 8 bits per pixel, a grey palette of
// 256 entries, rows bottom-up and padded to 4 bytes, little-endian fields.
#ifndef BREL_RECORDS_BMP_FORMAT_H_
#define BREL_RECORDS_BMP_FORMAT_H_

#include <cstdint>

namespace brel::bmp {

inline constexpr uint16_t kSignature = 19778;  // "BM"
inline constexpr int kHeaderSize = 54;         // file header + information header
inline constexpr int kInfoSize = 40;
inline constexpr int kOffFileSize = 2;
inline constexpr int kOffPixelOffset = 10;
inline constexpr int kOffInfoSize = 14;
inline constexpr int kOffWidth = 18;
inline constexpr int kOffHeight = 22;
inline constexpr int kOffPlanes = 26;
inline constexpr int kOffBits = 28;
inline constexpr int kOffCompression = 30;
inline constexpr int kOffImageSize = 34;
inline constexpr int kOffXPelsPerMetre = 38;
inline constexpr int kOffYPelsPerMetre = 42;
inline constexpr int kOffColoursUsed = 46;
inline constexpr int kOffColoursImportant = 50;
inline constexpr int32_t kPelsPerMetre = 10000;

inline int64_t Stride(int64_t width) { return (width + 3) / 4 * 4; }

}  // namespace brel::bmp

#endif  // BREL_RECORDS_BMP_FORMAT_H_
