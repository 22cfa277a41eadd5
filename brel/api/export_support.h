// What the exports share: the bridge guard over the library's translator,
// the registry look-ups that raise 9002 for a dead cell, the user record
// conversions and the pieces of BRELCapture and BRELFree.
#pragma once

#include <cstdint>
#include <string>

#include "brel/api/bridge.h"
#include "brel/api/capture_loops.h"
#include "brel/api/library.h"
#include "brel/include/brel.h"
#include "brel/records/user_data.h"
#include "brel/system/registry_settings.h"
#include "brel/system/settings_record.h"

namespace brel {

inline constexpr int kInnerNoMemory = 2999;
// The largest "Reference" block taken in.
inline constexpr std::int32_t kMaxReferenceSize = 1 << 20;

// Whether the library could be set up.
bool Usable();

template <typename Operation>
int Bridge(Operation&& operation) {
  return RunBridge(Library::Get().translator, std::forward<Operation>(operation));
}

// Look-ups inside a bridge: a cell of another kind raises 9002; one that
// names no live object (freed or released) gives the kind's invalid-handle
// code (StaleHandle).
void FailDeadCell(std::uint32_t cell, int invalid_code);
SensorDevice& LookupDevice(std::uint32_t cell);
UserArchive& LookupArchive(std::uint32_t cell);
FingerprintObjectSet& LookupBiometric(std::uint32_t cell);
// The raw data of a live "RawData" or "RawData_CM" handle, else null.
RawData* LiveRawData(const ApiHandle* handle);

// A user-data object from placeholder names (the calling function's name)
// and an ID; raises 3022 for a missing or malformed ID.
UserDataObject PlaceholderUser(const char* id, const char* function, const char* finger);
// From the caller's record, read no further than its fields.
UserDataObject UserFromRecord(const ApiUserRecord& record);
// Into the caller's record: 0, or 11299 when a stored text does not fit.
int FillUserRecord(const UserDataObject& user, ApiUserRecord& record);
// Copies an ID into a BREL_ID_SIZE buffer; false when it does not fit.
bool CopyId(const std::string& id, char* buffer);

// Stores `changed` in place of the user of its ID (a delete, then a store,
// as callers see it), all at once: a failure or a crash leaves the old
// user. 0 or the failing code.
int ReplaceUser(UserArchive& archive, FingerprintObjectSet& changed);

// Pixels outside the settings' grey range.
int CountOutsideGreyRange(const GrayImage& image, const SettingsRecord& settings);

// The capture loops on the library's sensor.
class DeviceSteps : public CaptureSteps {
 public:
  int ContrastStep(int value) override;
  int CaptureImage(std::unique_ptr<GrayImage>& image) override;
  int CheckImage(const GrayImage& image) override;
  int EvaluateContrast(const GrayImage& image, int value, int* state) override;
  int FingerPresence(const GrayImage& image, int* first, int* second) override;
  bool Cancelled() override;
};

// Share (percent) of a half of the picture's 16x16 blocks that a finger
// covers (a ridge pattern, or a flat patch darker than the middle of the
// grey range); -1 when almost none does: no finger on that half.
int PresenceValue(const GrayImage& image, int half, const SettingsRecord& settings);

// BRELCapture after its checks: the composed result; on success the new
// raw data in `out`.
int CaptureInto(std::uint32_t device_cell, int mode, const SensorGroupValues& sensor, ApiHandle& out);

// BRELGetDIB mode 1.
int OverlayDib(RawData& raw, ApiHandle* biometric, int* width, int* height, unsigned char** dib);

// BRELFree by the handle's tag.
int FreeHandle(void* handle);

}  // namespace brel
