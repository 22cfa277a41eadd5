/*
 * Reads a bitmap file image into one byte vector, either whole from a path or buffer (Read,
 * ReadBytes) or piece by piece from a stream (Load). Attach then checks the info header, colour
 * table and image size against the bytes actually held. Attach is the single gate: it records the
 * offsets, dimensions and palette that ToArgb and Store later index into data_ with, and sets
 * attached_ only when every check has passed. ToArgb turns the stored rows, run-length or not,
 * into top-row-first ARGB pixels; Store writes a new file header in front of the kept header,
 * table and image. Free resets everything and runs first in each loader.
 */
#include "kzv/ui/dib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <istream>
#include <ostream>

#include "kzv/ui/dib_format.h"

using namespace kzv::dib;

namespace {

// Run-length pictures may describe many pixels in few bytes; this many
// decoded bytes per stored byte is as far as a file is believed.
constexpr uint64_t kRleExpansion = 64;

// Rows are padded to whole 32-bit words. For example, width 10 at 24 bits is 240 bits, (240 + 31)
// / 32 = 8 words, so 32 bytes per row. The 64-bit product keeps a huge width from wrapping.
uint64_t Stride(int32_t width, int bits) { return ((static_cast<uint64_t>(width) * bits + 31) / 32) * 4; }

// Reads to end of file, appending to whatever `out` already holds.
bool ReadAll(int fd, std::vector<uint8_t>* out) {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      // A read cut short by a signal is retried; any other error fails the whole read.
      if (errno == EINTR) continue;
      return false;
    }
    out->insert(out->end(), buffer, buffer + n);
  }
}

// Reads exactly n bytes in pieces, so a stated length never allocates more
// than the stream really holds.
bool ReadExactly(std::istream& in, uint64_t n, std::vector<uint8_t>* out) {
  while (n > 0) {
    // Each piece is at most 64 KiB, so a stream that ends early fails after one piece, not after
    // one huge allocation.
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(n, 65536));
    const size_t at = out->size();
    out->resize(at + piece);
    in.read(reinterpret_cast<char*>(out->data() + at), static_cast<std::streamsize>(piece));
    // A short piece leaves `out` grown by the full piece; callers throw on false, so the partial
    // bytes are never used.
    if (static_cast<size_t>(in.gcount()) != piece) return false;
    n -= piece;
  }
  return true;
}

// Shift and width of a colour mask, to scale its field to eight bits.
struct MaskField {
  uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit MaskField(uint32_t m) : mask(m) {
    // A zero mask keeps bits 0, so Of yields 0 for that colour.
    if (m == 0) return;
    while (((m >> shift) & 1u) == 0) ++shift;
    while (shift + bits < 32 && ((m >> (shift + bits)) & 1u) != 0) ++bits;
  }
  uint8_t Of(uint32_t pixel) const {
    if (bits == 0) return 0;
    const uint32_t v = (pixel & mask) >> shift;
    const uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    // Scales with rounding to 0..255. For mask 0x03E0 (shift 5, bits 5, max 31), a field of 16
    // gives (16*255 + 15) / 31 = 132, and 31 gives 255.
    return static_cast<uint8_t>((static_cast<uint64_t>(v) * 255 + max / 2) / max);
  }
};

// Why a header's bit count and compression do not go together; empty when
// they do.
std::string FormatProblem(int bits, uint32_t compression, int32_t height) {
  switch (bits) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return "bit count";
  }
  const bool rle = compression == kRle8 || compression == kRle4;
  // Each run-length form fits one bit count, and bit fields need 16 or 32 bits; any value above
  // kBitFields is refused outright.
  if (compression == kRle8 && bits != 8) return "compression";
  if (compression == kRle4 && bits != 4) return "compression";
  if (compression == kBitFields && bits != 16 && bits != 32) return "compression";
  if (compression > kBitFields) return "compression";
  if (rle && height < 0) return "compression";  // run-length pictures are stored bottom up
  return {};
}

