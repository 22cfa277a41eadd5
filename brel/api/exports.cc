// The exported functions of libbrel.so. Each runs inside RunExport, so no
// exception leaves the library; the work inside runs through RunBridge,
// which turns inner codes into interface codes.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "brel/api/bridge.h"
#include "brel/api/capture_loops.h"
#include "brel/api/export_support.h"
#include "brel/api/handles.h"
#include "brel/api/library.h"
#include "brel/api/result_codes.h"
#include "brel/archive/archive_open.h"
#include "brel/api/bio_block.h"
#include "brel/include/brel.h"
#include "brel/records/failure.h"
#include "brel/system/system_object.h"

using namespace brel;

namespace {

// Not built yet: the export's base + 29000.
[[maybe_unused]] int NotYet(int base) { return RunExport(true, base, [&] { return base + kApiFatal; }); }

// Indexed directly by the caller's mode. The 0 to 5 check in BRELAcquireArchive keeps the index
// inside these six entries.
const char* const kArchiveModes[] = {"r", "w", "a+", "R", "W", "A+"};

}  // namespace

extern "C" {

// ---- sensor ----------------------------------------------------------------

int BRELAcquireDevice(ApiHandle* device) {
  return RunExport(Usable(), kBaseDevice, [&] {
    if (device == nullptr) return kBaseDevice + kApiInvalidHandle;
    // Cleared before anything can fail, so every error return leaves the caller's handle invalid.
    // The tag is set only at the very end, on success.
    InvalidateHandle(*device);
    Library& lib = Library::Get();
    // Held across the open, the registration and the cancel set-up. Release and capture take the
    // same mutex, so they cannot interleave with an acquire.
    std::lock_guard<std::mutex> sensor(lib.sensor_mu);
    std::uint32_t cell = 0;
    const int rc = Bridge([&] {
      SensorDevice& opened = lib.system()->OpenSensor();
      cell = lib.devices.Register(&opened, true);
      // A zero cell means the registration failed. The sensor just opened is closed again, so no
      // open sensor is left without a handle.
      if (cell == 0) {
        lib.system()->CloseSensor();
        return kInnerNoMemory;
      }
      // The cancel flag starts down for the new device, which watches it. open_device_cell is what
      // BRELReleaseDevice compares against before taking any lock.
      lib.capture_cancel.Clear();
      opened.WatchCancel(&lib.capture_cancel);
      lib.open_device_cell = cell;
      return 0;
    });
    if (rc != 0) return ComposeApiResult(kBaseDevice, rc);
    device->cell = cell;
    SetHandleTag(*device, kTagDevice);
    return 0;
  });
}

int BRELReleaseDevice(ApiHandle* device) {
  Library& lib = Library::Get();
  // Before any lock: a capture running on this device stops now instead
  // of at the end of its time-out, and the release goes through.
  if (device != nullptr && HandleHasTag(*device, kTagDevice) && device->cell != 0 &&
      device->cell == lib.open_device_cell.load()) {
    lib.capture_cancel.Request();
  }
  return RunExport(Usable(), kBaseDevice, [&] {
    if (device == nullptr || CheckHandle(*device) != 0) return kBaseDevice + kApiInvalidHandle;
    const std::uint32_t cell = device->cell;
    // Invalidated before the release work, so the caller's handle is unusable afterwards even when
    // the bridge fails.
    InvalidateHandle(*device);
    std::lock_guard<std::mutex> sensor(lib.sensor_mu);
    const int rc = Bridge([&] {
      // Called only for its check of the cell; its result is not used, and a stale cell fails here
      // before the registry or the sensor is touched.
      LookupDevice(cell);
      lib.devices.Release(cell);
      lib.open_device_cell = 0;
      // The sensor is closed with the cancel down, or its own requests fail.
      lib.capture_cancel.Clear();
      lib.system()->CloseSensor();
      return 0;
    });
    // Lowered again outside the bridge, so a cancel raised at the top of this export never
    // outlives it, whether the release succeeded or failed.
    lib.capture_cancel.Clear();
    return rc == 0 ? 0 : ComposeApiResult(kBaseDevice, rc);
  });
}

int BRELCapture(ApiHandle* device, ApiHandle* raw_data, int mode) {
  return RunExport(Usable(), kBaseDevice, [&] {
    // Invalidated first, so every refusal below, even for a bad device or mode, hands back an
    // invalid raw data handle.
    if (raw_data != nullptr) InvalidateHandle(*raw_data);
    if (device == nullptr || CheckHandle(*device) != 0) return kBaseDevice + kApiInvalidHandle;
    if (raw_data == nullptr) return kBaseDevice + kApiInvalidHandle;
    SensorGroupValues sensor;
    // The sensor settings are read afresh on every capture, so registry changes apply without
    // reacquiring the device. A settings error is reported before the mode is looked at.
    if (const int rc = Library::Get().system()->ReadSensorGroup(sensor); rc != 0) {
      return ComposeApiResult(kBaseDevice, rc);
    }
    if (mode != BREL_CAPTURE_SINGLE && mode != BREL_CAPTURE_TRIGGER) return kBaseDevice + kApiUnknownMode;
    std::lock_guard<std::mutex> lock(Library::Get().sensor_mu);
    // The capture runs under the sensor mutex, and BRELReleaseDevice waits on that mutex. That is
    // why the release raises the cancel before it locks.
    return CaptureInto(device->cell, mode, sensor, *raw_data);
  });
}

int BRELTest(ApiHandle* device, int* count) {
  return RunExport(Usable(), kBaseDevice, [&] {
    if (device == nullptr || CheckHandle(*device) != 0) return kBaseDevice + kApiInvalidHandle;
    if (count == nullptr) return kBaseDevice + kApiInvalidHandle;
    Library& lib = Library::Get();
    std::lock_guard<std::mutex> sensor(lib.sensor_mu);
    std::unique_ptr<GrayImage> image;
    const int rc = Bridge([&] {
      LookupDevice(device->cell);
      image = lib.system()->CaptureTestPicture();
      return 0;
    });
    // On failure image is still empty and is never dereferenced.
    if (rc != 0) return ComposeApiResult(kBaseDevice, rc);
    *count = CountOutsideGreyRange(*image, lib.system()->settings());
    return 0;
  });
}

// ---- processing and matching ------------------------------------------------

#ifndef BREL_API_HAVE_OPS
int BRELProcess(ApiHandle*, ApiHandle*) { return NotYet(kBaseProcessing); }
int BRELVerify(ApiHandle*, ApiHandle*, const char*, int*) { return NotYet(kBaseArchive); }
int BRELVerifyVersusBioData(ApiHandle*, ReferenceBlock*, int*, int*) { return NotYet(kBaseProcessing); }
int BRELLiveVerify(ApiHandle*, int, ApiHandle*, const char*, int*) { return NotYet(kBaseDevice); }
int BRELIdentify(ApiHandle*, ApiHandle*, char*, int*) { return NotYet(kBaseArchive); }
int BRELLiveIdentify(ApiHandle*, int, ApiHandle*, char*, int*) { return NotYet(kBaseDevice); }
int BRELEnrollment(ApiHandle*, int, ApiHandle*, ApiUserRecord*, BRELUserCallback) { return NotYet(kBaseArchive); }
int BRELOffLineEnrollment(ApiHandle*, ApiUserRecord*, BRELUserCallback) { return NotYet(kBaseArchive); }
int BRELUpdateEnrollment(ApiHandle*, int, ApiHandle*, ApiUserRecord*, BRELUserCallback) {
  return NotYet(kBaseArchive);
}
#endif

// ---- images ------------------------------------------------------------------

int BRELGetPixel(ApiHandle* raw_data, int* width, int* height, unsigned char** pixels) {
  return RunExport(true, kBaseImage, [&] {
    // Null for a handle that is not live raw data, whatever its tag says, so a device handle is
    // never read as an image.
    RawData* raw = LiveRawData(raw_data);
    if (raw == nullptr) return kBaseImage + kApiInvalidRawData;
    if (width == nullptr || height == nullptr || pixels == nullptr) return kBaseImage + kApiInvalidHandle;
    *width = raw->image->width();
    *height = raw->image->height();
    *pixels = raw->image->pixels();
    return 0;
  });
}

int BRELGetDIB(ApiHandle* raw_data, ApiHandle* biometric, int mode, int* width, int* height, unsigned char** dib) {
  return RunExport(true, kBaseImage, [&] {
    // Zeroed before any check, so every failure, even a bad handle or mode, leaves the caller's
    // sizes at 0.
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    RawData* raw = LiveRawData(raw_data);
    if (raw == nullptr) return kBaseImage + kApiInvalidRawData;
    if (width == nullptr || height == nullptr || dib == nullptr) return kBaseImage + kApiInvalidHandle;
    if (mode == 0) {
      const MemBlock* rows = nullptr;
      const int rc = Bridge([&] {
        // Rows4 may fail, so it runs inside the bridge; the rows are copied only after it
        // succeeds.
        rows = &raw->Rows4();
        return 0;
      });
      if (rc != 0) return ComposeApiResult(kBaseImage, rc);
      // A later call replaces (and frees) the copy handed out before.
      raw->dib[0].assign(rows->bytes(), rows->bytes() + rows->length());
      *dib = raw->dib[0].data();
      *width = raw->image->width();
      *height = raw->image->height();
      return 0;
    }
    // Mode 1 hands the drawing to OverlayDib with the biometric handle. Any other mode is refused
    // with the invalid-handle code, not the unknown-mode one.
    if (mode == 1) return OverlayDib(*raw, biometric, width, height, dib);
    return kBaseImage + kApiInvalidHandle;
  });
}

int BRELRawData2BMP(const char* path, ApiHandle* raw_data) {
  return RunExport(true, kBaseImage, [&] {
    if (raw_data == nullptr || CheckHandle(*raw_data) != 0) return kBaseImage + kApiInvalidRawData;
    if (path == nullptr) return kBaseImage + kApiInvalidHandle;
    const int rc = Bridge([&] {
      // A cell of another kind, or one already freed, is not found.
      RawData* raw = Library::Get().raw_data.Lookup(raw_data->cell);
      if (raw == nullptr) FailDeadCell(raw_data->cell, kApiInvalidRawData);
      if (raw->image == nullptr) Fail(kInnerDeadCell);
      FingerprintObject plain;
      // The picture is converted to its file record first. The file is written only when that
      // succeeds, and the whole record goes to WriteFileAtomically in one call.
      if (const int r = raw->image->ToRecord(plain); r != 0) return r;
      return WriteFileAtomically(path, plain.data());
    });
    return rc == 0 ? 0 : ComposeApiResult(kBaseImage, rc);
  });
}

int BRELBMP2RawData(const char* path, ApiHandle* raw_data) {
  return RunExport(true, kBaseImage, [&] {
    if (raw_data == nullptr) return kBaseImage + kApiInvalidHandle;
    // Past the null check every failure returns with the handle invalid.
    InvalidateHandle(*raw_data);
    if (path == nullptr) return kBaseImage + 11010;
    Library& lib = Library::Get();
    std::uint32_t cell = 0;
    int rc = Bridge([&] {
      // The loaded picture goes straight into a RawData that the registry takes over; a zero cell
      // is reported as out of memory.
      auto raw = std::make_unique<RawData>(SystemObject::LoadPicture(path));
      cell = lib.raw_data.Register(std::move(raw));
      return cell == 0 ? kInnerNoMemory : 0;
    });
    // A load failure with inner code 11000 is reported as 11010, the same code a null path gets. A
    // missing file and a FIFO both end up here.
    if (rc == 11000) rc = 11010;
    if (rc != 0) return ComposeApiResult(kBaseImage, rc);
    raw_data->cell = cell;
    SetHandleTag(*raw_data, kTagRawData);
    return 0;
  });
}

int BRELGetImageDataHandle(ApiHandle* image) {
  return RunExport(Usable(), kBaseImage, [&] {
    if (image == nullptr) return kBaseImage + kApiInvalidHandle;
    InvalidateHandle(*image);
    GeneralGroupValues general;
    if (const int rc = Library::Get().system()->ReadGeneralGroup(general); rc != 0) {
      // A failed settings read is composed with the processing base, not the image base this
      // export uses elsewhere.
      return ComposeApiResult(kBaseProcessing, rc);
    }
    // With CreateEnrollImage at zero no handle is ever handed out.
    if (general.create_enroll_image == 0) return kBaseImage + 29008;
    const std::uint32_t cell = Library::Get().HandOutEnrollImage();
    // A zero cell from HandOutEnrollImage means there is no image to hand out, and it is reported
    // as an invalid handle.
    if (cell == 0) return kBaseImage + kApiInvalidHandle;
    image->cell = cell;
    // Tagged as the CM kind of raw data, which BRELFree treats apart from ordinary raw data.
    SetHandleTag(*image, kTagRawDataCm);
    return 0;
  });
}

// ---- archive and users -----------------------------------------------------------

int BRELAcquireArchive(const char* path, int mode, ApiHandle* archive) {
  return RunExport(Usable(), kBaseArchive, [&] {
    if (archive == nullptr) return kBaseArchive + kApiInvalidHandle;
    InvalidateHandle(*archive);
    Library& lib = Library::Get();
    GeneralGroupValues general;
    // The general settings are read before the mode and path are checked, so a bad setting
    // outranks a bad argument. Its error carries the processing base.
    if (const int rc = lib.system()->ReadGeneralGroup(general); rc != 0) {
      return ComposeApiResult(kBaseProcessing, rc);
    }
    if (mode < 0 || mode > 5) return kBaseArchive + kApiUnknownMode;
    if (path == nullptr) return kBaseArchive + kApiInvalidHandle;
    std::uint32_t cell = 0;
    const int rc = Bridge([&] {
      std::unique_ptr<UserArchive> opened;
      const int r = OpenArchive(path, kArchiveModes[mode], general.crypt, lib.system()->registry(), &opened);
      // OpenArchive's result 3145 is not a failure here: the archive it returned is registered
      // exactly as on success.
      if (r != 0 && r != 3145) return r;
      if (opened == nullptr) return kInnerNoMemory;
      cell = lib.archives.Register(std::move(opened));
      return cell == 0 ? kInnerNoMemory : 0;
    });
    if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
    archive->cell = cell;
    SetHandleTag(*archive, kTagArchive);
    return 0;
  });
}

int BRELReleaseArchive(ApiHandle* archive) {
  return RunExport(true, kBaseArchive, [&] {
    if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
    Library& lib = Library::Get();
    const std::uint32_t cell = archive->cell;
    InvalidateHandle(*archive);
    // Close runs first, and the cell is released whatever Close returned. The handle is therefore
    // gone even when the close reports an error, and that error is passed on.
    const int rc = Bridge([&] {
      UserArchive& opened = LookupArchive(cell);
      const int closed = opened.Close();
      lib.archives.Release(cell);
      return closed;
    });
    return rc == 0 ? 0 : ComposeApiResult(kBaseArchive, rc);
  });
}

int BRELEnumUsers(ApiHandle* archive, ApiUserRecord* user, int* iterator) {
  return RunExport(true, kBaseArchive, [&] {
    if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
    if (iterator == nullptr) return kBaseArchive + kApiInvalidIterator;
    if (user == nullptr) return kBaseArchive + kApiInvalidHandle;
    UserDataObject found;
    // Zero asks for the first user; any other value continues from the last one through Next.
    const bool first = *iterator == 0;
    int rc = Bridge([&] {
      UserArchive& opened = LookupArchive(archive->cell);
      return first ? opened.First(found) : opened.Next(found);
    });
    // A user that is found but does not fit the caller's record, such as one with a text that is
    // too long, fails the call as well.
    if (rc == 0) rc = FillUserRecord(found, *user);
    if (rc != 0) return ComposeApiResult(kBaseArchive, rc);
    // Set only after a successful first step, so a failed start leaves the iterator at 0 and the
    // caller can start again.
    if (first) *iterator = 1;
    return 0;
  });
}

int BRELDeleteUser(ApiHandle* archive, const char* id) {
  return RunExport(true, kBaseArchive, [&] {
    if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
    const int rc = Bridge([&] {
      UserArchive& opened = LookupArchive(archive->cell);
      // The id becomes a key record inside the bridge, so an id the key builder refuses comes back
      // as an archive error.
      const UserDataObject key = PlaceholderUser(id, "BRELDeleteUser", "RP");
      return opened.Delete(key);
    });
    return rc == 0 ? 0 : ComposeApiResult(kBaseArchive, rc);
  });
}

int BRELGetUserData(ApiHandle* archive, const char* id, ApiUserRecord* user) {
  return RunExport(true, kBaseArchive, [&] {
    if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
    if (user == nullptr) return kBaseArchive + kApiInvalidHandle;
    FingerprintObjectSet set;
    // Three steps, each run only when the one before returned 0: find the set by id, take its user
    // data, then fill the caller's record.
    int rc = Bridge([&] {
      UserArchive& opened = LookupArchive(archive->cell);
      return opened.Find(PlaceholderUser(id, "BRELGetUserData", "RP"), set, true);
    });
    UserDataObject found;
    if (rc == 0) rc = Bridge([&] { return set.GetUserData(found); });
    if (rc == 0) rc = FillUserRecord(found, *user);
    return rc == 0 ? 0 : ComposeApiResult(kBaseArchive, rc);
  });
}

int BRELChangeUserData(ApiHandle* archive, const ApiUserRecord* user) {
  return RunExport(true, kBaseArchive, [&] {
    if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
    if (user == nullptr) return kBaseArchive + kApiInvalidHandle;
    const int rc = Bridge([&] {
      UserArchive& opened = LookupArchive(archive->cell);
      // Find uses the changed record itself as the key, so the id in the caller's record picks the
      // entry.
      const UserDataObject changed = UserFromRecord(*user);
      FingerprintObjectSet set;
      if (const int r = opened.Find(changed, set, true); r != 0) return r;
      // Only the user data in the found set is replaced; its other objects go back to the archive
      // with it.
      if (const int r = set.SetUserData(changed); r != 0) return r;
      // ReplaceUser deletes the entry and stores it again. Its test checks that a failed store
      // leaves the old entry in place.
      return ReplaceUser(opened, set);
    });
    return rc == 0 ? 0 : ComposeApiResult(kBaseArchive, rc);
  });
}

int BRELGetBioData(ApiHandle* archive, const char* id, ApiHandle* biometric, ReferenceBlock* reference) {
  return RunExport(true, kBaseImage, [&] {
    if (reference == nullptr) return kBaseImage + kApiInvalidReference;
    // Cleared and tagged invalid before any other check, so every later failure leaves an empty,
    // invalid reference.
    reference->size = 0;
    reference->data = nullptr;
    SetHandleTag(*reference, kTagInvalid);
    Library& lib = Library::Get();
    MemBlock bytes;
    int rc = 0;
    if (biometric != nullptr) {
      // Exactly one source is allowed: a biometric handle alone, or an archive with an id. A mix,
      // or no id without a biometric, is refused with 29007.
      if (archive != nullptr || id != nullptr) return kBaseImage + 29007;
      if (CheckHandle(*biometric) != 0) return kBaseImage + kApiInvalidBiometric;
      rc = Bridge([&] { return PackReference(LookupBiometric(biometric->cell), bytes); });
    } else {
      if (id == nullptr) return kBaseImage + 29007;
      // This branch reports a bad archive handle with the archive base, not the image base.
      if (archive == nullptr || CheckHandle(*archive) != 0) return kBaseArchive + kApiInvalidHandle;
      UserArchive* opened = nullptr;
      // The archive lookup runs in its own bridge, so its invalid-handle result can be told apart
      // from errors of the later search.
      rc = Bridge([&] {
        opened = &LookupArchive(archive->cell);
        return 0;
      });
      // A released archive is an invalid archive handle, as a failed check.
      if (rc == kApiInvalidHandle) return kBaseArchive + rc;
      if (rc == 0) {
        // Not-found and packing errors from here are composed with the image base at the end.
        rc = Bridge([&] {
          FingerprintObjectSet set;
          if (const int r = opened->Find(PlaceholderUser(id, "BRELGetUserData", "RP"), set, true); r != 0) return r;
          return PackReference(set, bytes);
        });
      }
    }
    if (rc != 0) return ComposeApiResult(kBaseImage, rc);
    // The bytes are handed out through the library, which is what lets BRELFree accept this block
    // later and refuse foreign ones.
    reference->data = lib.HandOutBlock(bytes);
    reference->size = bytes.length();
    SetHandleTag(*reference, kTagReference);
    return 0;
  });
}

// ---- utilities ---------------------------------------------------------------

int BRELFree(void* handle) {
  // FreeHandle picks the kind by the handle's tag and returns a full code. The tests show bases
  // other than the processing one in its results.
  return RunExport(true, kBaseProcessing, [&] { return FreeHandle(handle); });
}

int BRELGetErrorText(int code, char* text) {
  return RunExport(true, kBaseImage, [&] {
    if (text == nullptr) return kBaseImage + kApiInvalidHandle;
    return GetErrorText(code, text);
  });
}

}  // extern "C"
