// The unit's grey and mono image buffers: piece-wise reads and writes,
// drawing, and the reads that run on threads of their own.
#include <cstring>
#include <memory>
#include <vector>

#include "drivers/zor32/zor32.h"
#include "drivers/zor32/zor32_draw.h"
#include "drivers/zor32/zor32_session.h"

namespace zor32 {
namespace {

// Picks which of the unit's two image buffers an operation uses. FormatOf turns the choice into
// that buffer's commands and sizes.
enum class Image { kGrey, kMono };

// The protocol constants for one image buffer. Both image loops move kChunk bytes per piece, so
// `pieces` and `size` describe the same buffer.
struct ImageFormat {
  uint8_t read_command;
  uint8_t write_command;
  uint8_t clear_command;
  // The number of kChunk-byte pieces the buffer travels in, each with its own frame.
  size_t pieces;
  size_t number_size;  // bytes of the piece number in a frame
  size_t size;
};

// Any value other than kGrey yields the mono format. Both tables are static, so the returned
// reference stays valid.
const ImageFormat& FormatOf(Image image) {
  static constexpr ImageFormat kGrey{kCmdReadGrey, kCmdWriteGrey, kCmdClearGrey, kGreyPieces, 2, kGreySize};
  static constexpr ImageFormat kMono{kCmdReadMono, kCmdWriteMono, kCmdClearMono, kMonoPieces, 1, kMonoSize};
  return image == Image::kGrey ? kGrey : kMono;
}

// Writes the number big-endian. Width 2 writes the high byte first, and any other width writes
// only the low byte. For example, 300 at width 2 becomes 01 2C, and at width 1 it becomes 2C.
void PutNumber(std::vector<uint8_t>& out, size_t value, size_t width) {
  if (width == 2) out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

// Asks for every piece and copies them in the order they arrive.
int32_t ReadImageOp(Session& s, Image image, uint8_t* out) {
  const ImageFormat& f = FormatOf(image);
  std::vector<uint8_t> request;
  // The request names the first and last piece, so a single send asks for the whole buffer, and
  // the pieces then come back as separate replies.
  PutNumber(request, 0, f.number_size);
  PutNumber(request, f.pieces - 1, f.number_size);
  int32_t rc = s.Send(f.read_command, request, kWriteMs);
  if (rc != ZOR_OK) return rc;
  // Pieces collect in a local buffer and reach `out` only after every piece has arrived, so a
  // failure partway through leaves the caller's buffer as it was.
  std::vector<uint8_t> buffer(f.size);
  for (size_t piece = 0; piece < f.pieces; ++piece) {
    Packet reply;
    // Each reply must carry the piece number plus kChunk bytes. The number is skipped by
    // offsetting by number_size, and placement follows the loop counter, so the fourth reply lands
    // at 3 * kChunk.
    rc = s.ReceiveEcho(f.read_command, kPieceReplyMs, f.number_size + kChunk, &reply);
    if (rc != ZOR_OK) return rc;
    std::memcpy(buffer.data() + piece * kChunk, reply.data.data() + f.number_size, kChunk);
  }
  std::memcpy(out, buffer.data(), f.size);
  return ZOR_OK;
}

// Sends one request per piece, each made of the piece number followed by kChunk bytes from `in`,
// so `in` must hold pieces * kChunk bytes. It stops at the first failing piece, and the pieces
// before it have already gone to the unit.
int32_t WriteImageOp(Session& s, Image image, const uint8_t* in) {
  const ImageFormat& f = FormatOf(image);
  for (size_t piece = 0; piece < f.pieces; ++piece) {
    std::vector<uint8_t> data;
    PutNumber(data, piece, f.number_size);
    data.insert(data.end(), in + piece * kChunk, in + (piece + 1) * kChunk);
    const int32_t rc = s.Request(f.write_command, data, kWriteChunkMs, kChunkAckMs);
    if (rc != ZOR_OK) return rc;
  }
  return ZOR_OK;
}

// The blocking reads and the threaded reads both use this path, so both go through WithLock the
// same way.
int32_t ReadImage(Unit& unit, Image image, uint8_t* out) {
  return WithLock(unit, true, [&](Session& s) { return ReadImageOp(s, image, out); });
}

int32_t DrawImage(Image image, ZOR_PIXEL_BUFFER* target, int32_t x, int32_t y, int32_t w, int32_t h,
                  const uint8_t* data) {
  return image == Image::kGrey ? DrawGrey(target, x, y, w, h, data) : DrawMono(target, x, y, w, h, data);
}

// Accepts a buffer only if it has pixels, a positive size and a stride at least as wide as a row.
// A width of 100 with a stride of 96 fails.
bool ValidTarget(const ZOR_PIXEL_BUFFER* t) {
  return t != nullptr && t->pixels != nullptr && t->width > 0 && t->height > 0 && t->stride >= t->width;
}

// The handle is checked before the pointer, so a bad handle together with a null `out` reports
// ZOR_INVALID_HANDLE.
int32_t Read(ZOR_HANDLE* handle, Image image, uint8_t* out) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (out == nullptr) return ZOR_INVALID_POINTER;
  return ReadImage(*unit, image, out);
}

int32_t Write(ZOR_HANDLE* handle, Image image, const uint8_t* in) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (in == nullptr) return ZOR_INVALID_POINTER;
  return WithLock(*unit, true, [&](Session& s) { return WriteImageOp(s, image, in); });
}

int32_t Clear(ZOR_HANDLE* handle, Image image) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // A single request with no data clears the chosen buffer on the unit.
  return WithLock(*unit, true,
                  [&](Session& s) { return s.Request(FormatOf(image).clear_command, {}, kWriteMs, kClearReplyMs); });
}

