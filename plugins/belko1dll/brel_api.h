// What the plug-in needs of the brel library, as an interface: the shared
// library binds it to brel's exports, the tests to a scripted sensor. The
// handle has the exports' 16-byte layout (tag, 32-bit cell).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace belko {

struct BrelHandle {
  char tag[12] = "Invalid";
  uint32_t cell = 0;
};
static_assert(sizeof(BrelHandle) == 16);

// Whether an export filled the handle (anything but "Invalid" with a cell).
bool HandleLive(const BrelHandle& handle);

class BrelApi {
 public:
  virtual ~BrelApi() = default;
  virtual int AcquireDevice(BrelHandle* device) = 0;
  virtual int ReleaseDevice(BrelHandle* device) = 0;
  virtual int Capture(BrelHandle* device, BrelHandle* raw, int mode) = 0;
  virtual int Process(BrelHandle* raw, BrelHandle* biometric) = 0;
  virtual int GetPixel(BrelHandle* raw, int* width, int* height, const uint8_t** pixels) = 0;
  virtual int RawData2BMP(const std::string& path, BrelHandle* raw) = 0;
  virtual int Free(BrelHandle* handle) = 0;
  // BRELGetBioData of a biometric handle; the block is copied out and the
  // library's copy freed.
  virtual int GetBioData(BrelHandle* biometric, std::vector<uint8_t>* data) = 0;
  virtual int VerifyVersusBioData(BrelHandle* biometric, const uint8_t* data, int size, int* rejected,
                                  int* score) = 0;
  virtual int Test(BrelHandle* device, int* count) = 0;
  virtual std::string ErrorText(int code) = 0;
};

}  // namespace belko
