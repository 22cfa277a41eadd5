/*
 * Converts between pictures held as top-row-first byte arrays and complete 8-bit BMP files kept as
 * record data. MakeBmpHeader writes the headers and a grey-ramp palette; ToRecord puts that block
 * before the rows, written bottom row first with 4-byte row padding, and FromRecord checks a
 * stored header against the data length before flipping the rows back. The palette helpers read
 * colours from header_, which GrayImage can recolour for markers. Errors are raised through Fail,
 * except in LoadFromFile, which turns a Failure into its code.
 */
#include "brel/records/image_records.h"

#include <cstring>
#include <limits>

#include "brel/records/bmp_format.h"
#include "brel/records/failure.h"

namespace brel {
namespace {

// Upper bound for every file and pixel size; sizes are formed in int64 so the products cannot wrap
// before the comparison.
constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

// Little-endian, the byte order of every BMP field.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Only 8 bits passes; 1 and 4 bits get a code of their own, separate from other depths.
void CheckBits(int32_t bits) {
  if (bits == 1 || bits == 4) Fail(code::kBitsUnsupported14);
  if (bits != 8) Fail(code::kBitsNotSupported);
}

int64_t Sq(int64_t v) { return v * v; }

}  // namespace

MemBlock MakeBmpHeader(int32_t width, int32_t height, int32_t bits) {
  // bits is limited to 1..8 because the palette holds 2^bits entries.
  if (width < 0 || height < 0 || bits < 1 || bits > 8) Fail(code::kBadSize);
  const int64_t entries = int64_t{1} << bits;
  // For 8 bits, 256 four-byte entries after the 54 header bytes give offset 1078; a 3x2 picture
  // adds two rows of stride 4, so the file size written is 1086.
  const int64_t offset = bmp::kHeaderSize + 4 * entries;
  const int64_t image = bmp::Stride(width) * height;
  if (offset + image > kMax32) Fail(code::kBadSize);
  MemBlock h(offset);
  uint8_t* p = h.bytes();
  Put16(p, bmp::kSignature);
  Put32(p + bmp::kOffFileSize, static_cast<uint32_t>(offset + image));
  Put32(p + bmp::kOffPixelOffset, static_cast<uint32_t>(offset));
  Put32(p + bmp::kOffInfoSize, bmp::kInfoSize);
  Put32(p + bmp::kOffWidth, static_cast<uint32_t>(width));
  Put32(p + bmp::kOffHeight, static_cast<uint32_t>(height));
  Put16(p + bmp::kOffPlanes, 1);
  Put16(p + bmp::kOffBits, static_cast<uint16_t>(bits));
  Put32(p + bmp::kOffCompression, 0);
  Put32(p + bmp::kOffImageSize, static_cast<uint32_t>(image));
  Put32(p + bmp::kOffXPelsPerMetre, bmp::kPelsPerMetre);
  Put32(p + bmp::kOffYPelsPerMetre, bmp::kPelsPerMetre);
  // PaletteEntries limits this count to the entries actually stored.
  Put32(p + bmp::kOffColoursUsed, 256);
  Put32(p + bmp::kOffColoursImportant, 0);
  // Entries are stored blue, green, red, reserved; setting all three to i makes entry i the grey
  // of value i.
  for (int64_t i = 0; i < entries; ++i) {
    uint8_t* e = p + bmp::kHeaderSize + 4 * i;
    e[0] = e[1] = e[2] = static_cast<uint8_t>(i);
    e[3] = 0;
  }
  return h;
}

// ---- PixelImage ------------------------------------------------------------------

PixelImage::PixelImage() {
  // The default tag; B03Image overwrites it.
  tag_ = "bmp";
  data_ = MemBlock();
}

PixelImage::PixelImage(const PixelImage& other)
    : FingerprintObject(other),
      width_(other.width_),
      height_(other.height_),
      bits_(other.bits_),
      pixels_(other.pixels_),
      header_(other.header_) {}

void PixelImage::Build(int32_t width, int32_t height, int32_t bits) {
  // All checks come before any member changes, so a refused size leaves the picture as it was;
  // 70000x70000 is caught in int64 instead of wrapping.
  CheckBits(bits);
  if (width < 0 || height < 0 || int64_t{width} * height > kMax32) Fail(code::kBadSize);
  header_ = MakeBmpHeader(width, height, bits);
  // One byte per pixel with no row padding; padding exists only in the BMP form.
  pixels_ = MemBlock(int64_t{width} * height);
  width_ = width;
  height_ = height;
  bits_ = bits;
}

PixelImage& PixelImage::AssignImage(const PixelImage& other) {
  AssignBase(other);
  width_ = other.width_;
  height_ = other.height_;
  bits_ = other.bits_;
  header_ = other.header_;
  pixels_ = other.pixels_;
  return *this;
}

int PixelImage::ToRecord(FingerprintObject& target) {
  // Only at 8 bits does one byte map to one BMP pixel, so other depths are refused.
  if (bits_ != 8) Fail(code::kBadBits);
  const int64_t stride = bmp::Stride(width_);
  const int64_t size = int64_t{header_.length()} + stride * height_;
  if (size > kMax32) Fail(code::kBadSize);
  FingerprintObject plain("bmp", size);
  uint8_t* out = plain.data().bytes();
  // Zeroing the whole buffer first leaves the padding at the end of each row 0.
  if (size > 0) std::memset(out, 0, static_cast<size_t>(size));
  if (header_.length() > 0) std::memcpy(out, header_.bytes(), static_cast<size_t>(header_.length()));
  uint8_t* row = out + header_.length();
  // BMP stores the bottom row first: output row 0 takes picture row height-1, so rows
  // {1,2,3},{4,5,6} are written 4,5,6,0,1,2,3,0.
  for (int32_t y = height_ - 1; y >= 0; --y, row += stride) {
    if (width_ > 0) std::memcpy(row, pixels_.bytes() + static_cast<size_t>(y) * width_, static_cast<size_t>(width_));
  }
  // The target is filled from the "bmp" record and then given the picture's name.
  target.AssignBase(plain);
  target.set_name(name_);
  return 0;
}

void PixelImage::FromRecord(const FingerprintObject& plain) {
  const MemBlock& d = plain.data();
  const int64_t n = d.length();
  const uint8_t* p = d.bytes();
  // Everything the header claims is checked against the bytes there are.
  if (n < bmp::kHeaderSize || Get16(p) != bmp::kSignature) Fail(code::kBadBmp);
  const int64_t offset = Get32(p + bmp::kOffPixelOffset);
  // Read as signed 32-bit values, so a negative height fails the > 0 test below.
  const int64_t width = static_cast<int32_t>(Get32(p + bmp::kOffWidth));
  const int64_t height = static_cast<int32_t>(Get32(p + bmp::kOffHeight));
  const int32_t bits = Get16(p + bmp::kOffBits);
  const uint32_t compression = Get32(p + bmp::kOffCompression);
  const int64_t used = Get32(p + bmp::kOffColoursUsed);
  if (offset < bmp::kHeaderSize || offset > n || width <= 0 || height <= 0) Fail(code::kBadBmp);
  if (compression != 0) Fail(code::kCompressed);
  if (bits != 8) Fail(code::kBadBits);
  // Colours used of 0 means a full 256-entry palette; the palette must end at or before the pixel
  // offset.
  const int64_t palette = used == 0 ? 256 : used;
  if (palette > 256 || bmp::kHeaderSize + 4 * palette > offset) Fail(code::kBadBmp);
  const int64_t stride = bmp::Stride(width);
  // Width and height are below 2^31, so the int64 products cannot wrap; the last row must end
  // inside the data, so a file one byte short is refused.
  if (width * height > kMax32 || offset + stride * height > n) Fail(code::kBadBmp);

  MemBlock pixels(width * height);
  const uint8_t* src = p + offset;
  // The reverse of ToRecord: the first stored row becomes the last picture row, and src steps by
  // the padded stride while rows are copied at the unpadded width.
  for (int64_t y = height - 1; y >= 0; --y, src += stride) {
    std::memcpy(pixels.bytes() + y * width, src, static_cast<size_t>(width));
  }
  // Members change only after every check has passed, so a refused record leaves the object
  // untouched.
  tag_ = plain.tag();
  name_ = plain.name();
  // header_ keeps everything before the pixels (headers, palette and any gap), which the palette
  // helpers and a later ToRecord reuse.
  header_ = MemBlock(p, offset);
  pixels_ = std::move(pixels);
  width_ = static_cast<int32_t>(width);
  height_ = static_cast<int32_t>(height);
  bits_ = bits;
}

int PixelImage::LoadFromFile(const std::string& base_path, RecordCipher* cipher) {
  try {
    FingerprintObject plain(base_path, tag_, cipher);
    // FromRecord replaces tag_ with the record's tag, so the object's own tag is saved and put
    // back; a B03Image stays "b03".
    const std::string tag = tag_;
    FromRecord(plain);
    tag_ = tag;
  } catch (const Failure& f) {
    return f.code;
  }
  return 0;
}

std::unique_ptr<FingerprintObject> PixelImage::Clone() { return std::make_unique<PixelImage>(*this); }

void PixelImage::RowsAligned(MemBlock& out, int align) const {
  // The width is rounded up to a multiple of align: 3 becomes 4 for both align 2 and 4, so a 3x2
  // picture gives 8 bytes. Rows stay top row first.
  const int64_t padded = (int64_t{width_} + align - 1) / align * align;
  out = MemBlock(padded * height_);
  for (int32_t y = 0; y < height_; ++y) {
    std::memcpy(out.bytes() + y * padded, pixels_.bytes() + static_cast<size_t>(y) * width_,
                static_cast<size_t>(width_));
  }
}

void PixelImage::GetRowsAligned2(MemBlock& out) const { RowsAligned(out, 2); }
void PixelImage::GetRowsAligned4(MemBlock& out) const { RowsAligned(out, 4); }

int PixelImage::PaletteEntries() const {
  // A header too short to hold the colours-used field has no palette.
  if (header_.length() < bmp::kHeaderSize) return 0;
  const uint8_t* p = header_.bytes();
  int64_t entries = Get32(p + bmp::kOffColoursUsed);
  if (entries == 0) entries = bits_ >= 1 && bits_ <= 8 ? int64_t{1} << bits_ : 0;
  // Entries past the stored bytes are not counted, whatever the header claims.
  const int64_t stored = (header_.length() - bmp::kHeaderSize) / 4;
  return static_cast<int>(entries < stored ? entries : stored);
}

int PixelImage::NearestPaletteIndex(uint32_t colour) const {
  const int entries = PaletteEntries();
  // Colours are 0x00BBGGRR while entries are stored blue, green, red, so e[2] is compared with r.
  const int r = colour & 0xff, g = (colour >> 8) & 0xff, b = (colour >> 16) & 0xff;
  int best = 0;
  int64_t best_d = -1;
  for (int i = 0; i < entries; ++i) {
    const uint8_t* e = header_.bytes() + bmp::kHeaderSize + 4 * i;
    const int64_t d = Sq(e[2] - r) + Sq(e[1] - g) + Sq(e[0] - b);
    // best_d starts at -1 so the first entry is taken; strict < then keeps the lowest index on
    // ties, and an empty palette returns 0. Example: 0x00101112 has r 18, g 17, b 16; grey 17 lies
    // at squared distance 2, greys 16 and 18 at 5.
    if (best_d < 0 || d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

uint32_t PixelImage::PaletteColour(int index) const {
  const int entries = PaletteEntries();
  if (entries == 0) return 0;
  // Out-of-range indexes are clamped to the first or last entry: -5 reads entry 0, 300 entry 255.
  if (index < 0) index = 0;
  if (index > entries - 1) index = entries - 1;
  const uint8_t* e = header_.bytes() + bmp::kHeaderSize + 4 * index;
  // Rebuilds 0x00BBGGRR from the stored blue, green, red bytes.
  return e[0] * 65536u + e[1] * 256u + e[2];
}

// ---- GrayImage -----------------------------------------------------------------------

GrayImage::GrayImage(int32_t width, int32_t height, int32_t bits, int fill) {
  Build(width, height, bits);
  // Only the low byte of fill is used; a negative fill leaves the block as MemBlock made it.
  if (fill >= 0 && pixels_.length() > 0) std::memset(pixels_.bytes(), fill & 0xff, static_cast<size_t>(pixels_.length()));
}

GrayImage::GrayImage(int32_t width, int32_t height, int32_t bits, const MemBlock& pixels) {
  // Bits are checked before the size, so an unsupported depth is reported even when the length is
  // also wrong.
  CheckBits(bits);
  if (width < 0 || height < 0 || int64_t{width} * height != pixels.length()) Fail(code::kBadSize);
  Build(width, height, bits);
  // Build makes a block of the right size, then the given pixels replace it.
  pixels_ = pixels;
}

GrayImage::GrayImage(const std::string& file, const std::string& tag) {
  // No cipher is used, and failures propagate as Failure, unlike LoadFromFile; the tag comes from
  // the record.
  FingerprintObject plain(file, tag, nullptr);
  FromRecord(plain);
}

std::unique_ptr<FingerprintObject> GrayImage::Clone() { return std::make_unique<GrayImage>(*this); }

void GrayImage::SetMarkerColours(uint32_t a, uint32_t b) {
  // Pixel values are confined to 1..254, so with a 256-entry palette no pixel shows the first or
  // last entry, leaving those two for the marker colours.
  for (int32_t i = 0; i < pixels_.length(); ++i) {
    uint8_t& v = pixels_.bytes()[i];
    if (v == 0) v = 1;
    if (v > 254) v = 254;
  }
  const int entries = PaletteEntries();
  if (entries == 0) return;
  // Writes a 0x00BBGGRR colour in the stored blue, green, red byte order.
  auto set = [this](int index, uint32_t colour) {
    uint8_t* e = header_.bytes() + bmp::kHeaderSize + 4 * index;
    e[2] = static_cast<uint8_t>(colour);
    e[1] = static_cast<uint8_t>(colour >> 8);
    e[0] = static_cast<uint8_t>(colour >> 16);
  };
  set(0, a);
  set(entries - 1, b);
}

int GrayImage::UnlabelledNeighbours(int x, int y, std::vector<int32_t>& out) const {
  // Right, left, below, above, then below-right, above-right, below-left, above-left, with y
  // growing downwards; out follows this order.
  static constexpr int kDx[8] = {1, -1, 0, 0, 1, 1, -1, -1};
  static constexpr int kDy[8] = {0, 0, 1, -1, 1, -1, 1, -1};
  out.clear();
  for (int k = 0; k < 8; ++k) {
    const int nx = x + kDx[k], ny = y + kDy[k];
    if (nx < 0 || ny < 0 || nx >= width_ || ny >= height_) continue;
    // Values 0 and 1 count as unlabelled; neighbours outside the picture are skipped, so a corner
    // has at most 3.
    if (at(nx, ny) < 2) out.push_back(ny * width_ + nx);
  }
  return static_cast<int>(out.size());
}

// ---- BmpImage, B03Image ----------------------------------------------------------------

std::unique_ptr<FingerprintObject> BmpImage::Clone() { return std::make_unique<BmpImage>(*this); }

B03Image::B03Image(const PixelImage& other) {
  AssignImage(other);
  // Set after AssignImage so the copy carries "b03" whatever tag AssignImage leaves.
  tag_ = "b03";
}

std::unique_ptr<FingerprintObject> B03Image::Clone() { return std::make_unique<B03Image>(*this); }

std::vector<uint8_t*> MakeRowPointers(PixelImage* image) {
  std::vector<uint8_t*> rows;
  // The pointers address the picture's current pixel block and are valid only while that block is
  // kept.
  if (!image || !image->pixels()) return rows;
  rows.resize(static_cast<size_t>(image->height()));
  // Row r starts r x width bytes in, so row 2 of a 3-wide picture is pixels()+6.
  for (int32_t r = 0; r < image->height(); ++r) rows[r] = image->pixels() + static_cast<size_t>(r) * image->width();
  return rows;
}

}  // namespace brel
