// Two small prints (pictures, masks) and two minutia pair lists from the
// input, with minutiae anywhere, also far off the pictures: the
// correlation aligner must neither crash nor answer a quality outside
// -1 .. 1, and a failure must leave no overlap behind.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "brel/matching/correlation_aligner.h"

namespace {

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  int Signed16() { return static_cast<int16_t>(Next() | (Next() << 8)); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

struct Print {
  int w = 0, h = 0;
  std::vector<uint8_t> grey, masked, mask;
  brel::AlignSide side() const { return {{grey.data(), w, h}, {masked.data(), w, h}, {mask.data(), w, h}}; }
};

// Pictures from a few bytes: a seed pattern repeated with a drift, so a
// short input still makes texture.
Print PrintFrom(Bytes& in) {
  Print p;
  p.w = 20 + in.Next() % 60;
  p.h = 20 + in.Next() % 60;
  const int a = in.Next(), b = in.Next(), c = in.Next(), edge = in.Next() % 30;
  const size_t n = static_cast<size_t>(p.w) * p.h;
  p.grey.resize(n);
  p.masked.resize(n);
  p.mask.resize(n);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      const size_t i = static_cast<size_t>(y) * p.w + x;
      p.grey[i] = static_cast<uint8_t>((x * a + y * b + (x * y) % (c + 1)) & 0xFF);
      const bool inside = x >= edge && y >= edge / 2;
      p.mask[i] = inside ? 128 : 0;
      p.masked[i] = inside ? static_cast<uint8_t>(p.grey[i] & 0xFE) : 0;
    }
  return p;
}

void PairsFrom(Bytes& in, brel::MinutiaPairList* pairs) {
  const int count = in.Next() % 24;
  for (int i = 0; i < count; ++i) {
    brel::MinutiaRecord q, r;
    const int wide = in.Next();
    const auto coordinate = [&] { return wide > 250 ? in.Signed16() * 1000 : in.Next() % 90 - 5; };
    q.Set(coordinate(), coordinate(), in.Signed16(), 3, 80, in.Next() % 3);
    r.Set(coordinate(), coordinate(), in.Signed16(), 3, 80, in.Next() % 3);
    pairs->Append(q, r);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const Print query = PrintFrom(in), reference = PrintFrom(in);
  brel::MinutiaPairList support, matcher;
  PairsFrom(in, &support);
  PairsFrom(in, &matcher);
  brel::CorrelationAligner aligner;
  aligner.SetParameters(in.Next() / 255.0f, in.Next() / 255.0f, 0.5f + in.Next() / 64.0f);
  int code = 0;
  const double quality = aligner.Align(support, matcher, query.side(), reference.side(), &code);
  int area = 0, qp = 0, rp = 0;
  const int overlap = aligner.GetOverlap(&area, &qp, &rp);
  if (code != 0) {
    if (quality != -1.0 || overlap != 7807) std::abort();
    return 0;
  }
  if (!std::isfinite(quality) || quality < -1.0 - 1e-9 || quality > 1.0 + 1e-9) std::abort();
  if (overlap != 0 || area < 0 || qp < 0 || rp < 0) std::abort();
  int image_code = 0;
  if (!aligner.BuildCombinedImage(&image_code) || image_code != 0) std::abort();
  return 0;
}
