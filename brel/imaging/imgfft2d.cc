// Two-dimensional real FFT into the packed spectrum layout.
//
// Packed layout of an H x W result, row r: column 0 is the packed real
// transform of the column of the rows' zero-frequency terms, columns 2j-1
// and 2j the real and imaginary part of the column transform of the rows'
// frequency j, and (W even) column W-1 the packed real transform of the
// Nyquist terms. A packed real sequence of length n is X0, Re X1, Im X1, ...
// and, n even, X(n/2) last.
//
// Forward uses e^(-2 pi i ...), inverse e^(+2 pi i ...) on the same real
// input, scaled by 1/(W H) unless flag 4 is given.
#include <algorithm>
#include <cstring>

#include "brel/imaging/fft_engine.h"
#include "brel/imaging/imaging.h"
#include "brel/imaging/imgfft_fixed.h"
#include "brel/imaging/imgfft_memory.h"
#include "brel/imaging/imgfft_samples.h"
#include "brel/imaging/imgfft_transpose.h"
#include "brel/imaging/imglayout.h"

namespace brel {
namespace {

// Function and source names carried by every error report; the tests compare both strings exactly.
constexpr const char* kFunction = "imgRealFft2D";
constexpr const char* kSource = "imgfft2d";
// Location values carried by the reports of each stage: flags, source, destination, channel pair,
// plan and run. The tests expect these exact numbers, so changing one breaks them.
constexpr int kFlagsLine = 348;
constexpr int kSourceLine = 349;
constexpr int kDestinationLine = 350;
constexpr int kPairLine = 351;
constexpr int kPlanLine = 354;
constexpr int kRunLine = 360;

// Rows transformed together on the float path; their samples become the
// lanes of one batched transform.
constexpr int kRowBlock = 16;

// Outcome of one run. kNoMemory makes imgRealFft2D release all cached memory and run once more.
enum class RunResult { kOk, kNoMemory, kBadInput };

// Everything one call needs, filled by BuildPlan from both headers: per-side access and first
// channel, the common transform size with its parity and log2 (0 when not a power of two),
// direction (1 forward, -1 inverse), whether to scale, the chosen path, and that path's converters
// for the two depths.
struct Plan {
  samples::Access src;
  samples::Access dst;
  int srcFirstChannel = 0;
  int dstFirstChannel = 0;
  int channels = 0;
  int width = 0;
  bool widthEven = false;
  int log2Width = 0;
  int height = 0;
  bool heightEven = false;
  int log2Height = 0;
  int direction = 1;
  bool scale = false;
  bool fixedPath = false;
  samples::ReadFixedFn readFixed = nullptr;
  samples::WriteFixedFn writeFixed = nullptr;
  samples::ReadFloatFn readFloat = nullptr;
  samples::WriteFloatFn writeFloat = nullptr;
};

// Every failure is reported through here, so function and source names stay uniform.
void Report(int32_t status, const char* message, int line) {
  imgReportError(status, kFunction, message, kSource, line);
}

// Gives k with 2^k == n for powers of two from 2 up, else 0. For example, 8 gives 3, while 1, 6
// and 12 give 0, so 0 also means no shift-only scaling.
int Log2IfPow2(int n) {
  if (n < 2 || (n & (n - 1)) != 0) return 0;
  int k = 0;
  while ((1 << k) < n) ++k;
  return k;
}

// Lengths that take the fast fixed transforms are powers of two of at least 4; 2 and every other
// length use the direct form.
bool Fast(int n) { return n >= 4 && (n & (n - 1)) == 0; }

// Sample size in bits with the signed marker removed; SideRegion divides it by 8 to get bytes per
// sample.
int Bits(uint32_t depth) { return static_cast<int>(depth & ~kImgDepthSigned); }

// True when the region names one channel, numbered from 1; a channel of 0 or no region at all
// means every channel.
bool SelectsChannel(const ImgHeader* h) { return h->region != nullptr && h->region->channel > 0; }

// Counts only the channels that carry data; alpha, when present, is left out.
int ChannelCount(const ImgHeader* h) { return h->channelCount - (h->alphaChannel != 0 ? 1 : 0); }

// Message texts for the checks in CheckSide, one set per side, so that a report names the image it
// concerns.
struct SideTexts {
  const char* isNull;
  const char* alpha;
  const char* alphaNoRegion;
  const char* alphaRegionChannel;
  const char* oneBit;
  const char* noPixels;
};

constexpr SideTexts kSrcTexts = {
    "srcImage==0",
    "srcImage->alphaChannel > 0 && srcImage->alphaChannel != srcImage->channelCount",
    "srcImage->alphaChannel == 1 && srcImage->region == 0",
    "srcImage->alphaChannel == 1 && srcImage->region->channel != 1",
    "srcImage->depth == 1",
    "srcImage->pixelData == ((void*)(0))",
};

constexpr SideTexts kDstTexts = {
    "dstImage==0",
    "dstImage->alphaChannel > 0 && dstImage->alphaChannel != dstImage->channelCount",
    "dstImage->alphaChannel == 1 && dstImage->region == 0",
    "dstImage->alphaChannel == 1 && dstImage->region->channel != 1",
    "dstImage->depth == 1",
    "dstImage->pixelData == ((void*)(0))",
};

// Validates one header in order: null, then imgCheckHeader, then alpha, one-bit depth and missing
// pixels. The first failure is reported with the side's location value and ends the call. A header
// that imgCheckHeader rejects is reported with that status and "Incorrect Image", so the later
// texts are never reached for it.
bool CheckSide(const ImgHeader* h, const SideTexts& t, int line) {
  if (h == nullptr) {
    Report(-5, t.isNull, line);
    return false;
  }
  const int32_t status = imgCheckHeader(h);
  if (status != 0) {
    Report(status, "Incorrect Image", line);
    return false;
  }
  const char* failed = nullptr;
  // The rules form an else-if chain, so only the first rule broken is reported.
  if (h->alphaChannel > 0 && h->alphaChannel != h->channelCount) {
    failed = t.alpha;
  } else if (h->alphaChannel == 1 && h->region == nullptr) {
    failed = t.alphaNoRegion;
  } else if (h->alphaChannel == 1 && h->region->channel != 1) {
    failed = t.alphaRegionChannel;
  } else if (h->depth == kImgDepth1u) {
    failed = t.oneBit;
  } else if (h->pixelData == nullptr) {
    failed = t.noPixels;
  }
  if (failed != nullptr) {
    Report(-5, failed, line);
    return false;
  }
  return true;
}

// Channel counts must agree. Without selection on either side, the data-channel counts must be
// equal. A side that selects one channel needs the other to have exactly one data channel, unless
// that side selects too. Two selecting sides always pass.
bool CheckPair(const ImgHeader* src, const ImgHeader* dst) {
  const bool srcSelects = SelectsChannel(src);
  const bool dstSelects = SelectsChannel(dst);
  if (!srcSelects && !dstSelects && ChannelCount(src) != ChannelCount(dst)) {
    Report(-5,
           "(srcImage->channelCount - (srcImage->alphaChannel != 0)) != (dstImage->channelCount "
           "- (dstImage->alphaChannel != 0))",
           kPairLine);
    return false;
  }
  if (srcSelects && !dstSelects && ChannelCount(dst) != 1) {
    Report(-5, "(dstImage->channelCount - (dstImage->alphaChannel != 0)) != "
               "(srcImage->region->channel > 0)",
           kPairLine);
    return false;
  }
  if (!srcSelects && dstSelects && ChannelCount(src) != 1) {
    Report(-5, "(srcImage->channelCount - (srcImage->alphaChannel != 0)) != "
               "(dstImage->region->channel > 0)",
           kPairLine);
    return false;
  }
  return true;
}

// Region of one side cut to its image; false when nothing of it lies inside.
bool SideRegion(const ImgHeader* h, samples::Access* a, int* width, int* height, int* first) {
  const ImgRegion* r = h->region;
  a->data = h->pixelData;
  a->rowStep = h->rowStep;
  a->channelCount = h->channelCount;
  a->imageHeight = h->height;
  // Without a region, the whole image is used, starting at (0, 0).
  a->x0 = r ? r->xOffset : 0;
  a->y0 = r ? r->yOffset : 0;
  a->bytes = Bits(h->depth) / 8;
  a->dataOrder = h->dataOrder;
  *width = std::min(r ? r->width : h->width, h->width - a->x0);
  *height = std::min(r ? r->height : h->height, h->height - a->y0);
  *first = SelectsChannel(h) ? h->region->channel - 1 : 0;
  // The extent is cut to what remains past the offset. An 8-wide image with xOffset 8 gives min(4,
  // 0) = 0, so the side is refused. first is the 0-based index of a selected channel.
  return *width > 0 && *height > 0;
}

// The farthest sample the transform touches must lie inside the pixel
// block; a header filled by hand can claim more than was allocated.
bool Covers(const ImgHeader* h, const samples::Access& a, int width, int height, int lastChannel) {
  // Byte offset of the last sample touched. Interleaved data (dataOrder 0) holds channelCount
  // samples per pixel in each row; otherwise each channel is a plane of imageHeight rows, stacked
  // one after another.
  int64_t last;
  if (a.dataOrder == 0) {
    last = int64_t{a.y0 + height - 1} * a.rowStep +
           (int64_t{a.x0 + width - 1} * a.channelCount + lastChannel) * a.bytes;
  } else {
    last = (int64_t{lastChannel} * a.imageHeight + a.y0 + height - 1) * a.rowStep +
           int64_t{a.x0 + width - 1} * a.bytes;
  }
  // Bytes one row of the transformed area needs. It must fit within rowStep, so that no row runs
  // into the next one.
  const int64_t rowNeed = a.dataOrder == 0 ? int64_t{a.x0 + width} * a.channelCount * a.bytes
                                           : int64_t{a.x0 + width} * a.bytes;
  // Example: an 8u 8 x 8 block of 64 bytes with rowStep 8 but a claimed height of 64 gives last =
  // 63 * 8 + 7 = 511. Since 512 > 64, the header is refused.
  return a.rowStep > 0 && rowNeed <= a.rowStep && last + a.bytes <= h->pixelBytes;
}

// Fails, and the caller then reports "Error in input data", when either region is empty, the
// channel counts differ, either block is too small, or a depth has no converter. The transform
// size is the smaller extent on each axis, so the larger side is only partly read or written.
bool BuildPlan(const ImgHeader* src, ImgHeader* dst, int flags, Plan* p) {
  int srcWidth, srcHeight, dstWidth, dstHeight;
  if (!SideRegion(src, &p->src, &srcWidth, &srcHeight, &p->srcFirstChannel)) return false;
  if (!SideRegion(dst, &p->dst, &dstWidth, &dstHeight, &p->dstFirstChannel)) return false;
  const int srcChannels = SelectsChannel(src) ? 1 : ChannelCount(src);
  const int dstChannels = SelectsChannel(dst) ? 1 : ChannelCount(dst);
  if (srcChannels != dstChannels) return false;
  p->channels = srcChannels;
  // For example, a source region of 8 x 8 against a destination region of 4 x 6 gives a 4 x 6
  // transform.
  p->width = std::min(srcWidth, dstWidth);
  p->height = std::min(srcHeight, dstHeight);
  p->widthEven = p->width % 2 == 0;
  p->heightEven = p->height % 2 == 0;
  p->log2Width = Log2IfPow2(p->width);
  p->log2Height = Log2IfPow2(p->height);
  if (!Covers(src, p->src, p->width, p->height, p->srcFirstChannel + p->channels - 1) ||
      !Covers(dst, p->dst, p->width, p->height, p->dstFirstChannel + p->channels - 1)) {
    return false;
  }
  // Anything without kFftForward is treated as inverse, because the caller has already refused
  // both flags and neither. Only the inverse is scaled, and kFftNoScale turns that off.
  p->direction = (flags & kFftForward) ? 1 : -1;
  p->scale = p->direction < 0 && (flags & kFftNoScale) == 0;

  // A 32f side on either end forces floats, ahead of kFftFixedPoint. Next comes the fixed flag,
  // then the float flag or a 32s source. Otherwise the fixed path is taken for at most 128
  // samples: 16 x 8 = 128 goes fixed, 16 x 16 = 256 goes float.
  if (src->depth == kImgDepth32f || dst->depth == kImgDepth32f) {
    p->fixedPath = false;
  } else if (flags & kFftFixedPoint) {
    p->fixedPath = true;
  } else if ((flags & kFftFloat) || src->depth == kImgDepth32s) {
    p->fixedPath = false;
  } else {
    auto small = [](int n, int log2n) { return log2n != 0 ? log2n <= 7 : n <= 128; };
    p->fixedPath = int64_t{p->width} * p->height <= 128 && small(p->width, p->log2Width) &&
                   small(p->height, p->log2Height);
  }
  if (p->fixedPath) {
    p->readFixed = samples::FixedReader(src->depth);
    p->writeFixed = samples::FixedWriter(dst->depth);
    // The fixed path needs converters for both depths; if either is missing, the plan fails.
    return p->readFixed != nullptr && p->writeFixed != nullptr;
  }
  p->readFloat = samples::FloatReader(src->depth);
  p->writeFloat = samples::FloatWriter(dst->depth);
  return p->readFloat != nullptr && p->writeFloat != nullptr;
}

// --- fixed-point path ----------------------------------------------------

// Real transform of n values at `data` into packed order in place; `temp`
// holds n values for the direct form.
RunResult FixedReal(ImgFftState& st, int32_t* data, int32_t* temp, int n, int direction) {
  // Fast lengths use the complex factors of n / 2, the factors of n and a bit-reversal table of
  // log2(n) - 1 bits. For example, n = 16 asks for factors of 8 and 16 and a 3-bit table. Any
  // table the state cannot supply gives kNoMemory.
  if (Fast(n)) {
    const int16_t* half = st.FixedFactors(n / 2);
    const int16_t* full = st.FixedFactors(n);
    const int32_t* rev = st.BitReversal(Log2IfPow2(n) - 1);
    if (!half || !full || !rev) return RunResult::kNoMemory;
    fixed::RealFft(data, n, direction, half, full, rev);
    return RunResult::kOk;
  }
  const int16_t* f = st.FixedFactors(n);
  if (!f) return RunResult::kNoMemory;
  // The direct form writes its result into temp, so it is copied back to keep the transform in
  // place.
  fixed::DirectReal(data, temp, n, direction, f);
  std::memcpy(data, temp, sizeof(int32_t) * n);
  return RunResult::kOk;
}

// Complex transform of n points stored as interleaved real and imaginary values (2n in all), done
// in place. Fast lengths run the transform and then reorder pairs with a log2(n)-bit table; other
// lengths go through temp, which must hold 2n values.
RunResult FixedComplex(ImgFftState& st, int32_t* data, int32_t* temp, int n, int direction) {
  const int16_t* f = st.FixedFactors(n);
  if (!f) return RunResult::kNoMemory;
  if (Fast(n)) {
    const int32_t* rev = st.BitReversal(Log2IfPow2(n));
    if (!rev) return RunResult::kNoMemory;
    fixed::ComplexFft(data, n, direction, f);
    fixed::BitReversePairs(data, Log2IfPow2(n), rev);
    return RunResult::kOk;
  }
  fixed::DirectComplex(data, temp, n, direction, f);
  std::memcpy(data, temp, sizeof(int32_t) * 2 * n);
  return RunResult::kOk;
}

// One-dimensional form over n samples; scaling shifts by 6 + log2 n for a
// fast length, else shifts by 6 and divides by n.
RunResult FixedLine(ImgFftState& st, const Plan& p, int n, const unsigned char* in,
                    ptrdiff_t inStep, unsigned char* out, ptrdiff_t outStep) {
  int32_t* data = st.TakeInt(n);
  int32_t* temp = st.TakeInt(n);
  if (!data || !temp) return RunResult::kNoMemory;
  p.readFixed(in, inStep, n, data);
  // Multiplying by 64 adds six fraction bits before the transform; the shift by 6 afterwards
  // removes them.
  fixed::MultiplyBy64(data, n);
  const RunResult r = FixedReal(st, data, temp, n, p.direction);
  if (r != RunResult::kOk) return r;
  // With scaling and a fast length, the division by n folds into the shift: n = 8 shifts by 9,
  // that is, divides by 64 * 8. Otherwise the code shifts by 6 and, when scaling, divides by n
  // separately.
  if (p.scale && Fast(n)) {
    fixed::ShiftRight(data, n, 6 + Log2IfPow2(n));
  } else {
    fixed::ShiftRight(data, n, 6);
    if (p.scale) fixed::DivideBy(data, n, n);
  }
  p.writeFixed(out, outStep, n, data);
  return RunResult::kOk;
}

// Whole-plane fixed transform. Each row is read, multiplied by 64 and turned into packed order.
// Then each column of that packed matrix is transformed, either as a real sequence (column 0, and
// column W-1 for even W) or as complex pairs of neighbouring columns. Finally the result is scaled
// and written row by row.
RunResult FixedPlane(ImgFftState& st, const Plan& p) {
  const int w = p.width;
  const int h = p.height;
  int32_t* rows = st.TakeInt(int64_t{w} * h);
  // temp serves both the row direct form (W values) and the complex column direct form (2H
  // values), hence the larger of the two. column holds H complex points, interleaved.
  int32_t* temp = st.TakeInt(std::max(w, 2 * h));
  int32_t* column = st.TakeInt(2 * int64_t{h});
  if (!rows || !temp || !column) return RunResult::kNoMemory;
  const ptrdiff_t srcStep = samples::RowStep(p.src);
  for (int r = 0; r < h; ++r) {
    int32_t* row = rows + int64_t{r} * w;
    p.readFixed(samples::At(p.src, 0, r), srcStep, w, row);
    fixed::MultiplyBy64(row, w);
    const RunResult res = FixedReal(st, row, temp, w, p.direction);
    if (res != RunResult::kOk) return res;
  }
  // The real columns: zero-frequency terms, and the Nyquist terms for even W.
  for (int c : {0, w - 1}) {
    if (c == w - 1 && !p.widthEven) continue;
    for (int r = 0; r < h; ++r) column[r] = rows[int64_t{r} * w + c];
    const RunResult res = FixedReal(st, column, temp, h, p.direction);
    if (res != RunResult::kOk) return res;
    for (int r = 0; r < h; ++r) rows[int64_t{r} * w + c] = column[r];
  }
  // Column pairs between the real columns. W = 8 gives 3 pairs (columns 1..6), with column 7 as
  // Nyquist; W = 5 gives 2 pairs (columns 1..4).
  const int pairs = p.widthEven ? w / 2 - 1 : (w - 1) / 2;
  for (int j = 1; j <= pairs; ++j) {
    for (int r = 0; r < h; ++r) {
      column[2 * r] = rows[int64_t{r} * w + 2 * j - 1];
      column[2 * r + 1] = rows[int64_t{r} * w + 2 * j];
    }
    const RunResult res = FixedComplex(st, column, temp, h, p.direction);
    if (res != RunResult::kOk) return res;
    for (int r = 0; r < h; ++r) {
      rows[int64_t{r} * w + 2 * j - 1] = column[2 * r];
      rows[int64_t{r} * w + 2 * j] = column[2 * r + 1];
    }
  }
  const int64_t count = int64_t{w} * h;
  // Shift-only scaling needs both sides to be powers of two: 8 x 4 shifts by 6 + 3 + 2 = 11, while
  // 5 x 3 shifts by 6 and then divides by 15.
  if (p.scale && p.log2Width != 0 && p.log2Height != 0) {
    fixed::ShiftRight(rows, count, 6 + p.log2Width + p.log2Height);
  } else {
    fixed::ShiftRight(rows, count, 6);
    if (p.scale) fixed::DivideBy(rows, count, static_cast<int32_t>(count));
  }
  const ptrdiff_t dstStep = samples::RowStep(p.dst);
  for (int r = 0; r < h; ++r) {
    p.writeFixed(samples::At(p.dst, 0, r), dstStep, w, rows + int64_t{r} * w);
  }
  return RunResult::kOk;
}

// --- floating-point path ---------------------------------------------------

struct RowWork {
  float* in;  // rows of samples as read
  float* zr;  // lane layout: point i of row l at [i * rows + l]
  float* zi;
  // Scratch buffers that fft::Execute may leave its result in.
  float* sr;
  float* si;
  float* tr;  // split result in lane layout, bins x rows
  float* ti;
};

// Reads `rows` rows of n samples starting at image row r0 into the lane
// layout: sample pairs of a row become one complex point (odd n: the samples
// with no imaginary part).
void ReadRows(const Plan& p, const RowWork& wk, int r0, int rows, int n) {
  const ptrdiff_t step = samples::RowStep(p.src);
  for (int l = 0; l < rows; ++l) {
    p.readFloat(samples::At(p.src, 0, r0 + l), step, n, wk.in + int64_t{l} * n);
  }
  if (n % 2 == 0) {
    // Even n: even-indexed samples become the real parts and odd-indexed samples the imaginary
    // parts of n / 2 points per lane.
    transpose::Deinterleave(wk.in, n, rows, n / 2, wk.zr, wk.zi, rows);
  } else {
    // Odd n: each row is transposed whole into the real parts and the imaginary parts are zeroed,
    // giving n purely real points.
    transpose::Matrix(wk.in, n, rows, n, wk.zr, rows);
    std::fill_n(wk.zi, int64_t{n} * rows, 0.0f);
  }
}

// Spectrum bins 0 .. K (K = n/2 for even n, (n - 1)/2 for odd n) of the
// rows in wk.zr/zi, left in wk.tr/ti in lane layout.
RunResult FloatRealRows(ImgFftState& st, const RowWork& wk, int rows, int n, int sign) {
  const bool even = n % 2 == 0;
  // Even n runs a complex transform of n / 2 points and then splits it; odd n transforms all n
  // real points directly.
  const int m = even ? n / 2 : n;
  const fft::Plan* plan = st.Plan(m, sign);
  const float* split = even ? st.Split(n, sign) : nullptr;
  if (!plan || (even && !split)) return RunResult::kNoMemory;
  // A true return means Execute left its result in sr/si rather than zr/zi; the two pointers below
  // follow whichever buffer holds it.
  const bool inScratch = fft::Execute(*plan, wk.zr, wk.zi, wk.sr, wk.si, rows, rows);
  const float* zr = inScratch ? wk.sr : wk.zr;
  const float* zi = inScratch ? wk.si : wk.zi;
  if (!even) {
    // Odd n keeps bins 0 .. (n - 1) / 2 of each lane, for example 3 of 5. The remaining bins are
    // the conjugates of these for real input.
    const int64_t count = int64_t{(n - 1) / 2 + 1} * rows;
    std::memcpy(wk.tr, zr, sizeof(float) * count);
    std::memcpy(wk.ti, zi, sizeof(float) * count);
    return RunResult::kOk;
  }
  float* __restrict tr = wk.tr;
  float* __restrict ti = wk.ti;
  for (int l = 0; l < rows; ++l) {
    // Bin 0 is the sum and bin m the difference of Z_0's real and imaginary parts; both bins are
    // real.
    tr[l] = zr[l] + zi[l];
    ti[l] = 0.0f;
    tr[int64_t{m} * rows + l] = zr[l] - zi[l];
    ti[int64_t{m} * rows + l] = 0.0f;
  }
  // X_k = (A + conj B)/2 - i w (A - conj B)/2 with A = Z_k, B = Z_(m-k).
  for (int k = 1; k < m; ++k) {
    // split holds one complex factor w per k, as interleaved real and imaginary values.
    const float wr = split[2 * k];
    const float wi = split[2 * k + 1];
    const float* ar = zr + int64_t{k} * rows;
    const float* ai = zi + int64_t{k} * rows;
    const float* br = zr + int64_t{m - k} * rows;
    const float* bi = zi + int64_t{m - k} * rows;
    float* xr = tr + int64_t{k} * rows;
    float* xi = ti + int64_t{k} * rows;
    for (int l = 0; l < rows; ++l) {
      // er/ei is (A + conj B)/2 and orr/oi is (A - conj B)/2. pr/pi is w times the latter, and
      // subtracting i times it gives the real part er + pi and the imaginary part ei - pr.
      const float er = 0.5f * (ar[l] + br[l]);
      const float ei = 0.5f * (ai[l] - bi[l]);
      const float orr = 0.5f * (ar[l] - br[l]);
      const float oi = 0.5f * (ai[l] + bi[l]);
      const float pr = wr * orr - wi * oi;
      const float pi = wr * oi + wi * orr;
      xr[l] = er + pi;
      xi[l] = ei - pr;
    }
  }
  return RunResult::kOk;
}

// Packed value r of a real sequence of length n whose full spectrum is
// re/im[k * step].
inline float PackedAt(const float* re, const float* im, int64_t step, int n, int r) {
  // Example n = 8: r = 1, 2 give Re and Im of bin 1, r = 5, 6 those of bin 3, and r = 7 the real
  // bin 4. For odd n = 5, r = 3, 4 give bin 2, and there is no Nyquist value.
  if (r == 0) return re[0];
  if (n % 2 == 0 && r == n - 1) return re[int64_t{n / 2} * step];
  const int k = (r + 1) / 2;
  return (r % 2 == 1) ? re[k * step] : im[k * step];
}

// One-dimensional float transform along a single row or column. It reads n samples with the given
// step and forms points as ReadRows does for one lane. It then runs FloatRealRows with one lane
// and writes the packed values, scaled by 1/n when scaling.
RunResult FloatLine(ImgFftState& st, const Plan& p, int n, const unsigned char* in,
                    ptrdiff_t inStep, unsigned char* out, ptrdiff_t outStep) {
  const int m = n % 2 == 0 ? n / 2 : n;
  // n / 2 + 1 bins covers both parities: 8 gives 5 bins and 5 gives 3.
  const int bins = n / 2 + 1;
  RowWork wk{st.TakeFloat(n),    st.TakeFloat(m),    st.TakeFloat(m), st.TakeFloat(m),
             st.TakeFloat(m),    st.TakeFloat(bins), st.TakeFloat(bins)};
  float* line = st.TakeFloat(n);
  if (!wk.in || !wk.zr || !wk.zi || !wk.sr || !wk.si || !wk.tr || !wk.ti || !line) {
    return RunResult::kNoMemory;
  }
  p.readFloat(in, inStep, n, wk.in);
  if (n % 2 == 0) {
    for (int i = 0; i < m; ++i) {
      wk.zr[i] = wk.in[2 * i];
      wk.zi[i] = wk.in[2 * i + 1];
    }
  } else {
    std::memcpy(wk.zr, wk.in, sizeof(float) * n);
    std::fill_n(wk.zi, n, 0.0f);
  }
  const RunResult r = FloatRealRows(st, wk, 1, n, p.direction);
  if (r != RunResult::kOk) return r;
  const float factor = p.scale ? 1.0f / static_cast<float>(n) : 1.0f;
  for (int i = 0; i < n; ++i) line[i] = PackedAt(wk.tr, wk.ti, 1, n, i) * factor;
  p.writeFloat(out, outStep, n, line);
  return RunResult::kOk;
}

// Whole-plane float transform. Rows go through FloatRealRows in blocks of up to kRowBlock lanes,
// and their bins are gathered into H x bins matrices. One batched column transform of length H
// then covers all bins, and each output row is packed from that full spectrum.
RunResult FloatPlane(ImgFftState& st, const Plan& p) {
  const int w = p.width;
  const int h = p.height;
  const int block = std::min(kRowBlock, h);
  const int m = p.widthEven ? w / 2 : w;
  const int bins = p.widthEven ? w / 2 + 1 : (w - 1) / 2 + 1;
  const int64_t plane = int64_t{h} * bins;
  // Lane buffers hold both the m input points and the bins of each lane, so each takes the larger
  // count times the block.
  const int64_t lanes = int64_t{block} * std::max(m, bins);
  RowWork wk{st.TakeFloat(int64_t{block} * w), st.TakeFloat(lanes), st.TakeFloat(lanes),
             st.TakeFloat(lanes), st.TakeFloat(lanes), st.TakeFloat(lanes), st.TakeFloat(lanes)};
  float* colRe = st.TakeFloat(plane);
  float* colIm = st.TakeFloat(plane);
  float* scrRe = st.TakeFloat(plane);
  float* scrIm = st.TakeFloat(plane);
  float* line = st.TakeFloat(w);
  const fft::Plan* columnPlan = st.Plan(h, p.direction);
  if (!wk.in || !wk.zr || !wk.zi || !wk.sr || !wk.si || !wk.tr || !wk.ti || !colRe || !colIm || !scrRe ||
      !scrIm || !line || !columnPlan) {
    return RunResult::kNoMemory;
  }
  for (int r0 = 0; r0 < h; r0 += block) {
    const int rows = std::min(block, h - r0);
    ReadRows(p, wk, r0, rows, w);
    const RunResult r = FloatRealRows(st, wk, rows, w, p.direction);
    if (r != RunResult::kOk) return r;
    // Turns the lane layout (bins x rows) into row-major order with stride bins, so colRe[r * bins
    // + k] is bin k of image row r.
    transpose::Matrix(wk.tr, rows, bins, rows, colRe + int64_t{r0} * bins, bins);
    transpose::Matrix(wk.ti, rows, bins, rows, colIm + int64_t{r0} * bins, bins);
  }
  // Each of the bins columns is one lane with stride bins, and the H-point transform runs over all
  // of them together.
  const bool inScratch = fft::Execute(*columnPlan, colRe, colIm, scrRe, scrIm, bins, bins);
  const float* yr = inScratch ? scrRe : colRe;
  const float* yi = inScratch ? scrIm : colIm;
  const float factor = p.scale ? 1.0f / static_cast<float>(int64_t{w} * h) : 1.0f;
  const int pairs = p.widthEven ? w / 2 - 1 : (w - 1) / 2;
  const ptrdiff_t dstStep = samples::RowStep(p.dst);
  // A float destination row takes the packed values directly.
  const bool direct = p.dst.bytes == 4 && dstStep == 4 && p.writeFloat == samples::FloatWriter(kImgDepth32f);
  for (int r = 0; r < h; ++r) {
    unsigned char* target = samples::At(p.dst, 0, r);
    // A hand-made header may place a row off float alignment: that row goes
    // through the writer.
    const bool in_place = direct && reinterpret_cast<uintptr_t>(target) % alignof(float) == 0;
    float* out = in_place ? reinterpret_cast<float*>(target) : line;
    const float* __restrict rr = yr + int64_t{r} * bins;
    const float* __restrict ri = yi + int64_t{r} * bins;
    // Column 0 holds the transforms of the rows' zero-frequency terms, a real sequence, so its
    // packed value for row r is read from the full column spectrum. Column w/2 is treated the same
    // way for the Nyquist term of even W.
    out[0] = PackedAt(yr, yi, bins, h, r) * factor;
    // The two loops differ only in the multiply; the unscaled loop copies the values unchanged.
    if (factor == 1.0f) {
      for (int j = 1; j <= pairs; ++j) {
        out[2 * j - 1] = rr[j];
        out[2 * j] = ri[j];
      }
    } else {
      for (int j = 1; j <= pairs; ++j) {
        out[2 * j - 1] = rr[j] * factor;
        out[2 * j] = ri[j] * factor;
      }
    }
    if (p.widthEven) out[w - 1] = PackedAt(yr + w / 2, yi + w / 2, bins, h, r) * factor;
    // Rows that could not be written in place were built in line and go through the converter.
    if (!in_place) p.writeFloat(target, dstStep, w, line);
  }
  return RunResult::kOk;
}

// --- executor ---------------------------------------------------------------

RunResult RunForm(ImgFftState& st, Plan& p) {
  // Runs the chosen form once per channel, pointing both accesses at first + c. A 1-row or
  // 1-column area takes the one-dimensional form; every other area takes the plane form. Counters
  // are cleared before the first channel and after each one.
  st.ClearCounters();
  for (int c = 0; c < p.channels; ++c) {
    p.src.channel = p.srcFirstChannel + c;
    p.dst.channel = p.dstFirstChannel + c;
    RunResult r;
    if (p.height == 1) {
      const auto line = p.fixedPath ? FixedLine : FloatLine;
      r = line(st, p, p.width, samples::At(p.src, 0, 0), samples::RowStep(p.src),
               samples::At(p.dst, 0, 0), samples::RowStep(p.dst));
    } else if (p.width == 1) {
      const auto line = p.fixedPath ? FixedLine : FloatLine;
      // Along a single column, the step between samples is the row step.
      r = line(st, p, p.height, samples::At(p.src, 0, 0), p.src.rowStep,
               samples::At(p.dst, 0, 0), p.dst.rowStep);
    } else {
      r = p.fixedPath ? FixedPlane(st, p) : FloatPlane(st, p);
    }
    if (r != RunResult::kOk) return r;
    st.ClearCounters();
  }
  return RunResult::kOk;
}

}  // namespace

// Checks the flags, both headers and their channel agreement, builds the plan and runs it,
// reporting the first problem found. Since every check comes before any write, a refused call
// leaves the destination untouched. kFftFreeMemory only releases the cached working memory and
// never looks at the images.
void imgRealFft2D(const ImgHeader* source, ImgHeader* destination, int flags) {
  ImgFftState& st = *ImgFft();
  if (flags & kFftFreeMemory) {
    st.FreeAll();
    return;
  }
  if ((flags & kFftForward) == 0 && (flags & kFftInverse) == 0) {
    Report(-5, "(flags & 1) == 0 && (flags & 2 ) == 0", kFlagsLine);
    return;
  }
  if ((flags & kFftForward) != 0 && (flags & kFftInverse) != 0) {
    Report(-5, "(flags & 1) != 0 && (flags & 2 ) != 0", kFlagsLine);
    return;
  }
  if ((flags & kFftFloat) != 0 && (flags & kFftFixedPoint) != 0) {
    Report(-5, "(flags & 32) != 0 && (flags & 16 ) != 0", kFlagsLine);
    return;
  }
  if (!CheckSide(source, kSrcTexts, kSourceLine)) return;
  if (!CheckSide(destination, kDstTexts, kDestinationLine)) return;
  if (!CheckPair(source, destination)) return;
  Plan plan;
  st.ClearCounters();
  if (!BuildPlan(source, destination, flags, &plan)) {
    Report(-5, "Error in input data", kPlanLine);
    return;
  }
  // A shortage is retried once after releasing all cached memory; a second shortage is reported as
  // -4.
  RunResult r = RunForm(st, plan);
  if (r == RunResult::kNoMemory) {
    st.FreeAll();
    r = RunForm(st, plan);
  }
  st.ClearCounters();
  if (r == RunResult::kNoMemory) Report(-4, "No working memory", kRunLine);
  if (r == RunResult::kBadInput) Report(-5, "Error in input data", kRunLine);
}

}  // namespace brel
