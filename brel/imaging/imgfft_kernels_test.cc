/*
 * Checks the transform pieces against values worked by hand. The cases cover packed real spectra
 * of short rows through imgRealFft2D, fixed factor entries and the split multiply, fixed DC sums,
 * the saturating and rounding writers, sample addressing in interleaved and planar layouts, and
 * the float engine against double-precision direct sums. Both tests that run imgRealFft2D end by
 * calling it with kFftFreeMemory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "brel/imaging/fft_engine.h"
#include "brel/imaging/imaging.h"
#include "brel/imaging/imgfft_fixed.h"
#include "brel/imaging/imgfft_samples.h"
#include "brel/imaging/imgtest_support.h"

namespace brel {
namespace {

using testing::Image;
using testing::MakeImage;
using testing::Pixel;

// One row through imgRealFft2D on a chosen path.
std::vector<float> RowTransform(const std::vector<int>& x, int flags) {
  // A one-row 32s image; the destination depth is int32 when kFftFixedPoint is set, float
  // otherwise.
  const int n = static_cast<int>(x.size());
  Image src = MakeImage(kImgDepth32s, n, 1);
  for (int i = 0; i < n; ++i) Pixel<int32_t>(src.get(), i, 0) = x[i];
  std::vector<float> out(n);
  if (flags & kFftFixedPoint) {
    Image dst = MakeImage(kImgDepth32s, n, 1);
    imgRealFft2D(src.get(), dst.get(), flags);
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(Pixel<int32_t>(dst.get(), i, 0));
  } else {
    Image dst = MakeImage(kImgDepth32f, n, 1);
    imgRealFft2D(src.get(), dst.get(), flags);
    for (int i = 0; i < n; ++i) out[i] = Pixel<float>(dst.get(), i, 0);
  }
  return out;
}

// For {1, 2, 3, 4}, X1 = 1 - 2i - 3 + 4i = -2 + 2i, so the packed row is 10, -2, 2 and Nyquist -2.
// For {1, 2, 3}, X1 = -1.5 + 0.866i.
TEST(ImgFftKernels, RealSequencesOfTheExamples) {
  struct Case {
    std::vector<int> x;
    int flags;
    std::vector<float> want;
  } cases[] = {
      {{1, 2, 3, 4}, 0x11, {10, -2, 2, -2}},
      {{1, 2, 3, 4}, 0x21, {10, -2, 2, -2}},
      {{1, 2, 3}, 0x21, {6, -1.5f, 0.8660254f}},
      {{1, 2, 3}, 0x22, {2, -0.5f, -0.2886751f}},  // e^(+) sign, scaled by 1/3
  };
  for (const Case& c : cases) {
    const std::vector<float> got = RowTransform(c.x, c.flags);
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_NEAR(got[i], c.want[i], 1e-6) << "flags " << c.flags << " value " << i;
    }
  }
  // No images, only the kFftFreeMemory flag, after the cases.
  imgRealFft2D(nullptr, nullptr, kFftFreeMemory);
}

TEST(ImgFftKernels, FixedFactorsAndShift) {
  struct Case {
    int n, j;
    int16_t c, s;
  } cases[] = {
      {8, 0, 16384, 0}, {8, 2, 0, 16384}, {16, 4, 0, 16384}, {8, 1, 11585, 11585},
      {8, 4, -16384, 0}, {8, 6, 0, -16384}, {6, 1, 8192, 14188},  // cos of a sixth turn is 0.5
  };
  for (const Case& c : cases) {
    std::vector<int16_t> table(4 * c.n);
    fixed::BuildFactors(table.data(), c.n);
    const int16_t* e = table.data() + 4 * c.j;
    EXPECT_EQ(e[0], c.c) << c.n << "/" << c.j;
    EXPECT_EQ(e[1], c.s) << c.n << "/" << c.j;
    EXPECT_EQ(e[2], -c.s) << c.n << "/" << c.j;
    EXPECT_EQ(e[3], c.c) << c.n << "/" << c.j;
  }
  // An arithmetic shift would give -2 for -65 >> 6; toward zero it is -1.
  EXPECT_EQ(fixed::ShiftTowardZero(-65, 6), -1);
  EXPECT_EQ(fixed::ShiftTowardZero(65, 6), 1);
  EXPECT_EQ(fixed::ShiftTowardZero(INT32_MIN, 6), -(1 << 25));
  // The product rule: x f / 16384 from a split multiply.
  EXPECT_EQ(fixed::Product(1 << 20, 8192), 1 << 19);
  // -64 splits into Hi = -1 and Lo = 32736: -1 * 16384 * 4 + (32736 * 16384 >> 13) = -65536 +
  // 65472 = -64.
  EXPECT_EQ(fixed::Product(-64, 16384), -64);
  EXPECT_EQ(fixed::Product(65, 16384), 64);  // the low bit falls out of the split
}

TEST(ImgFftKernels, FixedSumsWrapInsteadOfOverflowing) {
  // A 64 x 64 image of 255 forced onto the fixed path: 255 * 64 * 4096
  // does not fit the six fraction bits, and the sums wrap (no UB trap).
  Image src = MakeImage(kImgDepth8u, 128, 64);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 128; ++x) Pixel<uint8_t>(src.get(), x, y) = 255;
  }
  Image dst = MakeImage(kImgDepth32s, 128, 64);
  imgRealFft2D(src.get(), dst.get(), 0x11);
  // The expected DC is 255 summed over 128 * 64 samples and scaled by 64, cast to int32 through
  // uint32, then shifted six bits toward zero.
  const int64_t exact = int64_t{255} * 64 * 128 * 64;
  const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(exact));
  EXPECT_EQ(Pixel<int32_t>(dst.get(), 0, 0), fixed::ShiftTowardZero(wrapped, 6));
  imgRealFft2D(nullptr, nullptr, kFftFreeMemory);
}

TEST(ImgFftKernels, WritersSaturateAndRound) {
  struct FixedCase {
    int32_t v;
    uint32_t depth;
    int32_t stored;
  } fixedCases[] = {
      {300, kImgDepth8u, 255}, {-5, kImgDepth8u, 0},        {300, kImgDepth8s, 127},
      {-300, kImgDepth8s, -128}, {70000, kImgDepth16u, 65535}, {-40000, kImgDepth16s, -32768},
      {-7, kImgDepth32s, -7},
  };
  for (const FixedCase& c : fixedCases) {
    unsigned char buf[4] = {};
    samples::FixedWriter(c.depth)(buf, 4, 1, &c.v);
    int32_t got = 0;
    switch (c.depth) {
      case kImgDepth8u: got = buf[0]; break;
      case kImgDepth8s: got = static_cast<int8_t>(buf[0]); break;
      case kImgDepth16u: got = *reinterpret_cast<uint16_t*>(buf); break;
      case kImgDepth16s: got = *reinterpret_cast<int16_t*>(buf); break;
      default: got = *reinterpret_cast<int32_t*>(buf); break;
    }
    EXPECT_EQ(got, c.stored) << c.v << " to depth " << std::hex << c.depth;
  }
  struct FloatCase {
    float v;
    int32_t u8, s8, s32;
  } floatCases[] = {
      {254.5f, 254, 127, 254}, {255.5f, 255, 127, 256},   {-0.4f, 0, 0, 0},
      {-127.5f, 0, -128, -128}, {126.5f, 126, 126, 126},  {2.5f, 2, 2, 2},
      {3e9f, 255, 127, 2147483647}, {-3e9f, 0, -128, INT32_MIN}, {NAN, 0, 0, 0},
  };
  for (const FloatCase& c : floatCases) {
    EXPECT_EQ(samples::RoundU8(c.v), c.u8) << c.v;
    EXPECT_EQ(samples::RoundS8(c.v), c.s8) << c.v;
    EXPECT_EQ(samples::RoundS32(c.v), c.s32) << c.v;
  }
  EXPECT_EQ(samples::RoundU16(65535.2f), 65535);
  EXPECT_EQ(samples::RoundS16(-32767.5f), -32768);
}

TEST(ImgFftKernels, RegionAddressingOfInterleavedChannels) {
  Image img = MakeImage(kImgDepth16u, 8, 4, 3);
  samples::Access a;
  a.data = img->pixelData;
  a.rowStep = img->rowStep;
  a.channelCount = 3;
  a.imageHeight = 4;
  a.x0 = 2;
  a.y0 = 1;
  a.channel = 1;
  a.bytes = 2;
  // Row y0 = 1, then pixel x0 = 2 of 3 channels, then channel 1, at 2 bytes per sample.
  EXPECT_EQ(samples::At(a, 0, 0) - img->pixelData, img->rowStep + (2 * 3 + 1) * 2);
  // 6 is 3 channels times 2 bytes.
  EXPECT_EQ(samples::RowStep(a), 6);
  a.dataOrder = 1;
  a.rowStep = 16;
  // With dataOrder 1 each channel is a plane of imageHeight rows: (1 * 4 + 1) * 16 + 2 * 2 = 84.
  EXPECT_EQ(samples::At(a, 0, 0) - img->pixelData, (1 * 4 + 1) * 16 + 2 * 2);
}

// The batched engine against direct sums for the radices it has.
TEST(ImgFftKernels, EngineMatchesDirectSumsForEveryRadix) {
  // Lengths include primes (37, 221 = 13 * 17), mixed products and powers of two.
  for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16, 25, 32, 37, 49, 60, 64, 74, 112, 128, 144, 221, 512}) {
    for (int sign : {1, -1}) {
      const int lanes = 3;
      fft::Plan plan;
      std::vector<float> table(fft::PlanTableFloats(n) + 1);
      ASSERT_TRUE(fft::BuildPlan(&plan, n, sign, table.data()));
      std::vector<float> re(n * lanes), im(n * lanes), sr(n * lanes), si(n * lanes);
      for (int i = 0; i < n * lanes; ++i) {
        re[i] = static_cast<float>(std::sin(i * 0.37) * 3);
        im[i] = static_cast<float>(std::cos(i * 0.11));
      }
      const std::vector<float> r0 = re, i0 = im;
      // Execute returns true when the result sits in the scratch arrays, false when it is in
      // place. Element j of lane l is at j * lanes + l.
      const bool scratch = fft::Execute(plan, re.data(), im.data(), sr.data(), si.data(), lanes, lanes);
      const std::vector<float>& gr = scratch ? sr : re;
      const std::vector<float>& gi = scratch ? si : im;
      double err = 0, norm = 0;
      for (int l = 0; l < lanes; ++l) {
        for (int k = 0; k < n; ++k) {
          double xr = 0, xi = 0;
          for (int j = 0; j < n; ++j) {
            // The sign convention multiplies by e^(-sign*i*...), with j*k reduced mod n to keep
            // the angle small.
            const double a = -sign * 6.283185307179586 * ((int64_t{j} * k) % n) / n;
            xr += r0[j * lanes + l] * std::cos(a) - i0[j * lanes + l] * std::sin(a);
            xi += r0[j * lanes + l] * std::sin(a) + i0[j * lanes + l] * std::cos(a);
          }
          err += std::pow(gr[k * lanes + l] - xr, 2) + std::pow(gi[k * lanes + l] - xi, 2);
          norm += xr * xr + xi * xi;
        }
      }
      // The relative RMS error must stay within 2e-6.
      EXPECT_LE(std::sqrt(err / norm), 2e-6) << "n " << n << " sign " << sign;
    }
  }
}

}  // namespace
}  // namespace brel
