/*
 * Tests FftFilterRecord against two transforms: DirectDft, a plain DFT used as the reference, and
 * OneBin, which lights one chosen frequency so each ray can be checked on its own. The tests cover
 * the profile of real pictures, which bins each degree reaches, the radius band and Compute's
 * refusals. They also check how count and Coeff survive writing and reading the stored text.
 */
#include "brel/records/fft_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "brel/records/test_support.h"

namespace brel {
namespace {

using testing::CodeOf;

// The transform done the slow way: a direct DFT along y for every x, then
// along x for every kept frequency of y.
class DirectDft : public RealSpectrumTransform {
 public:
  void Forward(const std::vector<float>& a, int nx, int ny, std::vector<std::complex<float>>& out) const override {
    const int half = ny / 2 + 1;
    std::vector<std::complex<double>> rows(static_cast<size_t>(nx) * half);
    std::vector<std::complex<double>> wy(ny), wx(nx);
    // Twiddle tables read with (f * y) % ny, so the inner loops need no trigonometry.
    for (int k = 0; k < ny; ++k) wy[k] = std::polar(1.0, -2 * M_PI * k / ny);
    for (int k = 0; k < nx; ++k) wx[k] = std::polar(1.0, -2 * M_PI * k / nx);
    for (int x = 0; x < nx; ++x) {
      const float* row = &a[static_cast<size_t>(x) * ny];
      bool zero = true;
      for (int y = 0; y < ny && zero; ++y) zero = row[y] == 0;
      // Rows x = 224..255 are the zero padding Compute adds; skipping them leaves their entries in
      // rows at zero.
      if (zero) continue;
      // First pass: only frequencies 0..ny/2 along y, the half a real input needs.
      for (int f = 0; f < half; ++f) {
        std::complex<double> s = 0;
        for (int y = 0; y < ny; ++y) {
          if (row[y] != 0) s += static_cast<double>(row[y]) * wy[(static_cast<long>(f) * y) % ny];
        }
        rows[static_cast<size_t>(x) * half + f] = s;
      }
    }
    out.assign(static_cast<size_t>(nx) * half, {});
    for (int f = 0; f < half; ++f) {
      for (int k = 0; k < nx; ++k) {
        std::complex<double> s = 0;
        // Second pass runs along x over all nx frequencies for each kept fy, and writes at k *
        // half + f, the layout Compute reads.
        for (int x = 0; x < nx; ++x) s += rows[static_cast<size_t>(x) * half + f] * wx[(static_cast<long>(k) * x) % nx];
        out[static_cast<size_t>(k) * half + f] = std::complex<float>(s);
      }
    }
  }
};

// A spectrum with one bin (signed fx, fy) of the given magnitude.
class OneBin : public RealSpectrumTransform {
 public:
  OneBin(int fx, int fy, float magnitude) : fx_(fx), fy_(fy), m_(magnitude) {}
  void Forward(const std::vector<float>&, int nx, int ny, std::vector<std::complex<float>>& out) const override {
    const int half = ny / 2 + 1;
    out.assign(static_cast<size_t>(nx) * half, {});
    // Negative fx wraps to fx + nx, the reverse of Compute's k - 256 for k >= 128; the phase has
    // no effect since only magnitudes are used.
    const int k = fx_ < 0 ? fx_ + nx : fx_;
    out[static_cast<size_t>(k) * half + fy_] = std::polar(m_, 0.7f);
  }

