// The plug-in's brel: the library's exports, bound at load time.
#include "plugins/belko1dll/brel_linked.h"

#include <cstring>

#include "brel.h"

namespace belko {

namespace {

static_assert(sizeof(ApiHandle) == sizeof(BrelHandle));

ApiHandle* Api(BrelHandle* handle) { return reinterpret_cast<ApiHandle*>(handle); }

class LinkedBrel : public BrelApi {
 public:
  int AcquireDevice(BrelHandle* device) override { return BRELAcquireDevice(Api(device)); }
  int ReleaseDevice(BrelHandle* device) override { return BRELReleaseDevice(Api(device)); }
  int Capture(BrelHandle* device, BrelHandle* raw, int mode) override {
    return BRELCapture(Api(device), Api(raw), mode);
  }
  int Process(BrelHandle* raw, BrelHandle* biometric) override { return BRELProcess(Api(raw), Api(biometric)); }
  int GetPixel(BrelHandle* raw, int* width, int* height, const uint8_t** pixels) override {
    unsigned char* p = nullptr;
    const int r = BRELGetPixel(Api(raw), width, height, &p);
    *pixels = p;
    return r;
  }
  int RawData2BMP(const std::string& path, BrelHandle* raw) override {
    return BRELRawData2BMP(path.c_str(), Api(raw));
  }
  int Free(BrelHandle* handle) override { return BRELFree(Api(handle)); }
  int GetBioData(BrelHandle* biometric, std::vector<uint8_t>* data) override {
    ReferenceBlock block{};
    const int r = BRELGetBioData(nullptr, nullptr, Api(biometric), &block);
    data->clear();
    if (r != 0) return r;
    if (block.data != nullptr && block.size > 0) data->assign(block.data, block.data + block.size);
    BRELFree(&block);
    return 0;
  }
  int VerifyVersusBioData(BrelHandle* biometric, const uint8_t* data, int size, int* rejected,
                          int* score) override {
    ReferenceBlock block{};
    std::strncpy(block.tag, BREL_TAG_REFERENCE, sizeof block.tag - 1);
    block.size = size;
    // Only read by the library; the block stays ours.
    block.data = const_cast<unsigned char*>(data);
    return BRELVerifyVersusBioData(Api(biometric), &block, rejected, score);
  }
  int Test(BrelHandle* device, int* count) override { return BRELTest(Api(device), count); }
  std::string ErrorText(int code) override {
    char text[BREL_ERROR_TEXT_SIZE] = {};
    BRELGetErrorText(code, text);
    return std::string(text, strnlen(text, sizeof text));
  }
};

}  // namespace

BrelApi& Brel() {
  static LinkedBrel brel;
  return brel;
}

}  // namespace belko