int32_t ReadDraw(ZOR_HANDLE* handle, Image image, ZOR_PIXEL_BUFFER* target, int32_t x, int32_t y, int32_t w,
                 int32_t h, uint8_t* out) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  // The target is checked before any traffic to the unit, so a bad target costs no read.
  if (out == nullptr || !ValidTarget(target)) return ZOR_INVALID_POINTER;
  const int32_t rc = ReadImage(*unit, image, out);
  // If drawing fails after a good read, the image data still stays in `out`.
  if (rc != ZOR_OK) return rc;
  return DrawImage(image, target, x, y, w, h, out);
}

// The thread keeps the unit alive; ZORReleaseDevice waits for it, so the
// handle cannot be freed under a running read.
int32_t StartRead(ZOR_HANDLE* handle, Image image, ZOR_PIXEL_BUFFER* target, int32_t x, int32_t y, int32_t w,
                  int32_t h, uint8_t* out, ZOR_CALLBACK callback, void* user) {
  auto unit = UnitOf(handle);
  if (!unit) return ZOR_INVALID_HANDLE;
  if (out == nullptr) return ZOR_INVALID_POINTER;
  // A null target means read only, so the asynchronous plain reads pass null and skip drawing.
  const bool draw = target != nullptr;
  if (draw && !ValidTarget(target)) return ZOR_INVALID_POINTER;
  // Everything is captured by value. The thread then writes through `out` and draws into `target`,
  // so both must stay valid until the callback runs.
  const bool started = unit->StartAsync([unit, image, target, x, y, w, h, out, callback, user, draw] {
    int32_t rc = ReadImage(*unit, image, out);
    if (rc == ZOR_OK && draw) rc = DrawImage(image, target, x, y, w, h, out);
    // The callback is optional. `rc` is the read's error, or the draw's result when the read
    // succeeded and a target was given.
    if (callback != nullptr) callback(user, rc, user);
  });
  return started ? ZOR_OK : ZOR_FAIL;
}

}  // namespace
}  // namespace zor32

using namespace zor32;