// Why the stored image does not hold the `needed` bytes; empty when it does.
// A size of 0 becomes what the file has (run-length) or what is needed.
std::string ImageSizeProblem(uint64_t needed, uint64_t available, bool rle, uint64_t* image_size) {
  // Non-RLE data must cover every row, but RLE data has no fixed size. It may not be empty,
  // though, and it may not claim more than kRleExpansion output bytes per stored byte. With 1000
  // bytes available and 100000 needed, 1000 * 64 = 64000 is too little, so the file is refused.
  if (*image_size == 0) *image_size = rle ? available : needed;
  if (*image_size > available) return "image size";
  if (!rle && *image_size < needed) return "image size";
  if (rle && (*image_size == 0 || needed > *image_size * kRleExpansion)) return "image size";
  // image_size_ is 32 bits, and this keeps the decoded size within the same range.
  if (needed > UINT32_MAX) return "image size";
  return {};
}

// Where a run-length picture is being written; pixels off the picture are
// dropped.
struct RleCursor {
  std::vector<uint8_t>* indices;
  uint64_t w;
  uint64_t h;
  uint64_t x = 0;
  uint64_t y = 0;
  void Put(uint8_t index) {
    // The bounds test lets runs and moves overshoot without writing past the indices vector, since
    // x and y are 64-bit and only ever grow.
    if (x < w && y < h) (*indices)[y * w + x] = index;
    ++x;
  }
};

// Even positions take the high nibble and odd positions the low one, matching the order of 4-bit
// pixels in a byte.
uint8_t Nibble(uint8_t byte, unsigned i) { return static_cast<uint8_t>((i % 2 == 0) ? byte >> 4 : byte & 0x0F); }

// An escape (a run of count 0): end of line, end of picture, a move, or a
// literal run padded to a 16-bit boundary. False: the picture ends here.
bool RleEscape(uint8_t value, bool four, const uint8_t** p, const uint8_t* end, RleCursor* at) {
  switch (value) {
    case 0:  // end of line
      at->x = 0;
      ++at->y;
      return true;
    case 1:  // end of picture
      return false;
    case 2:  // move right and up
      // A move needs its two offset bytes; without them decoding stops, leaving what was already
      // drawn.
      if (*p + 2 > end) return false;
      at->x += (*p)[0];
      at->y += (*p)[1];
      *p += 2;
      return true;
    default: {
      const unsigned n = value;
      // A literal of n pixels takes n bytes, or (n + 1) / 2 for 4-bit pixels, padded to an even
      // count. For example, five 4-bit pixels take 3 bytes, padded to 4.
      const size_t bytes = four ? (n + 1) / 2 : n;
      const size_t padded = (bytes + 1) & ~static_cast<size_t>(1);
      if (static_cast<size_t>(end - *p) < padded) return false;
      const uint8_t* q = *p;
      for (unsigned i = 0; i < n; ++i) at->Put(four ? Nibble(q[i / 2], i) : q[i]);
      *p += padded;
      return true;
    }
  }
}

}  // namespace

bool CDib::Read(const std::string& path, bool share) {
  (void)share;  // the file is only read, so others may always read it too
  Free();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // A missing file, a non-regular file, a zero-length file or a failed read all end as "empty"
  // with data_ cleared. A file that reads but fails the checks ends as "invalid".
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || !ReadAll(fd, &data_) ||
      data_.empty()) {
    if (fd >= 0) ::close(fd);
    data_.clear();
    Message(kEmptyFileText);
    return false;
  }
  ::close(fd);
  // The size check comes before Get16 so the type is never read past a one-byte buffer.
  if (data_.size() < 2 || Get16(data_.data() + kOffType) != kFileType || !Attach(kFileHeaderBytes).empty()) {
    Free();
    Message(kInvalidFileText);
    return false;
  }
  return true;
}

bool CDib::ReadBytes(const uint8_t* data, size_t size) {
  Free();
  if (size == 0) {
    Message(kEmptyFileText);
    return false;
  }
  data_.assign(data, data + size);
  if (size < 2 || Get16(data_.data() + kOffType) != kFileType || !Attach(kFileHeaderBytes).empty()) {
    Free();
    Message(kInvalidFileText);
    return false;
  }
  return true;
}

