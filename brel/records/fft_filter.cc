/*
 * Computes and stores the directional spectrum profile of a 224 x 288 picture. Compute copies the
 * pixels into a zero-padded 256 x 512 float array and asks a RealSpectrumTransform for the half
 * spectrum. It keeps magnitudes by signed frequency, then sums squared magnitudes along radius
 * 15..49 for each degree. The transform comes either from the caller or from one process-wide
 * pointer set by BindTransform. Export and import move Coeff through a list of elements, with
 * current_ carrying each value between the list branch and the "Coeff" branch.
 */
#include "brel/records/fft_filter.h"

#include <atomic>
#include <cmath>

#include "brel/records/failure.h"

namespace brel {
namespace {

constexpr int kNx = 256;
constexpr int kNy = 512;
constexpr int kNyHalf = kNy / 2 + 1;  // 257 frequencies 0..256

// A function-local static, so the pointer exists before any binding; it is not owned, so a bound
// transform must outlive every Compute that uses it.
std::atomic<const RealSpectrumTransform*>& Bound() {
  static std::atomic<const RealSpectrumTransform*> bound{nullptr};
  return bound;
}

}  // namespace

void FftFilterRecord::BindTransform(const RealSpectrumTransform* transform) { Bound().store(transform); }

void FftFilterRecord::Reset() {
  tag_ = "fft";
  name_ = "";
  data_ = MemBlock::FromText("");
  count = 180.0f;
}

void FftFilterRecord::ExportFields(rl::Node& node, const std::string& instance) {
  if (rl::MultipletData* list = node.AsMultipletData(); list && node.name() == instance) {
    // Writes round(count) elements, capped at 180: count 5 gives i = 1..5, count 180 gives all 180
    // and count 0 gives none.
    for (int i = 1; i < count + 0.5f && i <= kCoefficients; ++i) {
      current_ = Coeff[i - 1];
      list->AppendElement(*this, instance);
    }
  } else if (node.name() == "Coeff") {
    WriteFloat(node, current_);
  }
}

void FftFilterRecord::ImportFields(rl::Node& node, const std::string& instance) {
  if (rl::MultipletData* list = node.AsMultipletData(); list && node.name() == instance) {
    int read = 0;
    for (int st = list->ReadFirstElement(*this, instance); st == rl::kOk; st = list->ReadNextElement(*this, instance)) {
      // Elements past the 180 coefficients are dropped.
      if (read < kCoefficients) Coeff[read++] = current_;
    }
    // With no elements, count keeps the value Reset gave it.
    if (read > 0) count = static_cast<float>(read);
  } else if (node.name() == "Coeff") {
    ReadFloat(node, &current_);
  }
}

void FftFilterRecord::Compute(const PixelImage& image) {
  // Loaded once, so one call uses one transform even if another thread rebinds meanwhile.
  const RealSpectrumTransform* transform = Bound().load();
  if (!transform) Fail(code::kBadBits);
  Compute(image, *transform);
}

void FftFilterRecord::Compute(const PixelImage& image, const RealSpectrumTransform& transform) {
  if (image.bits() != 8 || image.width() != kWidth || image.height() != kHeight || !image.pixels()) {
    Fail(code::kBadBits);
  }
  std::vector<float> data(static_cast<size_t>(kNx) * kNy, 0.0f);
  for (int y = 0; y < kHeight; ++y) {
    // Transposed: x selects a row of 512 and y runs within it, so x 224..255 and y 288..511 stay
    // zero padding.
    for (int x = 0; x < kWidth; ++x) data[static_cast<size_t>(x) * kNy + y] = image.at(x, y);
  }
  std::vector<std::complex<float>> spectrum;
  transform.Forward(data, kNx, kNy, spectrum);
  if (spectrum.size() != static_cast<size_t>(kNx) * kNyHalf) Fail(code::kBadBits);

  // Magnitudes by signed frequency: column fx + 128 for fx = -128..127,
  // row fy = 0..256. Rows 0 and 1 and the column fx = 0 stay clear.
  std::vector<float> magnitude(static_cast<size_t>(kNx) * kNyHalf, 0.0f);
  auto at = [&](int fx, int fy) -> float& { return magnitude[static_cast<size_t>(fx + 128) * kNyHalf + fy]; };
  for (int k = 0; k < kNx; ++k) {
    const int fx = k < 128 ? k : k - kNx;
    if (fx == 0) continue;
    for (int fy = 2; fy < kNyHalf; ++fy) {
      const std::complex<float> c = spectrum[static_cast<size_t>(k) * kNyHalf + fy];
      at(fx, fy) = std::sqrt(c.real() * c.real() + c.imag() * c.imag());
    }
  }

  // Truncates: count 5.9 gives 5 coefficients and anything below 1 gives none.
  const int n = count >= kCoefficients ? kCoefficients : (count >= 1 ? static_cast<int>(count) : 0);
  for (int a = 1; a <= n; ++a) {
    const double theta = (a - 1) * 3.1415926535897 * (1.0 / 180.0);
    float sum = 0.0f;
    for (int r = 15; r <= 49; ++r) {
      // Worked: a = 46 is 45 degrees; at r = 15, r cos is 10.6, giving fx = -10, and ceil of r sin
      // gives fy = 11. Over the band fx stays within -49..49 and fy within 0..49, inside the
      // magnitude array.
      const int fx = -static_cast<int>(std::floor(r * std::cos(theta)));
      const int fy = static_cast<int>(std::ceil(r * std::sin(theta)));
      const float m = at(fx, fy);
      sum += m * m;
    }
    Coeff[a - 1] = sum;
  }
}

}  // namespace brel