 private:
  int fx_, fy_;
  float m_;
};

// Seeded, so every run gets the same picture.
GrayImage Image(int w, int h, uint32_t seed) {
  GrayImage img(w, h, 8, 0);
  std::mt19937 rng(seed);
  for (int i = 0; i < w * h; ++i) img.pixels()[i] = static_cast<uint8_t>(rng());
  return img;
}

TEST(FftFilter, ProfileOfARealSpectrum) {
  DirectDft dft;
  FftFilterRecord zero;
  zero.Compute(GrayImage(224, 288, 8, 0), dft);
  // Every row of a black picture is zero, so DirectDft returns an all-zero spectrum.
  for (float c : zero.Coeff) EXPECT_EQ(c, 0.0f);

  FftFilterRecord noise;
  noise.Compute(Image(224, 288, 7), dft);
  // 0, 1 and 179 degrees fall on the cleared rows, 89 and 90 on the
  // cleared column (r cos 89 degrees stays below 1); every other ray sees energy.
  for (int a = 0; a < 180; ++a) {
    const bool cleared = a == 0 || a == 1 || a == 89 || a == 90 || a == 179;
    EXPECT_EQ(noise.Coeff[a] == 0.0f, cleared) << a;
  }
}

TEST(FftFilter, RaysPickTheirBinsAndOnlyTheBand) {
  struct Case {
    int fx, fy;
    int lit;   // a coefficient the bin must reach, or -1
    int dark;  // one it must not reach
  };
  // Traced for the first case: coefficient 45 is 45 degrees, and at r = 20 both r cos and r sin
  // are 14.14, giving fx = -14 and fy = 15. For {-30, 3}, coefficient 5 at r = 31 gives
  // floor(30.88) = 30 and ceil(2.70) = 3.
  const Case cases[] = {
      {-14, 15, 45, 135},  // about 45 degrees
      {15, 15, 135, 45},   // about 135 degrees
      {-30, 3, 5, 175},
      {-5, 5, -1, 45},    // radius 7: below the band
      {-40, 40, -1, 45},  // radius 56: above it
      {0, 30, -1, 90},    // the cleared column
      {-20, 1, -1, 1},    // the cleared rows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.fx << "," << c.fy);
    FftFilterRecord r;
    r.Compute(GrayImage(224, 288, 8, 0), OneBin(c.fx, c.fy, 3.0f));
    double total = 0;
    for (float v : r.Coeff) {
      total += v;
      // Magnitude 3 squared is 9, and each coefficient is a sum of whole 9s, which a float holds
      // exactly.
      EXPECT_EQ(std::fmod(v, 9.0f), 0.0f);  // squared magnitudes
    }
    EXPECT_EQ(r.Coeff[c.dark], 0.0f);
    if (c.lit >= 0) {
      EXPECT_GT(r.Coeff[c.lit], 0.0f);
    } else {
      // Out of the band or on a cleared bin, no ray picks the bin up at any degree.
      EXPECT_EQ(total, 0.0);
    }
  }
}

TEST(FftFilter, RefusesOtherPicturesAndAnUnboundTransform) {
  DirectDft dft;
  FftFilterRecord r;
  // One row short.
  EXPECT_EQ(CodeOf([&] { r.Compute(GrayImage(224, 287, 8, 0), dft); }), code::kBadBits);
  // Width and height swapped.
  EXPECT_EQ(CodeOf([&] { r.Compute(GrayImage(288, 224, 8, 0), dft); }), code::kBadBits);
  // No transform has been bound yet in this process.
  EXPECT_EQ(CodeOf([&] { r.Compute(GrayImage(224, 288, 8, 0)); }), code::kBadBits);
  OneBin bin(-14, 15, 1.0f);
  FftFilterRecord::BindTransform(&bin);
  r.Compute(GrayImage(224, 288, 8, 0));
  EXPECT_GT(r.Coeff[45], 0.0f);
  // The binding is process-wide and bin ends with this test, so it is cleared for later tests.
  FftFilterRecord::BindTransform(nullptr);
}

TEST(FftFilter, StoredFormAndCountBounds) {
  FftFilterRecord fresh;
  FingerprintObject plain;
  // A fresh record has count 180 and zero coefficients, so 180 zero elements are expected.
  ASSERT_EQ(fresh.ToRecord(plain), 0);
  const std::string text(plain.data().Text());
  EXPECT_EQ(text.rfind("Record fft\r\n{\r\nRecord FFType\r\n{\r\nType Float Coeff\r\n}\r\nMultipletData FFType -\r\n", 0), 0u)
      << text;
  size_t elements = 0;
  for (size_t p = text.find(" 0.000000e+00 }"); p != std::string::npos; p = text.find(" 0.000000e+00 }", p + 1)) ++elements;
  EXPECT_EQ(elements, 180u);

  // Builds a stored text whose n elements hold 0.5, 1.5 and so on.
  auto with = [](int n) {
    std::string t = "Record fft { Record FFType { Type Float Coeff } MultipletData FFType - { ";
    for (int i = 0; i < n; ++i) t += "{ " + std::to_string(i) + ".5 } ";
    FingerprintObject p;
    p.set_data(MemBlock::FromText(t + "} }"));
    return p;
  };
  FftFilterRecord five;
  ASSERT_EQ(five.ParseData(with(5), nullptr), 0);
  EXPECT_EQ(five.count, 5.0f);
  EXPECT_EQ(five.Coeff[4], 4.5f);
  FftFilterRecord back;
  FingerprintObject again;
  five.ToRecord(again);
  // Preset high so the read itself must bring count down to the five elements the export wrote.
  back.count = 180;
  ASSERT_EQ(back.ParseData(again, nullptr), 0);
  EXPECT_EQ(back.count, 5.0f);

  FftFilterRecord many;
  ASSERT_EQ(many.ParseData(with(200), nullptr), 0);
  // Elements 181..200 are dropped and count stops at 180.
  EXPECT_EQ(many.count, 180.0f);
  EXPECT_EQ(many.Coeff[179], 179.5f);
  FftFilterRecord none;
  none.count = 7;
  ASSERT_EQ(none.ParseData(with(0), nullptr), 0);
  EXPECT_EQ(none.count, 180.0f);  // reset by the read, no elements
}

}  // namespace
}  // namespace brel