std::string CDib::Attach(size_t header_at) {
  // attached_ stays false on every early return, so a refused header leaves nothing usable even
  // though data_ still holds the bytes.
  attached_ = false;
  const uint64_t total = data_.size();
  // The size field is read first, before the full header length is known to be present.
  if (header_at + 4 > total) return "short header";
  const uint8_t* h = data_.data() + header_at;
  if (Get32(h + kOffHeaderSize) != kInfoHeaderBytes) return "header size";
  if (header_at + kInfoHeaderBytes > total) return "short header";
  const int32_t width = static_cast<int32_t>(Get32(h + kOffWidth));
  const int32_t height = static_cast<int32_t>(Get32(h + kOffHeight));
  const int bits = Get16(h + kOffBitCount);
  const uint32_t compression = Get32(h + kOffCompression);
  const uint32_t clr_used = Get32(h + kOffClrUsed);
  // INT32_MIN is refused because its negation, used for the row count, would overflow.
  if (width <= 0 || height == 0 || height == INT32_MIN) return "dimensions";
  if (std::string why = FormatProblem(bits, compression, height); !why.empty()) return why;
  const bool rle = compression == kRle8 || compression == kRle4;

  uint64_t colours = clr_used;
  // A zero count means the full table for palette bits, for example 256 entries at 8 bits, and no
  // table above 8 bits.
  if (colours == 0) colours = bits <= 8 ? (1u << bits) : 0;
  if (bits <= 8 && colours > (1u << bits)) return "colour count";
  if (colours > uint64_t{256} * 256) return "colour count";
  const uint64_t masks_at = header_at + kInfoHeaderBytes;
  // With bit fields, three 32-bit masks sit between the header and the colour table.
  const uint64_t colours_at = masks_at + (compression == kBitFields ? 12 : 0);
  const uint64_t image_at = colours_at + colours * kColourEntryBytes;
  if (image_at > total) return "colour table";

  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  const uint64_t needed = Stride(width, bits) * rows;
  uint64_t image_size = Get32(h + kOffSizeImage);
  if (std::string why = ImageSizeProblem(needed, total - image_at, rle, &image_size); !why.empty()) return why;

  // Nothing is recorded until every check has passed, so a failed Attach never leaves half-set
  // offsets.
  header_at_ = header_at;
  masks_at_ = static_cast<size_t>(masks_at);
  colours_at_ = static_cast<size_t>(colours_at);
  image_at_ = static_cast<size_t>(image_at);
  width_ = width;
  height_ = height;
  bit_count_ = bits;
  compression_ = compression;
  image_size_ = static_cast<uint32_t>(image_size);
  colour_count_ = static_cast<uint32_t>(colours);
  palette_.clear();
  palette_.reserve(colour_count_);
  for (uint32_t i = 0; i < colour_count_; ++i) {
    const uint8_t* e = data_.data() + colours_at_ + i * kColourEntryBytes;
    // Table entries are stored blue, green, red; only the first three bytes of each entry are
    // used.
    palette_.push_back(Rgb{e[2], e[1], e[0]});
  }
  attached_ = true;
  return {};
}

CDib::Size CDib::GetDimensions() const {
  if (!attached_) return {};
  // A top-down bitmap reports its height as a positive row count.
  return {width_, height_ < 0 ? -height_ : height_};
}

void CDib::Free() {
  data_.clear();
  data_.shrink_to_fit();
  palette_.clear();
  attached_ = false;
  header_at_ = masks_at_ = colours_at_ = image_at_ = 0;
  width_ = height_ = 0;
  bit_count_ = 0;
  compression_ = 0;
  image_size_ = 0;
  colour_count_ = 0;
}