extern "C" {

int32_t ZORWriteGreyData(ZOR_HANDLE* handle, const uint8_t* image) { return Write(handle, Image::kGrey, image); }
int32_t ZORReadGreyData(ZOR_HANDLE* handle, uint8_t* image) { return Read(handle, Image::kGrey, image); }
int32_t ZORClearGreyData(ZOR_HANDLE* handle) { return Clear(handle, Image::kGrey); }
int32_t ZORWriteMonoData(ZOR_HANDLE* handle, const uint8_t* image) { return Write(handle, Image::kMono, image); }
int32_t ZORReadMonoData(ZOR_HANDLE* handle, uint8_t* image) { return Read(handle, Image::kMono, image); }
int32_t ZORClearMonoData(ZOR_HANDLE* handle) { return Clear(handle, Image::kMono); }

int32_t ZORReadGreyDataEx(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* window, int32_t x, int32_t y, uint8_t* image) {
  // The Ex variants draw the fixed ZOR_GREY_WIDTH by ZOR_GREY_HEIGHT area at (x, y).
  return ReadDraw(handle, Image::kGrey, window, x, y, ZOR_GREY_WIDTH, ZOR_GREY_HEIGHT, image);
}

int32_t ZORReadMonoDataEx(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* window, int32_t x, int32_t y, uint8_t* image) {
  return ReadDraw(handle, Image::kMono, window, x, y, ZOR_GREY_WIDTH, ZOR_GREY_HEIGHT, image);
}

int32_t ZORDrawGreyDataEx(const uint8_t* image, ZOR_PIXEL_BUFFER* window, int32_t x, int32_t y) {
  return DrawGrey(window, x, y, ZOR_GREY_WIDTH, ZOR_GREY_HEIGHT, image);
}

int32_t ZORDrawMonoDataEx(const uint8_t* image, ZOR_PIXEL_BUFFER* window, int32_t x, int32_t y) {
  return DrawMono(window, x, y, ZOR_GREY_WIDTH, ZOR_GREY_HEIGHT, image);
}

int32_t ZORReadDrawGreyDataWin32(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y, int32_t width,
                                 int32_t height, uint8_t* image) {
  return ReadDraw(handle, Image::kGrey, dc, x, y, width, height, image);
}

int32_t ZORReadDrawMonoDataWin32(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y, int32_t width,
                                 int32_t height, uint8_t* image) {
  return ReadDraw(handle, Image::kMono, dc, x, y, width, height, image);
}

int32_t ZORDrawGreyDataWin32(ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y, int32_t width, int32_t height,
                             const uint8_t* image) {
  return DrawGrey(dc, x, y, width, height, image);
}

int32_t ZORDrawMonoDataWin32(ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y, int32_t width, int32_t height,
                             const uint8_t* image) {
  return DrawMono(dc, x, y, width, height, image);
}

int32_t ZORAsyncReadGreyData(ZOR_HANDLE* handle, uint8_t* image, ZOR_CALLBACK callback, void* user) {
  return StartRead(handle, Image::kGrey, nullptr, 0, 0, 0, 0, image, callback, user);
}

int32_t ZORAsyncReadMonoData(ZOR_HANDLE* handle, uint8_t* image, ZOR_CALLBACK callback, void* user) {
  return StartRead(handle, Image::kMono, nullptr, 0, 0, 0, 0, image, callback, user);
}

int32_t ZORAsyncReadDrawGreyDataWin32(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y,
                                      int32_t width, int32_t height, uint8_t* image, ZOR_CALLBACK callback,
                                      void* user) {
  // A null dc must be rejected here, because StartRead would take it as a request to read without
  // drawing. The order keeps a bad handle reported as ZOR_INVALID_HANDLE.
  if (dc == nullptr) return UnitOf(handle) ? ZOR_INVALID_POINTER : ZOR_INVALID_HANDLE;
  return StartRead(handle, Image::kGrey, dc, x, y, width, height, image, callback, user);
}

int32_t ZORAsyncReadDrawMonoDataWin32(ZOR_HANDLE* handle, ZOR_PIXEL_BUFFER* dc, int32_t x, int32_t y,
                                      int32_t width, int32_t height, uint8_t* image, ZOR_CALLBACK callback,
                                      void* user) {
  if (dc == nullptr) return UnitOf(handle) ? ZOR_INVALID_POINTER : ZOR_INVALID_HANDLE;
  return StartRead(handle, Image::kMono, dc, x, y, width, height, image, callback, user);
}

}  // extern "C"
