// Live identification, encoding, enrolment and the firmware download.
#include <cstring>

#include "tobrak/brel/src/export_frame.h"
#include "tobrak/brel/src/handles.h"
#include "tobrak/fpmi/src/enroll_manager.h"
#include "tobrak/fpmi/src/firmware_loader.h"
#include "tobrak/fpmi/src/module_commands.h"

using namespace tobrak;

namespace {

// Carries the caller's callback into the enrolment dialogue.
class EnrollCallbackAdapter : public EnrollCallback {
 public:
  // The callback is stored as given and called without a null check. BRELEnrollment refuses a null
  // callback before building the adapter.
  explicit EnrollCallbackAdapter(BRELCallBackEnroll callback) : callback_(callback) {}
  uint16_t requestFinger(uint16_t kind) override {
    // Kind 1 becomes request 1 and every other kind becomes request 2. The request is a local, so
    // anything the callback writes back is discarded.
    uint32_t request = kind == 1 ? 1 : 2;
    // A callback result of 0 maps to 1 for the dialogue; any nonzero result maps to 0.
    return callback_(&request) == 0 ? 1 : 0;
  }

 private:
  BRELCallBackEnroll callback_;
};

}  // namespace

extern "C" {

// Only device_handle is used to talk to the module. The archive handle is only checked to resolve
// to a device.
BRELResult BRELLiveIdentifyPerson(BRELDeviceHandle* device_handle, uint32_t capture_mode, BRELArchiveHandle* archive,
                                  uint16_t* person_id, uint32_t* reference_id, uint32_t* no_match) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(device_handle);
    if (!device) return kBadDeviceHandle;
    if (!Device(archive)) return kBadArchiveHandle;
    // capture_mode must be 0 or 1.
    if (capture_mode > 1) return kBadCaptureMode;
    if (person_id == nullptr) return kBadPersonIdPointer;
    if (reference_id == nullptr) return kBadReferenceIdPointer;
    if (no_match == nullptr) return kBadResultPointer;
    uint32_t status = 0;
    const uint32_t rc = WithPort(*device, [&](SerialComm& comm) -> uint32_t {
      OnlineIdentifyCommand identify(kOpOnlineIdentify, device->Timeout(kOpOnlineIdentify), device->connection_id,
                                     static_cast<uint16_t>(capture_mode));
      // A bare status 0 names nobody: it is no match report.
      const uint32_t r = RunDataCommand(identify, comm);
      // The module status is kept even when the command fails, because the no-match test below
      // needs it.
      status = identify.moduleStatus();
      if (r == 0) {
        *person_id = identify.personId();
        *reference_id = identify.secondWord();
      }
      return r;
    });
    *no_match = rc == 0 ? 0 : 1;
    // When both the command result and the module status are kNoPersonMatched, the call succeeds
    // with no_match set to 1 and the id outputs left as they were.
    if (rc == kNoPersonMatched && status == kNoPersonMatched) return 0;
    return rc;
  });
}

BRELResult BRELExtractBioData(BRELDeviceHandle* device_handle, uint32_t capture_mode,
                              BRELReferenceMemBlock* reference) {
  return Guarded([&]() -> uint32_t {
    // The reference pointer is checked before the device, so a null block reports
    // kBadReferenceBlock even when the handle is bad.
    if (reference == nullptr) return kBadReferenceBlock;
    auto device = Device(device_handle);
    if (!device) return kBadDeviceHandle;
    if (capture_mode > 1) return kBadCaptureMode;
    // A reference block that CheckHandle still accepts is refused rather than filled again.
    if (CheckHandle(reference) == 0) return kHandleStillValid;
    return WithPort(*device, [&](SerialComm& comm) -> uint32_t {
      OnlineEncodeCommand encode(kOpOnlineEncode, device->Timeout(kOpOnlineEncode), device->connection_id,
                                 static_cast<uint16_t>(capture_mode));
      const uint32_t rc = RunDataCommand(encode, comm);
      if (rc != 0) return rc;
      // Only the first reference in the encoded answer is put into the block.
      return FirstReference(encode.encoded().data(), encode.encoded().size(), reference);
    });
  });
}

BRELResult BRELEnrollment(BRELDeviceHandle* device_handle, BRELArchiveHandle* archive, uint32_t capture_mode,
                          BRELPersonDataMemBlock* person_data, int32_t reference_id, BRELCallBackEnroll callback) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(device_handle);
    if (!device) return kBadDeviceHandle;
    if (!Device(archive)) return kBadArchiveHandle;
    if (capture_mode > 1) return kBadCaptureMode;
    // Unlike the output blocks, person data must be a block CheckHandle accepts, holding at least
    // 2 bytes.
    if (person_data == nullptr || CheckHandle(person_data) != 0 || person_data->length < 2) return kBadPersonData;
    if (reference_id < 0 || reference_id > 9) return kReferenceIdRange;
    if (callback == nullptr) return kBadCallback;
    // The adapter lives on this stack frame and params carries a pointer to it. The manager is
    // created and finished inside WithPort, before the adapter goes out of scope.
    EnrollCallbackAdapter adapter(callback);
    EnrollParams params;
    params.timeout_1401 = device->Timeout(kOpStartEnroll);
    params.timeout_1402 = device->Timeout(kOpResumeEnrollFinger);
    params.timeout_1403 = device->Timeout(kOpResumeEnrollPerson);
    params.timeout_1412 = device->Timeout(kOpGetPerson);
    params.timeout_1414 = device->Timeout(kOpChangePersonData);
    params.callback = &adapter;
    params.mode = static_cast<uint16_t>(capture_mode);
    params.finger = static_cast<uint16_t>(reference_id);
    params.person.Assign(person_data->data, person_data->length);
    // An odd length gets one zero byte, so 5 bytes are sent as 6.
    if (person_data->length % 2 != 0) params.person.AppendByte(0);
    params.connection_id = device->connection_id;
    return WithPort(*device, [&](SerialComm& comm) {
      EnrollManager manager(params);
      return manager.handleEnrollment(comm);
    });
  });
}

BRELResult BRELLoadFirmware(BRELDeviceHandle* device_handle, const char* file_name, uint32_t code_type) {
  return Guarded([&]() -> uint32_t {
    auto device = Device(device_handle);
    if (!device) return kBadDeviceHandle;
    if (file_name == nullptr) return kBadFileName;
    // Only code type 1 is accepted, so the start word sent is always 1.
    if (code_type != 1) return kBadCodeType;
    // The configured baud rate must already be 57600, and the port is also opened at 57600
    // explicitly below.
    if (device->baud() != 57600) return kFirmwareBaud;
    FirmwareParams params;
    params.timeout_1110 = device->Timeout(kOpStartFwDownload);
    params.timeout_1111 = device->Timeout(kOpResumeFwCode);
    params.timeout_1112 = device->Timeout(kOpResumeFwChecksum);
    params.file_name = file_name;
    params.connection_id = device->connection_id;
    params.start_word = static_cast<uint16_t>(code_type);
    return WithPort(
        *device,
        [&](SerialComm& comm) {
          FirmwareLoader loader(params);
          return loader.handleDownload(comm);
        },
        57600);
  });
}

}  // extern "C"