// Expands a run-length picture into one palette index per pixel, bottom row
// first. Runs that leave the picture are cut at its edge.
bool CDib::DecodeRle(std::vector<uint8_t>* indices) const {
  const uint64_t w = static_cast<uint64_t>(width_);
  const uint64_t h = static_cast<uint64_t>(height_);
  // Pixels the data never reaches keep index 0, the first palette colour.
  indices->assign(w * h, 0);
  RleCursor at{indices, w, h};
  const uint8_t* p = data_.data() + image_at_;
  const uint8_t* end = p + image_size_;
  const bool four = compression_ == kRle4;
  // Stops when fewer than two bytes remain or every row is filled. A truncated stream still yields
  // the rows drawn so far.
  while (p + 2 <= end && at.y < h) {
    const uint8_t count = p[0];
    const uint8_t value = p[1];
    p += 2;
    if (count > 0) {
      for (unsigned i = 0; i < count; ++i) at.Put(four ? Nibble(value, i) : value);
      continue;
    }
    if (!RleEscape(value, four, &p, end, &at)) return true;
  }
  return true;
}

bool CDib::ToArgb(std::vector<uint32_t>* pixels) const {
  if (!attached_) return false;
  const Size size = GetDimensions();
  const uint64_t w = static_cast<uint64_t>(size.cx);
  const uint64_t h = static_cast<uint64_t>(size.cy);
  pixels->assign(w * h, 0xFF000000u);
  auto from_palette = [this](unsigned index) -> uint32_t {
    // An index past the palette, possible with a short colour table, gives opaque black.
    if (index >= palette_.size()) return 0xFF000000u;
    const Rgb& c = palette_[index];
    return 0xFF000000u | (static_cast<uint32_t>(c.red) << 16) | (static_cast<uint32_t>(c.green) << 8) | c.blue;
  };
  // Rows are stored bottom row first unless the height is negative; for a bottom-up picture with h
  // = 3, stored row 0 lands in output row 2.
  const bool bottom_up = height_ > 0;
  if (compression_ == kRle8 || compression_ == kRle4) {
    std::vector<uint8_t> indices;
    DecodeRle(&indices);
    for (uint64_t row = 0; row < h; ++row) {
      // RLE is always bottom-up here, since FormatProblem refuses it with a negative height.
      const uint64_t out_row = h - 1 - row;
      for (uint64_t x = 0; x < w; ++x) (*pixels)[out_row * w + x] = from_palette(indices[row * w + x]);
    }
    return true;
  }
  // Without stored masks, 16-bit pixels take five bits per colour and 32-bit pixels one byte each.
  // Bit fields from the file override both.
  MaskField red(0x7C00), green(0x03E0), blue(0x001F);
  if (bit_count_ == 32) {
    red = MaskField(0x00FF0000);
    green = MaskField(0x0000FF00);
    blue = MaskField(0x000000FF);
  }
  if (compression_ == kBitFields) {
    const uint8_t* m = data_.data() + masks_at_;
    red = MaskField(Get32(m));
    green = MaskField(Get32(m + 4));
    blue = MaskField(Get32(m + 8));
  }
  const uint64_t stride = Stride(width_, bit_count_);
  for (uint64_t row = 0; row < h; ++row) {
    // Attach checked that stride times rows fits in the image, so each row pointer stays inside
    // data_.
    const uint8_t* line = data_.data() + image_at_ + row * stride;
    uint32_t* out = pixels->data() + (bottom_up ? h - 1 - row : row) * w;
    for (uint64_t x = 0; x < w; ++x) {
      switch (bit_count_) {
        case 1:
          out[x] = from_palette((line[x / 8] >> (7 - x % 8)) & 1u);
          break;
        case 4:
          out[x] = from_palette((x % 2 == 0) ? line[x / 2] >> 4 : line[x / 2] & 0x0Fu);
          break;
        case 8:
          out[x] = from_palette(line[x]);
          break;
        case 16: {
          const uint32_t v = Get16(line + 2 * x);
          out[x] = 0xFF000000u | (red.Of(v) << 16) | (green.Of(v) << 8) | blue.Of(v);
          break;
        }
        case 24:
          out[x] = 0xFF000000u | (static_cast<uint32_t>(line[3 * x + 2]) << 16) |
                   (static_cast<uint32_t>(line[3 * x + 1]) << 8) | line[3 * x];
          break;
        case 32: {
          const uint32_t v = Get32(line + 4 * x);
          out[x] = 0xFF000000u | (red.Of(v) << 16) | (green.Of(v) << 8) | blue.Of(v);
          break;
        }
      }
    }
  }
  return true;
}

