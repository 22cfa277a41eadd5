/*
 * Tests imgRealFft2D against a double-precision packed reference and checks how it refuses bad
 * calls. The Fft2D fixture routes every error report into reports_ through Record. On teardown it
 * frees the cached working memory and restores the standard handler, so no state carries over
 * between tests. Results are read back with Values and compared with PackedReference by relative
 * L2 error. The last test swaps the heap hook for one that fails on chosen requests, to drive the
 * retry after a shortage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>
#include <string>
#include <vector>

#include "brel/imaging/imaging.h"
#include "brel/imaging/imgfft_inverse.h"
#include "brel/imaging/imgtest_support.h"

namespace brel {
namespace {

using testing::Image;
using testing::MakeImage;
using testing::PackedReference;
using testing::Pixel;
using testing::RandomBytes;
using testing::RelativeL2;

// One captured error report, field for field as the handler receives it.
struct Reported {
  int32_t status;
  std::string function, message, file;
  int line;
};
std::vector<Reported>* g_reports = nullptr;

// Handler installed by the fixture. It records only while a test has set g_reports, and it hands
// the status back unchanged.
int32_t Record(int32_t status, const char* function, const char* message, const char* file,
               int line) {
  if (g_reports) g_reports->push_back({status, function, message, file, line});
  return status;
}

class Fft2D : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports = &reports_;
    imgGetErrorState()->handler = Record;
    imgSetErrorStatus(0);
  }
  void TearDown() override {
    imgRealFft2D(nullptr, nullptr, kFftFreeMemory);
    imgGetErrorState()->handler = imgStdErrorHandler;
    imgSetErrorStatus(0);
    g_reports = nullptr;
  }
  std::vector<Reported> reports_;
};

// Single-channel 8u image with the values in row order. Values are cast to uint8_t, so they must
// lie within 0..255.
Image Grey(int w, int h, const std::vector<double>& values) {
  Image img = MakeImage(kImgDepth8u, w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) Pixel<uint8_t>(img.get(), x, y) = static_cast<uint8_t>(values[y * w + x]);
  }
  return img;
}

template <typename T>
std::vector<double> Values(ImgHeader* img, int w, int h) {
  std::vector<double> out;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) out.push_back(Pixel<T>(img, x, y));
  }
  return out;
}

TEST_F(Fft2D, RefusalsReportTheirTextAndLeaveTheDestination) {
  Image src = Grey(4, 4, std::vector<double>(16, 1));
  Image dst = MakeImage(kImgDepth32s, 4, 4);
  // A header without pixel memory. CheckSide runs imgCheckHeader first, and the case expects -12
  // with "Incorrect Image".
  Image noPixels(imgCreateHeader(1, 0, kImgDepth8u, "GRAY", "GRAY", 0, 0, 4, 4, 4, nullptr,
                                 nullptr, nullptr, nullptr));
  Image bit = MakeImage(kImgDepth1u, 4, 4);
  Image three = MakeImage(kImgDepth8u, 4, 4, 3);
  // Each case breaks one rule: 0x10 alone has no direction, 0x03 has both, 0x31 asks for float and
  // fixed together, and the 3-channel source meets a 1-channel destination.
  struct Case {
    const ImgHeader* src;
    ImgHeader* dst;
    int flags;
    int32_t status;
    const char* message;
    int line;
  } cases[] = {
      {src.get(), dst.get(), 0x10, -5, "(flags & 1) == 0 && (flags & 2 ) == 0", 348},
      {src.get(), dst.get(), 0x03, -5, "(flags & 1) != 0 && (flags & 2 ) != 0", 348},
      {src.get(), dst.get(), 0x31, -5, "(flags & 32) != 0 && (flags & 16 ) != 0", 348},
      {nullptr, dst.get(), 0x01, -5, "srcImage==0", 349},
      {src.get(), nullptr, 0x01, -5, "dstImage==0", 350},
      {noPixels.get(), dst.get(), 0x01, -12, "Incorrect Image", 349},
      {bit.get(), dst.get(), 0x01, -5, "srcImage->depth == 1", 349},
      {src.get(), bit.get(), 0x01, -5, "dstImage->depth == 1", 350},
      {three.get(), dst.get(), 0x01, -5,
       "(srcImage->channelCount - (srcImage->alphaChannel != 0)) != (dstImage->channelCount - "
       "(dstImage->alphaChannel != 0))",
       351},
  };
  for (const Case& c : cases) {
    reports_.clear();
    // Filling with 0x5A shows whether a refused call wrote into the destination.
    std::memset(dst->pixelData, 0x5A, dst->pixelBytes);
    imgRealFft2D(c.src, c.dst, c.flags);
    ASSERT_EQ(reports_.size(), 1u) << c.message;
    EXPECT_EQ(reports_[0].status, c.status) << c.message;
    EXPECT_EQ(reports_[0].function, "imgRealFft2D");
    EXPECT_EQ(reports_[0].message, c.message);
    EXPECT_EQ(reports_[0].file, "imgfft2d");
    EXPECT_EQ(reports_[0].line, c.line) << c.message;
    EXPECT_EQ(imgGetErrorStatus(), c.status) << c.message;
    EXPECT_EQ(dst->pixelData[0], 0x5A) << c.message;
  }
}

TEST_F(Fft2D, FreeFlagNeedsNoImages) {
  // 0x80 is kFftFreeMemory, which returns before any check, so null images raise no report.
  imgRealFft2D(nullptr, nullptr, 0x80);
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(imgGetErrorStatus(), 0);
}

// The standard handler returns: a refused call ends nothing and leaves its
// status for the caller.
TEST_F(Fft2D, StandardHandlerReturnsTheStatusToTheCaller) {
  imgGetErrorState()->handler = imgStdErrorHandler;
  Image dst = MakeImage(kImgDepth32s, 4, 4);
  // 0x11 is a forward fixed call. With a null source it is refused with -5, which stays as the
  // status.
  imgRealFft2D(nullptr, dst.get(), 0x11);
  EXPECT_EQ(imgGetErrorStatus(), -5);
}

TEST_F(Fft2D, RegionOffsetOutsideTheImageIsRefused) {
  Image src = Grey(8, 8, RandomBytes(64, 1));
  Image dst = MakeImage(kImgDepth32s, 8, 8);
  // A region at x 8 in an 8-wide image leaves nothing inside: the width is min(4, 0), so the plan
  // stage refuses it.
  src->region = imgCreateRegion(0, 8, 0, 4, 4);
  imgRealFft2D(src.get(), dst.get(), 0x11);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].status, -5);
  EXPECT_EQ(reports_[0].message, "Error in input data");
  EXPECT_EQ(reports_[0].line, 354);
}

TEST_F(Fft2D, HandFilledHeaderClaimingMoreThanItsBlockIsRefused) {
  Image src = Grey(8, 8, RandomBytes(64, 2));
  Image dst = MakeImage(kImgDepth32s, 8, 64);
  src->height = 64;  // rows that were never allocated
  // Both sides claim 8 x 64, but Covers finds the last source sample far beyond the pixel block.
  imgRealFft2D(src.get(), dst.get(), 0x11);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].message, "Error in input data");
}

// A constant image of v gives v W H at (0, 0) and nothing elsewhere, on
// both paths and saturated to the destination.
TEST_F(Fft2D, ConstantImageIsExact) {
  // dc is v * W * H, saturated to the destination's range: 16 x 16 x 200 = 51200 becomes 32767 in
  // 16s, and 16 x 8 x 3 = 384 becomes 255 in 8u.
  struct Case {
    int w, h, flags;
    uint32_t dstDepth;
    double v, dc;
  } cases[] = {
      {16, 8, 0x01, kImgDepth32s, 7, 7 * 128},   {16, 8, 0x21, kImgDepth32s, 7, 7 * 128},
      {5, 3, 0x11, kImgDepth32s, 200, 3000},     {12, 10, 0x11, kImgDepth32s, 255, 255 * 120},
      {64, 64, 0x11, kImgDepth32s, 9, 9 * 4096}, {16, 16, 0x01, kImgDepth16s, 200, 32767},
      {16, 8, 0x11, kImgDepth8u, 3, 255},        {32, 4, 0x21, kImgDepth32f, 1, 128},
  };
  // 0x01 lets the size choose the path, 0x11 forces fixed and 0x21 forces float; the case with a
  // 32f destination takes the float path in any case.
  for (const Case& c : cases) {
    Image src = Grey(c.w, c.h, std::vector<double>(c.w * c.h, c.v));
    Image dst = MakeImage(c.dstDepth, c.w, c.h);
    imgRealFft2D(src.get(), dst.get(), c.flags);
    ASSERT_TRUE(reports_.empty());
    std::vector<double> got;
    switch (c.dstDepth) {
      case kImgDepth32s: got = Values<int32_t>(dst.get(), c.w, c.h); break;
      case kImgDepth16s: got = Values<int16_t>(dst.get(), c.w, c.h); break;
      case kImgDepth8u: got = Values<uint8_t>(dst.get(), c.w, c.h); break;
      default: got = Values<float>(dst.get(), c.w, c.h); break;
    }
    // (0, 0) holds the whole sum, and every other value must be exactly zero.
    EXPECT_EQ(got[0], c.dc) << c.w << "x" << c.h << " flags " << c.flags;
    for (size_t i = 1; i < got.size(); ++i) {
      ASSERT_EQ(got[i], 0.0) << c.w << "x" << c.h << " flags " << c.flags << " at " << i;
    }
  }
}

// Height 1 takes the one-dimensional form along the row.
TEST_F(Fft2D, OneRowOfWidthEightIsThePackedRowTransform) {
  const std::vector<double> x = {3, 1, 4, 1, 5, 9, 2, 6};
  const std::vector<double> want = PackedReference(x, 8, 1, 1);
  for (int flags : {0x11, 0x21}) {
    Image src = Grey(8, 1, x);
    Image dst = MakeImage(kImgDepth32f, 8, 1);
    imgRealFft2D(src.get(), dst.get(), flags);
    const std::vector<double> got = Values<float>(dst.get(), 8, 1);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(got[i], want[i], 0.02) << "flags " << flags << " " << i;
  }
}

// Float path against the direct double transform, many shapes.
TEST_F(Fft2D, FloatPathMatchesTheDirectTransform) {
  // The sides mix 1 (the one-dimensional forms), odd lengths, powers of two, and 16 and 17 on
  // either side of the row block size.
  const int sides[] = {1, 2, 3, 5, 8, 16, 17, 128};
  std::vector<std::pair<int, int>> shapes;
  for (int w : sides) {
    for (int h : sides) shapes.push_back({w, h});
  }
  // Larger shapes span many row blocks and use column lengths that are not powers of two.
  shapes.push_back({224, 288});
  shapes.push_back({228, 228});
  unsigned seed = 10;
  double worst = 0;
  for (auto [w, h] : shapes) {
    const std::vector<double> x = RandomBytes(w * h, ++seed);
    Image src = Grey(w, h, x);
    Image dst = MakeImage(kImgDepth32f, w, h);
    imgRealFft2D(src.get(), dst.get(), 0x21);
    ASSERT_TRUE(reports_.empty()) << w << "x" << h;
    const double err = RelativeL2(Values<float>(dst.get(), w, h), PackedReference(x, w, h, 1));
    EXPECT_LE(err, 1e-5) << w << "x" << h;
    worst = std::max(worst, err);
  }
  std::printf("float path worst relative L2 error %.3g\n", worst);
}

// The packed spectrum goes back to the image through the inverse runner.
TEST_F(Fft2D, ForwardThenPackedInverseReturnsTheInput) {
  // Shapes cover both one-dimensional forms, odd sides and heights just above and below the block
  // size.
  for (auto [w, h] : {std::pair{1, 1}, {8, 1}, {1, 9}, {2, 2}, {5, 3}, {16, 17}, {17, 16},
                      {128, 128}, {224, 288}}) {
    const std::vector<double> x = RandomBytes(w * h, 900 + w + h);
    Image src = Grey(w, h, x);
    Image dst = MakeImage(kImgDepth32f, w, h);
    imgRealFft2D(src.get(), dst.get(), 0x21);
    ASSERT_TRUE(reports_.empty());
    std::vector<float> back(static_cast<size_t>(w) * h);
    // rowStep / 4 turns the destination's byte row step into a stride in floats.
    ASSERT_TRUE(ImgPackedToReal2D(reinterpret_cast<const float*>(dst->pixelData), dst->rowStep / 4,
                                  w, h, back.data(), w));
    EXPECT_LE(RelativeL2(std::vector<double>(back.begin(), back.end()), x), 1e-6)
        << w << "x" << h;
  }
}

TEST_F(Fft2D, InverseFlagUsesThePlusSignAndScales) {
  // 0x22 is a float inverse scaled by 1 / (16 * 12); 0x26 adds flag 4, so no scaling; 0x12 asks
  // for fixed, scaled by 1 / 35.
  for (auto [w, h, flags, scale] : {std::tuple{16, 12, 0x22, 1.0 / 192}, {9, 16, 0x26, 1.0},
                                    std::tuple{7, 5, 0x12, 1.0 / 35}}) {
    const std::vector<double> x = RandomBytes(w * h, 77);
    Image src = Grey(w, h, x);
    Image dst = MakeImage(kImgDepth32f, w, h);
    imgRealFft2D(src.get(), dst.get(), flags);
    ASSERT_TRUE(reports_.empty());
    const double tolerance = (flags & kFftFixedPoint) ? 1e-2 : 1e-5;
    EXPECT_LE(RelativeL2(Values<float>(dst.get(), w, h), PackedReference(x, w, h, -1, scale)),
              tolerance)
        << w << "x" << h;
  }
}

// Fixed point: the small transforms it is chosen for, and what flag 16
// forces up to 64 x 64.
TEST_F(Fft2D, FixedPathMatchesTheDirectTransform) {
  // Shapes of up to 128 samples, which the default choice may put on the fixed path, plus larger
  // shapes forced there by flag 16.
  const int sides[] = {1, 2, 3, 5, 8, 16, 17, 128};
  std::vector<std::pair<int, int>> shapes;
  for (int w : sides) {
    for (int h : sides) {
      if (w * h <= 128) shapes.push_back({w, h});
    }
  }
  for (auto s : {std::pair{64, 64}, {32, 64}, {64, 17}, {24, 20}}) shapes.push_back(s);
  unsigned seed = 500;
  double worst = 0;
  for (auto [w, h] : shapes) {
    const std::vector<double> x = RandomBytes(w * h, ++seed);
    Image src = Grey(w, h, x);
    Image dst = MakeImage(kImgDepth32s, w, h);
    imgRealFft2D(src.get(), dst.get(), 0x11);
    ASSERT_TRUE(reports_.empty()) << w << "x" << h;
    // The path ends with a shift toward zero into integers: measure what
    // lies beyond that last unit.
    const std::vector<double> want = PackedReference(x, w, h, 1);
    std::vector<double> got = Values<int32_t>(dst.get(), w, h);
    // From 32 samples on, the last unit no longer matters either.
    if (w * h >= 32) {
      EXPECT_LE(RelativeL2(got, want), 1e-3) << "raw " << w << "x" << h;
    }
    // Forgives up to one unit of difference per value: d = 1.7 counts as 0.7, and d = 0.4 as 0.
    for (size_t i = 0; i < got.size(); ++i) {
      const double d = got[i] - want[i];
      got[i] = want[i] + (d > 1 ? d - 1 : d < -1 ? d + 1 : 0);
    }
    const double err = RelativeL2(got, want);
    EXPECT_LE(err, 1e-3) << w << "x" << h;
    worst = std::max(worst, err);
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
  std::printf("fixed path worst relative L2 error %.3g\n", worst);
}

// Path choice shows in the bits: the fixed path truncates to integers, the
// float path rounds its sums.
TEST_F(Fft2D, PathChoiceFollowsSizeAndFlags) {
  const std::vector<double> x = RandomBytes(256, 3);
  // Returns true when every output value is an integer, the sign of the fixed path's truncation.
  auto run = [&](int w, int h, int flags) {
    Image src = Grey(w, h, x);
    Image fixed = MakeImage(kImgDepth32f, w, h);
    imgRealFft2D(src.get(), fixed.get(), flags);
    std::vector<double> got = Values<float>(fixed.get(), w, h);
    bool allIntegers = true;
    for (double v : got) allIntegers = allIntegers && v == std::trunc(v);
    return allIntegers;
  };
  // A float destination always takes the float path.
  EXPECT_FALSE(run(16, 8, 0x11));
  // Returns true when the default choice matches the forced fixed path bit for bit.
  auto runInt = [&](int w, int h, int flags, uint32_t srcDepth) {
    Image src = MakeImage(srcDepth, w, h);
    for (int y = 0; y < h; ++y) {
      for (int xx = 0; xx < w; ++xx) {
        if (srcDepth == kImgDepth8u) Pixel<uint8_t>(src.get(), xx, y) = static_cast<uint8_t>(x[y * w + xx]);
        else Pixel<int32_t>(src.get(), xx, y) = static_cast<int32_t>(x[y * w + xx]);
      }
    }
    Image a = MakeImage(kImgDepth32s, w, h);
    imgRealFft2D(src.get(), a.get(), flags);
    std::vector<double> got = Values<int32_t>(a.get(), w, h);
    Image b = MakeImage(kImgDepth32s, w, h);
    imgRealFft2D(src.get(), b.get(), flags | kFftFixedPoint);
    return got == Values<int32_t>(b.get(), w, h);  // same bits as the fixed path
  };
  // 16 x 8 is 128 samples with an 8u source, so the default is fixed; 256 samples, or a 32s
  // source, choose float.
  EXPECT_TRUE(runInt(16, 8, 0x01, kImgDepth8u));
  EXPECT_FALSE(runInt(16, 16, 0x01, kImgDepth8u));
  EXPECT_FALSE(runInt(16, 8, 0x01, kImgDepth32s));
}

// Width 5 is odd: column 0 is the packed real column, columns 1..4 are the two complex pairs, and
// there is no Nyquist column.
TEST_F(Fft2D, OddWidthHasNoNyquistColumn) {
  const std::vector<double> x = RandomBytes(5 * 4, 9);
  Image src = Grey(5, 4, x);
  Image dst = MakeImage(kImgDepth32f, 5, 4);
  imgRealFft2D(src.get(), dst.get(), 0x21);
  const std::vector<double> want = PackedReference(x, 5, 4, 1);
  const std::vector<double> got = Values<float>(dst.get(), 5, 4);
  // Columns 1..4 are two complex pairs: row 1 holds frequency 1 of each.
  for (int i = 0; i < 20; ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << i;
}

TEST_F(Fft2D, RegionsLimitTheTransformAndSelectTheChannel) {
  // Source: 3-channel interleaved 10 x 9, region of channel 2 at (2, 1)
  // size 8 x 8. Destination region 4 x 6 at (1, 2) of a 8 x 10 image.
  Image src = MakeImage(kImgDepth8u, 10, 9, 3);
  const std::vector<double> noise = RandomBytes(10 * 9 * 3, 4);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 10; ++x) {
      for (int c = 0; c < 3; ++c) {
        Pixel<uint8_t>(src.get(), x, y, c) = static_cast<uint8_t>(noise[(y * 10 + x) * 3 + c]);
      }
    }
  }
  // Region channel 2 selects channel index 1 over the 8 x 8 area at (2, 1).
  src->region = imgCreateRegion(2, 2, 1, 8, 8);
  Image dst = MakeImage(kImgDepth32f, 8, 10);
  dst->region = imgCreateRegion(0, 1, 2, 4, 6);
  // The transform covers min(8, 4) x min(8, 6) = 4 x 6, the smaller extent on each axis, read from
  // the top-left of the source region.
  imgRealFft2D(src.get(), dst.get(), 0x21);
  ASSERT_TRUE(reports_.empty());
  std::vector<double> x;
  for (int y = 0; y < 6; ++y) {
    for (int xx = 0; xx < 4; ++xx) x.push_back(Pixel<uint8_t>(src.get(), 2 + xx, 1 + y, 1));
  }
  const std::vector<double> want = PackedReference(x, 4, 6, 1);
  for (int y = 0; y < 10; ++y) {
    for (int xx = 0; xx < 8; ++xx) {
      const float v = Pixel<float>(dst.get(), xx, y);
      // Inside the destination region the values must match the reference; everything outside must
      // still be zero.
      if (xx >= 1 && xx < 5 && y >= 2 && y < 8) {
        EXPECT_NEAR(v, want[(y - 2) * 4 + xx - 1], 1e-3);
      } else {
        EXPECT_EQ(v, 0.0f) << "outside the region " << xx << "," << y;
      }
    }
  }
}

TEST_F(Fft2D, PlanarImagesTransformEveryChannel) {
  // Two-channel planar images, as the at lambda addresses them. Neither side has a region, so both
  // channels are transformed.
  Image src = MakeImage(kImgDepth16u, 6, 4, 2, 1);
  Image dst = MakeImage(kImgDepth32f, 6, 4, 2, 1);
  const std::vector<double> noise = RandomBytes(48, 5);
  // Address of row y of channel ch, with channels stacked as planes of height rows each.
  auto at = [](ImgHeader* h, int, int y, int ch) {
    return h->pixelData + (ch * h->height + y) * h->rowStep;
  };
  for (int ch = 0; ch < 2; ++ch) {
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) {
        reinterpret_cast<uint16_t*>(at(src.get(), x, y, ch))[x] =
            static_cast<uint16_t>(noise[ch * 24 + y * 6 + x] * 100);
      }
    }
  }
  imgRealFft2D(src.get(), dst.get(), 0x01);
  ASSERT_TRUE(reports_.empty());
  for (int ch = 0; ch < 2; ++ch) {
    std::vector<double> x(noise.begin() + ch * 24, noise.begin() + ch * 24 + 24);
    for (double& v : x) v *= 100;
    const std::vector<double> want = PackedReference(x, 6, 4, 1);
    std::vector<double> got;
    for (int y = 0; y < 4; ++y) {
      for (int xx = 0; xx < 6; ++xx) got.push_back(reinterpret_cast<float*>(at(dst.get(), xx, y, ch))[xx]);
    }
    EXPECT_LE(RelativeL2(got, want), 1e-5) << "channel " << ch;
  }
}

// A heap that fails on chosen requests.
int g_failFrom = -1;
int g_failCount = 0;
int g_calls = 0;
// Counts every request and fails those numbered g_failFrom + 1 through g_failFrom + g_failCount; a
// negative g_failFrom never fails.
void* FlakyAlloc(size_t bytes) {
  ++g_calls;
  if (g_failFrom >= 0 && g_calls > g_failFrom && g_calls <= g_failFrom + g_failCount) return nullptr;
  return std::malloc(bytes);
}

TEST_F(Fft2D, ShortageIsRetriedOnceThenReported) {
  const std::vector<double> x = RandomBytes(32 * 32, 6);
  Image src = Grey(32, 32, x);
  const std::vector<double> want = PackedReference(x, 32, 32, 1);
  for (int flags : {0x11, 0x21}) {
    // One failed request: the retry after freeing everything succeeds.
    {
      Image dst = MakeImage(kImgDepth32f, 32, 32);
      // Freeing first makes the call request all its memory anew. With g_failFrom 2 and a count of
      // 1, the third request fails, and the retry after freeing succeeds.
      imgRealFft2D(nullptr, nullptr, 0x80);
      g_calls = 0;
      g_failFrom = 2;
      g_failCount = 1;
      imgGetErrorState()->heapAlloc = FlakyAlloc;
      imgRealFft2D(src.get(), dst.get(), flags);
      imgGetErrorState()->heapAlloc = std::malloc;
      EXPECT_TRUE(reports_.empty());
      EXPECT_LE(RelativeL2(Values<float>(dst.get(), 32, 32), want), 1e-3);
    }
    // A heap that stays empty: "No working memory".
    {
      Image dst = MakeImage(kImgDepth32f, 32, 32);
      imgRealFft2D(nullptr, nullptr, 0x80);
      g_calls = 0;
      // Every request fails, so the retry fails too and -4 is reported from the run stage.
      g_failFrom = 0;
      g_failCount = 1 << 30;
      imgGetErrorState()->heapAlloc = FlakyAlloc;
      imgRealFft2D(src.get(), dst.get(), flags);
      imgGetErrorState()->heapAlloc = std::malloc;
      ASSERT_EQ(reports_.size(), 1u);
      EXPECT_EQ(reports_[0].status, -4);
      EXPECT_EQ(reports_[0].message, "No working memory");
      EXPECT_EQ(reports_[0].line, 360);
      reports_.clear();
    }
  }
  // Reset so that later use of the hook never fails.
  g_failFrom = -1;
}

}  // namespace
}  // namespace brel
