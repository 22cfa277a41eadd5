// Error state, status texts and the standard handler.
#include <cstdlib>

#include "brel/imaging/imaging.h"

namespace brel {
namespace {

struct StatusText {
  int32_t status;
  const char* text;
};

// Texts that a mask status can borrow are stored once with the "Mask. "
// prefix; the plain status reads six characters further in.
constexpr int kMaskPrefix = 6;
// Each status that also has a mask form (status - 100) keeps a single text. The whole text is
// returned for the mask status, and the text from kMaskPrefix onward for the plain one. So -110
// reads "Mask. Incorrect image size" and -10 reads "Incorrect image size".
const StatusText kMaskable[] = {
    {-10, "Mask. Incorrect image size"},
    {-11, "Mask. Incorrect offset of the region of the image"},
    {-12, "Mask. One from two pointers should be null, and other should be not null, pixelData or "
          "tiling "},
    {-13, "Mask. Incorrect rowStep of the image"},
    {-14, "Mask. Incorrect Color model or channel sequence of the image"},
    {-15, "Mask. Incorrect number of channels in the image"},
    {-17, "Mask. Incorrect depth value in the image header"},
    {-18, "Mask. Incorrect alpha channel number in the image header"},
    {-19, "Mask. Incorrect data order value in the image header"},
    {-20, "Mask. Incorrect data origin value in the image header"},
    {-21, "Mask. Incorrect data alignment value in the image header"},
    {-24, "Mask. Incorrect channel of interest of the image"},
    {-25, "Mask. Incorrect size of the region in the image header"},
};

// These statuses have no mask form, so a derived status such as -116 has no text.
const StatusText kPlain[] = {
    {0, "No Error"},
    {-1, "Backtrace"},
    {-3, "Internal error (bad state)"},
    {-4, "Out of memory"},
    {-5, "Bad argument"},
    {-6, "Unsupported function"},
    {-7, "Iteration convergence failed"},
    {-8, "Autotrace call"},
    {-9, "Null pointer to an image header"},
    {-16, "Number of channels for 1U depth image must be one"},
    {-22, "Null pointer to callback function"},
    {-23, "Incorrect size of the tile"},
    {-26, "Mask image is tiled"},
};

void* HeapAlloc(size_t bytes) { return std::malloc(bytes); }
void HeapFree(void* block) { std::free(block); }

}  // namespace

// Built once on first use with the standard handler and the malloc/free pair. Every call returns
// the same block, so a change made through it affects the whole process.
ImgContext* imgGetErrorState() {
  static ImgContext context = [] {
    ImgContext c;
    c.handler = imgStdErrorHandler;
    c.heapAlloc = HeapAlloc;
    c.heapFree = HeapFree;
    return c;
  }();
  return &context;
}

int32_t imgGetErrorStatus() { return imgGetErrorState()->status; }

void imgSetErrorStatus(int32_t status) { imgGetErrorState()->status = status; }

int32_t imgGetErrorMode() { return imgGetErrorState()->mode; }

// Searches the plain table first, then matches each maskable entry as either its plain or its mask
// status. Anything else gets the unknown text.
const char* imgErrorStatusText(int32_t status) {
  for (const StatusText& t : kPlain) {
    if (t.status == status) return t.text;
  }
  for (const StatusText& t : kMaskable) {
    if (t.status == status) return t.text + kMaskPrefix;
    if (t.status - 100 == status) return t.text;
  }
  return "Unknown error or status code";
}

int32_t imgReportError(int32_t status, const char* function, const char* message,
                       const char* file, int line) {
  ImgContext* context = imgGetErrorState();
  // -1 and -8 reach the handler but leave the recorded status, so an earlier failure's status
  // stays readable. Status 0 clears the recorded status and returns without calling any handler.
  if (status != -1 && status != -8) context->status = status;
  if (status == 0) return 0;
  // A null handler falls back to the standard one, and the handler's return value becomes the
  // report's result.
  ImgErrorHandler handler = context->handler ? context->handler : imgStdErrorHandler;
  return handler(status, function, message, file, line);
}

// The status is already recorded by the report; a library must not end its
// host, so the failing operation returns and its caller reads the status.
int32_t imgStdErrorHandler(int32_t status, const char*, const char*, const char*, int) {
  return status;
}

}  // namespace brel
