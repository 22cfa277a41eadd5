// brel image-processing library: image headers, aligned allocation, the
// error state and the two-dimensional real FFT.
//
// The library never ends its host. An error goes through imgReportError to
// the installed handler; the standard handler returns the status, so the
// failing operation returns as it does on a heap shortage (null header, null
// pixelData, nothing written) and the caller reads imgGetErrorStatus().
// Callers serialise their calls: the state is one process-wide block.
#ifndef BREL_IMAGING_IMAGING_H_
#define BREL_IMAGING_IMAGING_H_

#include <cstddef>
#include <cstdint>

namespace brel {

// Sample depths; bit 31 marks signed integers.
inline constexpr uint32_t kImgDepth1u = 1;
inline constexpr uint32_t kImgDepth8u = 8;
inline constexpr uint32_t kImgDepth16u = 16;
inline constexpr uint32_t kImgDepth32f = 32;
inline constexpr uint32_t kImgDepthSigned = 0x80000000u;
inline constexpr uint32_t kImgDepth8s = 0x80000008u;
inline constexpr uint32_t kImgDepth16s = 0x80000010u;
inline constexpr uint32_t kImgDepth32s = 0x80000020u;

// The header's size stamp as the format states it. The in-memory struct is
// larger on 64-bit (pointers); nobody outside this library relies on it.
inline constexpr int32_t kImgHeaderSize = 112;

// Flags of imgRelease.
inline constexpr int kImgReleaseHeader = 1;
inline constexpr int kImgReleasePixels = 2;
inline constexpr int kImgReleaseRegion = 4;
inline constexpr int kImgReleaseTiling = 8;
inline constexpr int kImgReleaseMask = 16;

// Flags of imgRealFft2D.
inline constexpr int kFftForward = 1;
inline constexpr int kFftInverse = 2;
inline constexpr int kFftNoScale = 4;
inline constexpr int kFftFixedPoint = 16;
inline constexpr int kFftFloat = 32;
inline constexpr int kFftFreeMemory = 128;

struct ImgRegion {
  int32_t channel;  // 0 = all channels, else 1..channelCount
  int32_t xOffset;
  int32_t yOffset;
  int32_t width;
  int32_t height;
};

// Only the callback and the tile size are looked at; tiles are never read.
struct ImgTiling {
  void* callback;
  void* reserved[2];
  int32_t tileWidth;
  int32_t tileHeight;
};

struct ImgHeader {
  int32_t headerSize;
  int32_t headerId;
  int32_t channelCount;
  int32_t alphaChannel;
  uint32_t depth;
  char colourModel[4];
  char channelOrder[4];
  int32_t dataOrder;    // 0 interleaved, 1 one plane per channel
  int32_t dataOrigin;   // 0 or 1, stored only
  int32_t dataAlignment;  // 4 or 8
  int32_t width;
  int32_t height;
  ImgRegion* region;
  ImgHeader* maskHeader;
  void* callerTag;
  ImgTiling* tiling;
  int32_t pixelBytes;
  unsigned char* pixelData;
  int32_t rowStep;
  int32_t borderMode[4];
  int32_t borderValue[4];
  void* allocBase;
};

using ImgErrorHandler = int32_t (*)(int32_t status, const char* function, const char* message,
                                    const char* file, int line);

struct ImgFftState;  // the FFT's plan and working-memory caches

// The library context. heapAlloc/heapFree stand for the process heap; tests
// swap them to simulate a shortage.
struct ImgContext {
  int32_t status = 0;
  int32_t mode = 0;
  ImgErrorHandler handler = nullptr;
  ImgFftState* fft = nullptr;
  void* (*heapAlloc)(size_t) = nullptr;
  void (*heapFree)(void*) = nullptr;
};

// Error state.
ImgContext* imgGetErrorState();
int32_t imgGetErrorStatus();
void imgSetErrorStatus(int32_t status);
int32_t imgGetErrorMode();
const char* imgErrorStatusText(int32_t status);
int32_t imgReportError(int32_t status, const char* function, const char* message, const char* file,
                       int line);
int32_t imgStdErrorHandler(int32_t status, const char* function, const char* message,
                           const char* file, int line);

// Aligned blocks (32-byte aligned) for the library's own structures.
// elementSize is 1, 2 or 4; a size that does not fit gives null.
void* imgAlignedAlloc(int elementSize, int64_t count);
void imgAlignedFree(void* block);

ImgHeader* imgCreateHeader(int32_t channelCount, int32_t alphaChannel, uint32_t depth,
                           const char* colourModel, const char* channelOrder, int32_t dataOrder,
                           int32_t dataOrigin, int32_t dataAlignment, int32_t width, int32_t height,
                           ImgRegion* region, ImgHeader* maskHeader, void* callerTag,
                           ImgTiling* tiling);
// A region of interest in an aligned block, released by imgRelease flag 4.
ImgRegion* imgCreateRegion(int32_t channel, int32_t xOffset, int32_t yOffset, int32_t width,
                           int32_t height);
void imgAllocate(ImgHeader* image, int fill, int32_t value);
void imgRelease(ImgHeader* image, int flags);
// 0 or the first failing status; a failure is also recorded as the status.
int32_t imgCheckHeader(const ImgHeader* image);
void imgSetBorder(ImgHeader* image, int32_t mode, int sideMask, int32_t value);

// Packed two-dimensional real FFT of the source (region) into the
// destination (region). Failures are reported; the destination is then
// untouched.
void imgRealFft2D(const ImgHeader* source, ImgHeader* destination, int flags);

}  // namespace brel

#endif  // BREL_IMAGING_IMAGING_H_
