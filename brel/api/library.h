// The state behind the exports: the registries the handles' cells number
// into, the detail message of the last failure, the blocks handed out as
// "Reference" data and the enrolment's last image copy. One per loaded
// library; the exports reach it one caller at a time (ExportLock).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "brel/api/handles.h"
#include "brel/api/result_codes.h"
#include "brel/archive/user_archive.h"
#include "brel/device/capture_cancel.h"
#include "brel/device/sensor_device.h"
#include "brel/records/image_records.h"
#include "brel/records/record_set.h"
#include "platform/tick.h"

namespace brel {

class SystemObject;

// A raw image and what the exports made of it: its BMP header block, the
// rows padded to 4 bytes (made on first use) and the DIB copies handed
// out by BRELGetDIB in mode 0 and mode 1.
struct RawData {
  std::unique_ptr<GrayImage> image;
  MemBlock header;
  MemBlock rows4;
  std::vector<std::uint8_t> dib[2];
  bool enroll_copy = false;  // a "RawData_CM" copy

  explicit RawData(std::unique_ptr<GrayImage> picture);
  // A deep copy for the enrolment image (own pixels, own header).
  static std::unique_ptr<RawData> EnrollCopy(const GrayImage& picture);
  // The image's rows padded to 4 bytes, cached.
  const MemBlock& Rows4();
};

class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  static Library& Get();

  // The system object; null when the library could not be set up.
  SystemObject* system();
  // Tests point the library at their own system object and clock.
  void UseSystemForTesting(SystemObject* system) { system_override_ = system; }
  kzv::Clock& clock() { return clock_ ? *clock_ : kzv::Clock::System(); }
  kzv::Sleeper& sleeper() { return sleeper_ ? *sleeper_ : kzv::Sleeper::System(); }
  void UseClockForTesting(kzv::Clock* clock, kzv::Sleeper* sleeper) {
    clock_ = clock;
    sleeper_ = sleeper;
  }

  ErrorTranslator translator;
  ObjectRegistry<SensorDevice> devices;  // borrowed: the system object owns the device
  ObjectRegistry<RawData> raw_data;
  ObjectRegistry<FingerprintObjectSet> biometric;
  ObjectRegistry<UserArchive> archives;

  // A device released from another thread while a capture runs on it: the
  // capture is stopped before the release closes the sensor under it.
  // The cancel is raised without any lock (the release would wait behind
  // the capture), the device exports themselves take `sensor_mu` in turn.
  CaptureCancel capture_cancel;
  std::atomic<std::uint32_t> open_device_cell{0};
  std::mutex sensor_mu;

  // Blocks handed out in "Reference" blocks, by data address.
  unsigned char* HandOutBlock(const MemBlock& bytes);
  // Frees a block the library handed out; false for any other address.
  bool FreeBlock(unsigned char* data);
  std::size_t blocks_out() const { return blocks_.size(); }

  // The enrolment's last image copy: replaced ones are freed unless the
  // caller already got them through BRELGetImageDataHandle.
  void SetEnrollImage(std::unique_ptr<RawData> copy);
  // The copy's cell (0 when there is none or it was freed); from now on it
  // belongs to the caller.
  std::uint32_t HandOutEnrollImage();

  // Whether the cell names a live object of any kind; a cell that does not
  // is stale (freed or released), one that does is of another kind.
  bool Holds(std::uint32_t cell);

  // Releases every object (unload; tests between cases).
  void Reset();

 private:
  SystemObject* system_override_ = nullptr;
  kzv::Clock* clock_ = nullptr;
  kzv::Sleeper* sleeper_ = nullptr;
  std::map<const unsigned char*, std::unique_ptr<unsigned char[]>> blocks_;
  std::uint32_t enroll_image_ = 0;
  bool enroll_image_out_ = false;
};

}  // namespace brel
