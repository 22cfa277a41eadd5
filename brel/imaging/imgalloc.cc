// Image headers, their checks, pixel allocation and the aligned blocks.
#include <cstring>
#include <limits>

#include "brel/imaging/imaging.h"
#include "brel/imaging/imglayout.h"

namespace brel {
namespace {

// Passed as the file argument of every report from this file; the tests compare it exactly.
constexpr const char* kSource = "imgalloc";
// Passed as the line argument of the two "Incorrect data-ins" reports, so one value covers every
// shape, mask or layout failure of a function. The tests expect 148 and 269.
constexpr int kCreateLine = 148;
constexpr int kAllocateCheckLine = 269;

// The heap address sits in the word before the aligned block; it is kept
// whole so the block can be found again on 64-bit.
constexpr uintptr_t kBaseSlot = sizeof(void*);
// kBlockExtra is added to every request. The rounding in imgAlignedAlloc puts the block between
// kBaseSlot and kBaseSlot + 31 bytes past the heap address.
constexpr uintptr_t kBlockAlign = 32;
constexpr int64_t kBlockExtra = 68;

// Only the seven named depths pass. Any other value, such as 12 or the signed bit combined with 1,
// gives false.
bool DepthAllowed(uint32_t depth) {
  switch (depth) {
    case kImgDepth1u:
    case kImgDepth8u:
    case kImgDepth16u:
    case kImgDepth32f:
    case kImgDepth8s:
    case kImgDepth16s:
    case kImgDepth32s:
      return true;
    default:
      return false;
  }
}

// Checks shared by header creation (1-3, 5-9) and allocation.
int32_t CheckShape(int32_t channelCount, int32_t alphaChannel, uint32_t depth, int32_t dataOrder,
                   int32_t dataOrigin, int32_t dataAlignment, int32_t width, int32_t height,
                   const char* colourModel, const char* channelOrder, bool checkTexts) {
  // Checks run in a fixed order and the first failure wins, so zero height with no channels
  // reports -10, not -15. The texts are checked only when checkTexts is set, since allocation and
  // the header check have no texts to look at.
  if (height < 1 || width < 1) return -10;
  if (channelCount < 1) return -15;
  // A 1-bit image must have exactly one channel. This runs before the depth check.
  if (depth == kImgDepth1u && channelCount != 1) return -16;
  if (checkTexts && (colourModel == nullptr || channelOrder == nullptr)) return -14;
  if (!DepthAllowed(depth)) return -17;
  // Alpha is either absent (0) or the last channel: 3 channels allow alpha 0 or 3, never 2.
  if (alphaChannel != 0 && alphaChannel != channelCount) return -18;
  if (dataOrder != 0 && dataOrder != 1) return -19;
  if (dataOrigin != 0 && dataOrigin != 1) return -20;
  if (dataAlignment != 4 && dataAlignment != 8) return -21;
  return 0;
}

// An absent mask passes. A failure of the mask's own header comes back shifted by 100, so -12
// becomes -112, which imgErrorStatusText maps to its "Mask. " text. The depth test returns -117
// directly. imgCheckHeader also records the unshifted status along the way.
int32_t CheckMask(const ImgHeader* mask) {
  if (mask == nullptr) return 0;
  if (mask->depth != kImgDepth1u) return -117;
  if (mask->tiling != nullptr) return -26;
  const int32_t s = imgCheckHeader(mask);
  return s != 0 ? s - 100 : 0;
}

void CopyText4(char (&out)[4], const char* text) {
  // Up to four characters, as many as the text has.
  size_t i = 0;
  // Copies characters up to the first NUL and pads the rest with NULs. A text of four or more
  // characters fills all four slots with no terminator, so "GRAYISH" is stored as "GRAY".
  for (; i < 4 && text[i] != '\0'; ++i) out[i] = text[i];
  for (; i < 4; ++i) out[i] = '\0';
}

// Repeats the low bits of value across a 32-bit word so the fill loop can write whole words. With
// 8-bit, 0x1234 gives 0x34343434; with 16-bit it gives 0x12341234. 1-bit gives all ones for an odd
// value and zero for an even one. 32-bit depths use the value as it is.
uint32_t FillWord(uint32_t depth, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  switch (depth) {
    case kImgDepth1u:
      return (v & 1u) ? 0xFFFFFFFFu : 0u;
    case kImgDepth8u:
    case kImgDepth8s:
      return (v & 0xFFu) * 0x01010101u;
    case kImgDepth16u:
    case kImgDepth16s:
      return (v & 0xFFFFu) * 0x00010001u;
    default:
      return v;
  }
}

}  // namespace

bool ImgRowLayout(uint32_t depth, int32_t channelCount, int32_t dataOrder, int32_t dataAlignment,
                  int32_t width, int32_t height, int32_t* rowStep, int32_t* pixelBytes) {
  // The sign bit is masked off so the depth gives the bits per sample.
  const int64_t bits = depth & ~kImgDepthSigned;
  const int64_t unit = 8 * int64_t{dataAlignment};
  // Rows are padded to a multiple of dataAlignment bytes. Example: 8-bit, one channel, width 257,
  // alignment 4 gives 2056 bits, rounded up to 2080, a 260-byte step; height 3 then gives 780
  // bytes. In plane order each row holds one channel, and there are channelCount planes.
  const int64_t perRow = dataOrder == 0 ? width * bits * channelCount : width * bits;
  const int64_t step = (perRow + unit - 1) / unit * unit / 8;
  const int64_t bytes = step * height * (dataOrder == 0 ? 1 : channelCount);
  // The 64-bit arithmetic lets an oversized layout return false instead of wrapping. For example,
  // 4 channels of 32-bit at width 2^20 give a 2^24-byte step and 2^34 bytes at height 1024.
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (step > kMax || bytes > kMax) return false;
  *rowStep = static_cast<int32_t>(step);
  *pixelBytes = static_cast<int32_t>(bytes);
  return true;
}

// Negative counts and element sizes below 1 give null. The heap address is written into the
// kBaseSlot bytes just before the returned block so that imgAlignedFree can find it again.
void* imgAlignedAlloc(int elementSize, int64_t count) {
  if (elementSize < 1 || count < 0) return nullptr;
  // Dividing instead of multiplying keeps elementSize × count + kBlockExtra from overflowing
  // int64.
  if (count > (std::numeric_limits<int64_t>::max() - kBlockExtra) / elementSize) return nullptr;
  const int64_t bytes = elementSize * count + kBlockExtra;
  // This can only fail where size_t is narrower than 64 bits.
  if (static_cast<uint64_t>(bytes) > std::numeric_limits<size_t>::max()) return nullptr;
  void* base = imgGetErrorState()->heapAlloc(static_cast<size_t>(bytes));
  if (base == nullptr) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  // Rounds the address past the base slot up to 32. With 8-byte pointers, a heap address ending in
  // 0x1008 gives 0x1020, 24 bytes in, which leaves the slot at 0x1018.
  const uintptr_t aligned = (start + kBaseSlot + kBlockAlign - 1) & ~(kBlockAlign - 1);
  unsigned char* block = static_cast<unsigned char*>(base) + (aligned - start);
  std::memcpy(block - kBaseSlot, &base, sizeof base);
  return block;
}

// Null is ignored. Otherwise the heap address stored by imgAlignedAlloc is read back and passed to
// the context's heapFree, so only blocks from imgAlignedAlloc may come here.
void imgAlignedFree(void* block) {
  if (block == nullptr) return;
  void* base;
  std::memcpy(&base, static_cast<unsigned char*>(block) - kBaseSlot, sizeof base);
  imgGetErrorState()->heapFree(base);
}

// Validates the arguments, computes the row layout and returns a zeroed, 32-byte aligned header
// with no pixels; imgAllocate adds them later. A failed check is reported once with its status and
// gives null, while a heap shortage gives null with no report. Region, mask, callerTag and tiling
// are stored as pointers; imgRelease frees region, mask and tiling only when flagged.
ImgHeader* imgCreateHeader(int32_t channelCount, int32_t alphaChannel, uint32_t depth,
                           const char* colourModel, const char* channelOrder, int32_t dataOrder,
                           int32_t dataOrigin, int32_t dataAlignment, int32_t width, int32_t height,
                           ImgRegion* region, ImgHeader* maskHeader, void* callerTag,
                           ImgTiling* tiling) {
  int32_t status = CheckShape(channelCount, alphaChannel, depth, dataOrder, dataOrigin,
                              dataAlignment, width, height, colourModel, channelOrder, true);
  // The mask is checked only after the shape has passed, so a bad shape's status wins over a bad
  // mask.
  if (status == 0) status = CheckMask(maskHeader);
  int32_t rowStep = 0;
  int32_t pixelBytes = 0;
  if (status == 0 && !ImgRowLayout(depth, channelCount, dataOrder, dataAlignment, width, height,
                                   &rowStep, &pixelBytes)) {
    // A layout too large for int32 is reported as an image-size error.
    status = -10;
  }
  if (status != 0) {
    imgReportError(status, "imgCreateHeader", "Incorrect data-ins", kSource, kCreateLine);
    return nullptr;
  }
  void* block = imgAlignedAlloc(1, sizeof(ImgHeader));
  if (block == nullptr) return nullptr;
  ImgHeader* h = static_cast<ImgHeader*>(block);
  // Zeroing leaves every border mode and border value at 0.
  std::memset(h, 0, sizeof *h);
  h->headerSize = kImgHeaderSize;
  h->headerId = 0;
  h->channelCount = channelCount;
  h->alphaChannel = alphaChannel;
  h->depth = depth;
  CopyText4(h->colourModel, colourModel);
  CopyText4(h->channelOrder, channelOrder);
  h->dataOrder = dataOrder;
  h->dataOrigin = dataOrigin;
  h->dataAlignment = dataAlignment;
  h->width = width;
  h->height = height;
  h->region = region;
  h->maskHeader = maskHeader;
  h->callerTag = callerTag;
  h->tiling = tiling;
  h->pixelBytes = pixelBytes;
  h->pixelData = nullptr;
  h->rowStep = rowStep;
  h->allocBase = nullptr;
  return h;
}

ImgRegion* imgCreateRegion(int32_t channel, int32_t xOffset, int32_t yOffset, int32_t width,
                           int32_t height) {
  // ImgRegion is five int32 fields, so five 4-byte elements give its size. The aligned block lets
  // imgRelease free it with imgAlignedFree. A heap shortage gives null without a report.
  ImgRegion* r = static_cast<ImgRegion*>(imgAlignedAlloc(4, 5));
  if (r != nullptr) *r = ImgRegion{channel, xOffset, yOffset, width, height};
  return r;
}

void imgAllocate(ImgHeader* image, int fill, int32_t value) {
  struct Refusal {
    bool failed;
    const char* message;
    int line;
  };
  // Every condition is evaluated before the loop, each guarded against a null image. The first
  // true one in table order is reported with -5 and ends the call, so an already allocated 32-bit
  // float image reports the pixelData refusal.
  const Refusal refusals[] = {
      {image == nullptr, "( image == ((void *)0) )", 256},
      {image != nullptr && image->pixelData != nullptr, "( image->pixelData != ((void *)0) )", 257},
      {image != nullptr && image->tiling != nullptr, "( image->tiling != ((void *)0) )", 258},
      {image != nullptr && image->depth == kImgDepth32f, "( image->depth == 32 )", 259},
  };
  for (const Refusal& r : refusals) {
    if (r.failed) {
      imgReportError(-5, "imgAllocate", r.message, kSource, r.line);
      return;
    }
  }
  // The texts are skipped here. The layout is recomputed from the header's current fields rather
  // than taken from its stored rowStep and pixelBytes.
  int32_t status = CheckShape(image->channelCount, image->alphaChannel, image->depth,
                              image->dataOrder, image->dataOrigin, image->dataAlignment,
                              image->width, image->height, nullptr, nullptr, false);
  if (status == 0) status = CheckMask(image->maskHeader);
  int32_t rowStep = 0;
  int32_t pixelBytes = 0;
  if (status == 0 &&
      !ImgRowLayout(image->depth, image->channelCount, image->dataOrder, image->dataAlignment,
                    image->width, image->height, &rowStep, &pixelBytes)) {
    status = -10;
  }
  if (status != 0) {
    imgReportError(status, "imgAllocate", "Incorrect data-ins", kSource, kAllocateCheckLine);
    return;
  }
  // Asking for dataAlignment - 1 extra bytes means that rounding the start up still leaves
  // pixelBytes bytes. A heap shortage returns with pixelData still null and no report.
  const size_t blockBytes = static_cast<size_t>(pixelBytes) + image->dataAlignment - 1;
  void* base = imgGetErrorState()->heapAlloc(blockBytes);
  if (base == nullptr) return;
  const uintptr_t start = reinterpret_cast<uintptr_t>(base);
  const uintptr_t align = static_cast<uintptr_t>(image->dataAlignment);
  const uintptr_t aligned = (start + align - 1) / align * align;
  // allocBase keeps the heap address, which imgRelease frees; pixelData is the aligned pointer
  // inside that block.
  image->allocBase = base;
  image->pixelData = static_cast<unsigned char*>(base) + (aligned - start);
  image->pixelBytes = pixelBytes;
  image->rowStep = rowStep;
  if (fill != 0) {
    const uint32_t word = FillWord(image->depth, value);
    // pixelBytes is a whole number of rows, and each row step is a multiple of dataAlignment (4 or
    // 8), so the 4-byte writes cover every byte.
    for (int32_t at = 0; at + 4 <= pixelBytes; at += 4) {
      std::memcpy(image->pixelData + at, &word, 4);
    }
  }
}

// Each flag frees one part and nulls its pointer. The header goes last because every earlier step
// reads its fields. Region, tiling and header are freed with imgAlignedFree. A null image does
// nothing.
void imgRelease(ImgHeader* image, int flags) {
  if (image == nullptr) return;
  if (flags & kImgReleaseRegion) {
    imgAlignedFree(image->region);
    image->region = nullptr;
  }
  if (flags & kImgReleaseMask) {
    // The mask is released with every flag except the mask flag itself, so a mask's own mask
    // header is left alone.
    imgRelease(image->maskHeader, kImgReleaseHeader | kImgReleasePixels | kImgReleaseRegion |
                                      kImgReleaseTiling);
    image->maskHeader = nullptr;
  }
  if (flags & kImgReleaseTiling) {
    imgAlignedFree(image->tiling);
    image->tiling = nullptr;
  }
  if (flags & kImgReleasePixels) {
    // Only pixels from imgAllocate, which have allocBase set, go back to the heap; pixelData is
    // cleared in every case.
    if (image->allocBase != nullptr) imgGetErrorState()->heapFree(image->allocBase);
    image->pixelData = nullptr;
    image->allocBase = nullptr;
  }
  if (flags & kImgReleaseHeader) imgAlignedFree(image);
}

namespace {

// Returns the first failing status in order. Exactly one of pixelData and tiling must be set. An
// untiled image needs positive pixelBytes and rowStep. Tile sides must be positive multiples of 8,
// so 12 by 8 fails with -23. A region needs channel 0..channelCount, a positive size and
// non-negative offsets; its extent is not compared with the image.
int32_t CheckHeaderFields(const ImgHeader* h) {
  if (h == nullptr) return -9;
  if ((h->pixelData == nullptr) == (h->tiling == nullptr)) return -12;
  if (h->tiling == nullptr && h->pixelBytes < 1) return -10;
  if (h->tiling == nullptr && h->rowStep < 1) return -13;
  int32_t s = CheckShape(h->channelCount, h->alphaChannel, h->depth, h->dataOrder, h->dataOrigin,
                         h->dataAlignment, h->width, h->height, nullptr, nullptr, false);
  if (s != 0) return s;
  s = CheckMask(h->maskHeader);
  if (s != 0) return s;
  if (const ImgTiling* t = h->tiling) {
    if (t->callback == nullptr) return -22;
    if (t->tileWidth < 1) return -23;
    if (t->tileHeight < 1 || t->tileWidth % 8 != 0 || t->tileHeight % 8 != 0) return -23;
  }
  if (const ImgRegion* r = h->region) {
    if (r->channel < 0 || r->channel > h->channelCount) return -24;
    if (r->height < 1 || r->width < 1) return -25;
    if (r->xOffset < 0 || r->yOffset < 0) return -11;
  }
  return 0;
}

}  // namespace

// Records a failure as the current status without calling the handler. Success leaves the previous
// status as it was.
int32_t imgCheckHeader(const ImgHeader* image) {
  const int32_t s = CheckHeaderFields(image);
  if (s != 0) imgSetErrorStatus(s);
  return s;
}

}  // namespace brel
