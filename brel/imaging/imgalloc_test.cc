/*
 * Tests header creation, header checks, pixel allocation, release and the aligned blocks through a
 * fixture that installs Record as the error handler, so every report lands in reports_. SetUp
 * points g_reports at the fixture's vector and clears the status. TearDown puts back
 * imgStdErrorHandler and a zero status, because the context is one process-wide block shared with
 * every other test. Each failing case then compares the reported status, function, message, file
 * and line with the values the library passes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brel/imaging/imaging.h"
#include "brel/imaging/imgtest_support.h"

namespace brel {
namespace {

struct Reported {
  int32_t status;
  std::string function, message, file;
  int line;
};
// Record needs this set, so it points at the fixture's vector only between SetUp and TearDown.
std::vector<Reported>* g_reports = nullptr;

// Returns the status as the standard handler does, so a failing call returns just as it would
// without the test handler.
int32_t Record(int32_t status, const char* function, const char* message, const char* file,
               int line) {
  g_reports->push_back({status, function, message, file, line});
  return status;
}

class ImgAlloc : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports = &reports_;
    imgGetErrorState()->handler = Record;
    imgSetErrorStatus(0);
  }
  void TearDown() override {
    imgGetErrorState()->handler = imgStdErrorHandler;
    imgSetErrorStatus(0);
    g_reports = nullptr;
  }
  std::vector<Reported> reports_;
};

// "GRAYISH" checks that only four characters of the colour model are kept.
ImgHeader* Create(int channels, int alpha, uint32_t depth, int order, int align, int w, int h,
                  ImgHeader* mask = nullptr) {
  return imgCreateHeader(channels, alpha, depth, "GRAYISH", "GRAY", order, 0, align, w, h,
                         nullptr, mask, nullptr, nullptr);
}

// Worked rows: 16-bit planar width 5 has 80 bits per row, padded to 96 bits, which is 12 bytes,
// times 7 rows and 3 planes. Interleaved it has 240 bits, padded to 256, which is 32 bytes. 1-bit
// width 33 pads to 64 bits, which is 8 bytes. Two 32-bit channels of width 3 give 192 bits,
// already a multiple of 64, so the step stays 24 bytes.
TEST_F(ImgAlloc, RowLayoutOfTheExamples) {
  struct Case {
    int channels, order, align, width, height;
    uint32_t depth;
    int32_t rowStep, pixelBytes;
  } cases[] = {
      {1, 0, 4, 257, 3, kImgDepth8u, 260, 260 * 3},
      {1, 0, 8, 257, 3, kImgDepth8u, 264, 264 * 3},
      {3, 1, 4, 5, 7, kImgDepth16u, 12, 12 * 7 * 3},
      {3, 0, 4, 5, 7, kImgDepth16u, 32, 32 * 7},
      {1, 0, 4, 33, 2, kImgDepth1u, 8, 16},
      {2, 0, 8, 3, 1, kImgDepth32s, 24, 24},
  };
  for (const Case& c : cases) {
    ImgHeader* h = Create(c.channels, 0, c.depth, c.order, c.align, c.width, c.height);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->rowStep, c.rowStep) << c.width;
    EXPECT_EQ(h->pixelBytes, c.pixelBytes) << c.width;
    EXPECT_EQ(h->headerSize, 112);
    EXPECT_EQ(std::string(h->colourModel, 4), "GRAY");
    EXPECT_EQ(h->pixelData, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 32, 0u);
    imgRelease(h, kImgReleaseHeader);
  }
  EXPECT_TRUE(reports_.empty());
}

// Each case breaks one check, except the first, which breaks both height and channel count to show
// that the height check runs first. Every failure shares one message and the value 148. The last
// case's step is 2^24 bytes and its total is 2^34 bytes.
TEST_F(ImgAlloc, CreateRefusesInCheckOrder) {
  // deepMask fails the mask depth test directly with -117. unallocatedMask has neither pixels nor
  // tiling, so its own check gives -12, which is reported as -112.
  ImgHeader* deepMask = Create(1, 0, kImgDepth8u, 0, 4, 4, 4);
  ImgHeader* unallocatedMask = Create(1, 0, kImgDepth1u, 0, 4, 4, 4);
  struct Case {
    const char* what;
    int channels, alpha;
    uint32_t depth;
    const char* model;
    int order, origin, align, width, height;
    ImgHeader* mask;
    int32_t status;
  } cases[] = {
      {"zero height and no channels", 0, 0, 8, "G", 0, 0, 4, 4, 0, nullptr, -10},
      {"no channels", 0, 0, 8, "G", 0, 0, 4, 4, 4, nullptr, -15},
      {"1-bit with three channels", 3, 0, 1, "G", 0, 0, 4, 4, 4, nullptr, -16},
      {"no colour model", 1, 0, 8, nullptr, 0, 0, 4, 4, 4, nullptr, -14},
      {"depth 12", 1, 0, 12, "G", 0, 0, 4, 4, 4, nullptr, -17},
      {"alpha 2 of 3", 3, 2, 8, "G", 0, 0, 4, 4, 4, nullptr, -18},
      {"data order 2", 1, 0, 8, "G", 2, 0, 4, 4, 4, nullptr, -19},
      {"origin 5", 1, 0, 8, "G", 0, 5, 4, 4, 4, nullptr, -20},
      {"alignment 16", 1, 0, 8, "G", 0, 0, 16, 4, 4, nullptr, -21},
      {"mask of depth 8", 1, 0, 8, "G", 0, 0, 4, 4, 4, deepMask, -117},
      {"mask without pixels", 1, 0, 8, "G", 0, 0, 4, 4, 4, unallocatedMask, -112},
      {"rows beyond 2 GB", 4, 0, kImgDepth32s, "G", 0, 0, 8, 1 << 20, 1 << 10, nullptr, -10},
  };
  for (const Case& c : cases) {
    reports_.clear();
    EXPECT_EQ(imgCreateHeader(c.channels, c.alpha, c.depth, c.model, "GRAY", c.order, c.origin,
                              c.align, c.width, c.height, nullptr, c.mask, nullptr, nullptr),
              nullptr)
        << c.what;
    ASSERT_EQ(reports_.size(), 1u) << c.what;
    EXPECT_EQ(reports_[0].status, c.status) << c.what;
    EXPECT_EQ(reports_[0].function, "imgCreateHeader");
    EXPECT_EQ(reports_[0].message, "Incorrect data-ins");
    EXPECT_EQ(reports_[0].file, "imgalloc");
    EXPECT_EQ(reports_[0].line, 148);
    // The report also leaves the status recorded for the caller to read.
    EXPECT_EQ(imgGetErrorStatus(), c.status);
  }
  // An alpha channel equal to the channel count is accepted.
  ImgHeader* alpha3 = Create(3, 3, kImgDepth8u, 0, 4, 4, 4);
  EXPECT_NE(alpha3, nullptr);
  imgRelease(alpha3, kImgReleaseHeader);
  imgRelease(deepMask, kImgReleaseHeader);
  imgRelease(unallocatedMask, kImgReleaseHeader);
}

// The 16-bit image is filled with 0x1234 word by word. The 8-bit image gets only the low byte
// 0x34, and its alignment of 8 checks that pixelData follows dataAlignment.
TEST_F(ImgAlloc, AllocateFillsAndRefuses) {
  ImgHeader* h16 = Create(1, 0, kImgDepth16u, 0, 4, 5, 3);
  imgAllocate(h16, 1, 0x1234);
  ASSERT_NE(h16->pixelData, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h16->pixelData) % 4, 0u);
  for (int i = 0; i < h16->pixelBytes / 2; ++i) {
    uint16_t v;
    std::memcpy(&v, h16->pixelData + 2 * i, 2);
    ASSERT_EQ(v, 0x1234);
  }
  ImgHeader* h8 = Create(1, 0, kImgDepth8u, 0, 8, 13, 2);
  imgAllocate(h8, 1, 0x1234);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(h8->pixelData) % 8, 0u);
  for (int i = 0; i < h8->pixelBytes; ++i) ASSERT_EQ(h8->pixelData[i], 0x34);
  ImgHeader* bits = Create(1, 0, kImgDepth1u, 0, 4, 40, 2);
  // 3 is odd, so every 1-bit byte becomes 0xFF.
  imgAllocate(bits, 1, 3);
  for (int i = 0; i < bits->pixelBytes; ++i) ASSERT_EQ(bits->pixelData[i], 0xFF);
  ImgHeader* s32 = Create(1, 0, kImgDepth32s, 0, 4, 3, 3);
  // With fill 0 the contents are left unset; only the allocation is checked.
  imgAllocate(s32, 0, 0);
  EXPECT_NE(s32->pixelData, nullptr);
  EXPECT_TRUE(reports_.empty());

  ImgHeader* f32 = Create(1, 0, kImgDepth32f, 0, 4, 3, 3);
  ImgHeader* broken = Create(1, 0, kImgDepth8u, 0, 4, 3, 3);
  // Alignment 2 passes the refusal table and then fails the shape check, giving -21 with the
  // general message and the value 269.
  broken->dataAlignment = 2;
  struct Case {
    ImgHeader* image;
    int32_t status;
    const char* message;
    int line;
  } cases[] = {
      {nullptr, -5, "( image == ((void *)0) )", 256},
      {h8, -5, "( image->pixelData != ((void *)0) )", 257},
      {f32, -5, "( image->depth == 32 )", 259},
      {broken, -21, "Incorrect data-ins", 269},
  };
  // h8 already has pixels, so it stops at the second refusal.
  for (const Case& c : cases) {
    reports_.clear();
    imgAllocate(c.image, 0, 0);
    ASSERT_EQ(reports_.size(), 1u) << c.message;
    EXPECT_EQ(reports_[0].status, c.status);
    EXPECT_EQ(reports_[0].function, "imgAllocate");
    EXPECT_EQ(reports_[0].message, c.message);
    EXPECT_EQ(reports_[0].line, c.line);
  }
  EXPECT_EQ(f32->pixelData, nullptr);
  // The tiling comes from imgAlignedAlloc so that kImgReleaseTiling can free it.
  ImgTiling* tiling = static_cast<ImgTiling*>(imgAlignedAlloc(1, sizeof(ImgTiling)));
  ImgHeader* tiled = Create(1, 0, kImgDepth8u, 0, 4, 3, 3);
  tiled->tiling = tiling;
  reports_.clear();
  imgAllocate(tiled, 0, 0);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].message, "( image->tiling != ((void *)0) )");
  EXPECT_EQ(reports_[0].line, 258);
  // Flags 3 free pixels and header; images without pixels, such as f32, just skip the heap free.
  for (ImgHeader* h : {h16, h8, bits, s32, f32, broken}) imgRelease(h, 3);
  imgRelease(tiled, kImgReleaseTiling | kImgReleaseHeader);
}

// Each call frees only the flagged parts. Flags 0 changes nothing. Pixels alone keep the region
// and the mask. The mask flag also frees the mask's own pixels and header.
TEST_F(ImgAlloc, ReleaseFollowsItsFlags) {
  ImgHeader* mask = Create(1, 0, kImgDepth1u, 0, 4, 8, 8);
  imgAllocate(mask, 0, 0);
  ImgHeader* h = imgCreateHeader(1, 0, kImgDepth8u, "GRAY", "GRAY", 0, 0, 4, 8, 8, nullptr, mask,
                                 nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  imgAllocate(h, 0, 0);
  h->region = imgCreateRegion(0, 1, 1, 2, 2);
  imgRelease(h, 0);
  EXPECT_NE(h->pixelData, nullptr);
  imgRelease(h, kImgReleasePixels);
  EXPECT_EQ(h->pixelData, nullptr);
  EXPECT_EQ(h->allocBase, nullptr);
  EXPECT_NE(h->region, nullptr);
  EXPECT_EQ(h->maskHeader, mask);
  imgRelease(h, kImgReleaseRegion | kImgReleaseMask);
  EXPECT_EQ(h->region, nullptr);
  EXPECT_EQ(h->maskHeader, nullptr);
  imgRelease(h, kImgReleaseHeader);  // LeakSanitizer checks that the rest went too
  // A null image is ignored whatever the flags.
  imgRelease(nullptr, 31);
}

// Each case edits a shallow copy of the valid header h, so the copy shares h's pixel block and h
// stays valid. imgCheckHeader only records the status, so reports_ must stay empty.
TEST_F(ImgAlloc, HeaderCheckRecordsWithoutCallingTheHandler) {
  ImgHeader* h = Create(2, 0, kImgDepth8u, 0, 4, 8, 8);
  imgAllocate(h, 0, 0);
  ASSERT_EQ(imgCheckHeader(h), 0);
  ImgTiling tiling{};
  ImgRegion region{};
  struct Case {
    const char* what;
    void (*apply)(ImgHeader*, ImgTiling*, ImgRegion*);
    int32_t status;
  } cases[] = {
      {"pixels and tiling", [](ImgHeader* x, ImgTiling* t, ImgRegion*) { x->tiling = t; }, -12},
      {"row step", [](ImgHeader* x, ImgTiling*, ImgRegion*) { x->rowStep = 0; }, -13},
      {"channel of interest",
       [](ImgHeader* x, ImgTiling*, ImgRegion* r) {
         *r = {3, 0, 0, 1, 1};
         // Channel 3 is above the two channels of h.
         x->region = r;
       },
       -24},
      {"region width",
       [](ImgHeader* x, ImgTiling*, ImgRegion* r) {
         *r = {1, 0, 0, 0, 1};
         x->region = r;
       },
       -25},
      {"region offset",
       [](ImgHeader* x, ImgTiling*, ImgRegion* r) {
         *r = {0, -1, 0, 1, 1};
         x->region = r;
       },
       -11},
      {"tile size",
       [](ImgHeader* x, ImgTiling* t, ImgRegion*) {
         // Only a non-null callback is needed here. pixelData is cleared so the pixels-or-tiling
         // check passes, and the 12-wide tile then fails with -23.
         static int callback;
         *t = {&callback, {}, 12, 8};
         x->tiling = t;
         x->pixelData = nullptr;
       },
       -23},
  };
  for (const Case& c : cases) {
    ImgHeader copy = *h;
    c.apply(&copy, &tiling, &region);
    imgSetErrorStatus(0);
    EXPECT_EQ(imgCheckHeader(&copy), c.status) << c.what;
    EXPECT_EQ(imgGetErrorStatus(), c.status) << c.what;
  }
  EXPECT_EQ(imgCheckHeader(nullptr), -9);
  EXPECT_TRUE(reports_.empty());
  imgRelease(h, 3);
}

// Zero-length requests still return an aligned, non-null block. Each block is freed through its
// stored heap address.
TEST_F(ImgAlloc, AlignedBlocksKeepTheWholeHeapAddress) {
  std::vector<void*> blocks;
  for (int n : {0, 1, 7, 31, 1000}) {
    for (int size : {1, 2, 4}) {
      auto* p = static_cast<unsigned char*>(imgAlignedAlloc(size, n));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 32, 0u);
      std::memset(p, 0xA5, static_cast<size_t>(size) * n);  // ASan checks the room
      blocks.push_back(p);
    }
  }
  for (void* p : blocks) imgAlignedFree(p);
  imgAlignedFree(nullptr);
  // 4 × 2^62 overflows int64, so the request is refused before the heap is asked.
  EXPECT_EQ(imgAlignedAlloc(4, int64_t{1} << 62), nullptr);
  EXPECT_EQ(imgAlignedAlloc(4, -1), nullptr);
}

TEST_F(ImgAlloc, BorderSidesFollowTheMask) {
  ImgHeader* h = Create(1, 0, kImgDepth8u, 0, 4, 4, 4);
  // Mask 0x5 sets bits 0 and 2, so only sides 0 and 2 change. The other sides keep the zeroes from
  // header creation.
  imgSetBorder(h, 3, 0x5, 77);
  EXPECT_EQ(h->borderMode[0], 3);
  EXPECT_EQ(h->borderValue[0], 77);
  EXPECT_EQ(h->borderMode[1], 0);
  EXPECT_EQ(h->borderMode[2], 3);
  EXPECT_EQ(h->borderValue[3], 0);
  imgRelease(h, kImgReleaseHeader);
}

}  // namespace
}  // namespace brel