bool CDib::Store(std::ostream& out) const {
  if (!attached_) return false;
  // The table here spans the bit-field masks and the colour entries, which is why the image offset
  // counts from the masks.
  const size_t table = image_at_ - masks_at_;
  uint8_t file_header[kFileHeaderBytes] = {};
  Put16(file_header + kOffType, kFileType);
  Put32(file_header + kOffFileSize, 0);
  Put16(file_header + kOffReserved1, 0);
  Put16(file_header + kOffReserved2, 0);
  // The file size field is written as zero; the image offset is the file header plus info header
  // plus table.
  Put32(file_header + kOffBits, static_cast<uint32_t>(kFileHeaderBytes + kInfoHeaderBytes + table));
  out.write(reinterpret_cast<const char*>(file_header), sizeof file_header);
  // The header states the image size it really has, so a run-length
  // picture whose header left it 0 loads back whole.
  std::vector<uint8_t> header(data_.begin() + static_cast<std::ptrdiff_t>(header_at_),
                              data_.begin() + static_cast<std::ptrdiff_t>(image_at_));
  Put32(header.data() + kOffSizeImage, image_size_);
  out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(data_.data() + image_at_), static_cast<std::streamsize>(image_size_));
  out.flush();
  if (!out) {
    Message(kWriteFailedText);
    return false;
  }
  return true;
}

void CDib::Load(std::istream& in) {
  Free();
  std::vector<uint8_t> bytes;
  // The type is read only after the whole file header has arrived.
  if (!ReadExactly(in, kFileHeaderBytes, &bytes) || Get16(bytes.data() + kOffType) != kFileType) {
    throw CDibException("kein Bitmap-Dateikopf");
  }
  const uint32_t off_bits = Get32(bytes.data() + kOffBits);
  // The offset must at least cover both headers, or the subtraction in the next read would wrap.
  if (off_bits < kFileHeaderBytes + kInfoHeaderBytes) throw CDibException("ungültiger Bitmap-Kopf");
  // The header and colour table follow the file header; the image follows
  // them. Keep the file header in front so offsets match a read file.
  if (!ReadExactly(in, off_bits - kFileHeaderBytes, &bytes)) throw CDibException("Bitmap-Kopf unvollständig");
  const uint8_t* h = bytes.data() + kFileHeaderBytes;
  if (Get32(h + kOffHeaderSize) != kInfoHeaderBytes) throw CDibException("ungültiger Bitmap-Kopf");
  const int32_t width = static_cast<int32_t>(Get32(h + kOffWidth));
  const int32_t height = static_cast<int32_t>(Get32(h + kOffHeight));
  const int bits = Get16(h + kOffBitCount);
  uint64_t image_size = Get32(h + kOffSizeImage);
  // An unstated size is computed from stride times rows, so a non-RLE image can still be read
  // exactly.
  if (image_size == 0 && width > 0 && height != 0 && height != INT32_MIN) {
    image_size = Stride(width, bits) * static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  }
  if (image_size > UINT32_MAX || !ReadExactly(in, image_size, &bytes)) {
    throw CDibException("Bitmap-Bilddaten unvollständig");
  }
  data_ = std::move(bytes);
  // Attach runs on the rebuilt buffer with the file header kept in front, so the same offsets
  // apply as for Read.
  const std::string why = Attach(kFileHeaderBytes);
  if (!why.empty()) {
    Free();
    throw CDibException("ungültige Bitmap: " + why);
  }
  // The image sits where the file header said, which must be where the
  // table ends.
  if (image_at_ != off_bits) {
    Free();
    throw CDibException("ungültige Bitmap: Bildversatz");
  }
}
