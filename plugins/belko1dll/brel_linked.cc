// The plug-in's brel: the library's exports, taken from libbrel.so itself.
//
// The mantrap program also carries the fingerprint-module SDK, whose
// exports have the same names; bound the usual way, the plug-in's calls
// would land in whichever library the program loaded first. Each function
// is therefore looked up in libbrel.so's own scope, as an import names its
// library.
#include "plugins/belko1dll/brel_linked.h"

#include <dlfcn.h>

#include <cstring>

#include "brel.h"

namespace belko {

namespace {

static_assert(sizeof(ApiHandle) == sizeof(BrelHandle));

ApiHandle* Api(BrelHandle* handle) { return reinterpret_cast<ApiHandle*>(handle); }

// The exports the reader uses; any that cannot be found stays null and its
// call fails as a fatal error of the library.
struct BrelExports {
  decltype(&BRELAcquireDevice) acquire_device = nullptr;
  decltype(&BRELReleaseDevice) release_device = nullptr;
  decltype(&BRELCapture) capture = nullptr;
  decltype(&BRELProcess) process = nullptr;
  decltype(&BRELGetPixel) get_pixel = nullptr;
  decltype(&BRELRawData2BMP) raw_data_to_bmp = nullptr;
  decltype(&BRELFree) free = nullptr;
  decltype(&BRELGetBioData) get_bio_data = nullptr;
  decltype(&BRELVerifyVersusBioData) verify_versus_bio_data = nullptr;
  decltype(&BRELTest) test = nullptr;
  decltype(&BRELGetErrorText) get_error_text = nullptr;

  BrelExports() {
    // Linked, so already loaded: this only finds it by its name.
    void* lib = ::dlopen("libbrel.so", RTLD_NOW | RTLD_NOLOAD);
    if (lib == nullptr) lib = ::dlopen("libbrel.so", RTLD_NOW);
    if (lib == nullptr) return;
    Bind(lib, "BRELAcquireDevice", &acquire_device);
    Bind(lib, "BRELReleaseDevice", &release_device);
    Bind(lib, "BRELCapture", &capture);
    Bind(lib, "BRELProcess", &process);
    Bind(lib, "BRELGetPixel", &get_pixel);
    Bind(lib, "BRELRawData2BMP", &raw_data_to_bmp);
    Bind(lib, "BRELFree", &free);
    Bind(lib, "BRELGetBioData", &get_bio_data);
    Bind(lib, "BRELVerifyVersusBioData", &verify_versus_bio_data);
    Bind(lib, "BRELTest", &test);
    Bind(lib, "BRELGetErrorText", &get_error_text);
  }
  template <typename F>
  static void Bind(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(::dlsym(lib, name));
  }
};

const BrelExports& Exports() {
  static const BrelExports exports;
  return exports;
}

constexpr int kMissing = BREL_BASE_DEVICE + BREL_FATAL;

// Calls export `f` when it was found.
template <typename F, typename... Args>
int Call(F f, Args... args) {
  return f != nullptr ? f(args...) : kMissing;
}

class LinkedBrel : public BrelApi {
 public:
  int AcquireDevice(BrelHandle* device) override { return Call(Exports().acquire_device, Api(device)); }
  int ReleaseDevice(BrelHandle* device) override { return Call(Exports().release_device, Api(device)); }
  int Capture(BrelHandle* device, BrelHandle* raw, int mode) override {
    return Call(Exports().capture, Api(device), Api(raw), mode);
  }
  int Process(BrelHandle* raw, BrelHandle* biometric) override { return Call(Exports().process, Api(raw), Api(biometric)); }
  int GetPixel(BrelHandle* raw, int* width, int* height, const uint8_t** pixels) override {
    unsigned char* p = nullptr;
    const int r = Call(Exports().get_pixel, Api(raw), width, height, &p);
    *pixels = p;
    return r;
  }
  int RawData2BMP(const std::string& path, BrelHandle* raw) override {
    return Call(Exports().raw_data_to_bmp, path.c_str(), Api(raw));
  }
  int Free(BrelHandle* handle) override { return Call(Exports().free, static_cast<void*>(Api(handle))); }
  int GetBioData(BrelHandle* biometric, std::vector<uint8_t>* data) override {
    ReferenceBlock block{};
    const int r = Call(Exports().get_bio_data, static_cast<ApiHandle*>(nullptr), static_cast<const char*>(nullptr),
                           Api(biometric), &block);
    data->clear();
    if (r != 0) return r;
    if (block.data != nullptr && block.size > 0) data->assign(block.data, block.data + block.size);
    Call(Exports().free, static_cast<void*>(&block));
    return 0;
  }
  int VerifyVersusBioData(BrelHandle* biometric, const uint8_t* data, int size, int* rejected,
                          int* score) override {
    ReferenceBlock block{};
    std::strncpy(block.tag, BREL_TAG_REFERENCE, sizeof block.tag - 1);
    block.size = size;
    // Only read by the library; the block stays ours.
    block.data = const_cast<unsigned char*>(data);
    return Call(Exports().verify_versus_bio_data, Api(biometric), &block, rejected, score);
  }
  int Test(BrelHandle* device, int* count) override { return Call(Exports().test, Api(device), count); }
  std::string ErrorText(int code) override {
    char text[BREL_ERROR_TEXT_SIZE] = {};
    if (Exports().get_error_text == nullptr) return "BRELGetErrorText missing";
    Exports().get_error_text(code, text);
    return std::string(text, strnlen(text, sizeof text));
  }
};

}  // namespace

BrelApi& Brel() {
  static LinkedBrel brel;
  return brel;
}

}  // namespace belko
