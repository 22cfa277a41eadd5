/*
 * Shared helpers behind the exported calls. The Lookup functions resolve a numeric cell through
 * Library::Get()'s registries and, run inside Bridge, turn a dead or foreign cell into a failure
 * that the translator makes into a result code. User records move between the caller's fixed-size
 * char fields and UserDataObject with bounded reads and all-or-nothing writes. DeviceSteps
 * supplies the sensor actions the capture loops call, and CaptureInto drives those loops and
 * registers the captured picture as a new raw-data cell. FreeHandle releases a handle by its tag,
 * and presence detection scores 16x16 blocks of each half of a picture.
 */
#include "brel/api/export_support.h"

#include <cstring>

#include "brel/archive/user_archive.h"
#include "brel/records/failure.h"
#include "brel/system/system_object.h"

#ifdef BREL_API_HAVE_OPS
#include "brel/ops/picture_operations.h"
#include "brel/ops/process_operation.h"
#endif

namespace brel {

namespace {

constexpr int kNoSuchRecordCode = 3139;

// Reads at most `size` bytes, so a field filled to its end with no terminator still gives a
// string: a 4-byte field "ABCD" gives "ABCD".
std::string Bounded(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The text needs one byte for its terminator, so with size 8 a 7-character text fits and an
// 8-character one does not; on false the field is left untouched.
bool CopyField(const std::string& text, char* field, std::size_t size) {
  if (text.size() >= size) return false;
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// Every helper that needs the system object goes through here, so a library without one fails with
// kInnerDeadCell.
SystemObject& System() {
  SystemObject* system = Library::Get().system();
  if (system == nullptr) Fail(kInnerDeadCell);
  return *system;
}

}  // namespace

bool Usable() { return Library::Get().system() != nullptr; }

// Cell 0 is never treated as stale; it goes straight to kInnerDeadCell.
void FailDeadCell(std::uint32_t cell, int invalid_code) {
  // A cell of no live object was freed or released: the caller holds a
  // stale handle. One of another kind is a fault of the call.
  if (cell != 0 && !Library::Get().Holds(cell)) throw StaleHandle{invalid_code};
  Fail(kInnerDeadCell);
}

// A cell unknown to the device registry goes to FailDeadCell. A known cell still fails unless it
// is nonzero and is the device the system object currently has open.
SensorDevice& LookupDevice(std::uint32_t cell) {
  SensorDevice* device = Library::Get().devices.Lookup(cell);
  if (device == nullptr) FailDeadCell(cell, kApiInvalidHandle);
  // The cell must still name the device the system object holds open.
  if (cell == 0 || device != System().device()) Fail(kInnerDeadCell);
  return *device;
}

// Cell 0 is rejected even if the registry returns an object for it.
UserArchive& LookupArchive(std::uint32_t cell) {
  UserArchive* archive = Library::Get().archives.Lookup(cell);
  if (cell == 0 || archive == nullptr) FailDeadCell(cell, kApiInvalidHandle);
  return *archive;
}

FingerprintObjectSet& LookupBiometric(std::uint32_t cell) {
  FingerprintObjectSet* set = Library::Get().biometric.Lookup(cell);
  if (cell == 0 || set == nullptr) FailDeadCell(cell, kApiInvalidBiometric);
  return *set;
}

// Raises nothing and returns null instead: for a missing handle, one failing CheckHandle, a tag
// other than the two raw-data tags, an unknown cell, or raw data without an image.
RawData* LiveRawData(const ApiHandle* handle) {
  if (handle == nullptr || CheckHandle(*handle) != 0) return nullptr;
  if (!HandleHasTag(*handle, kTagRawData) && !HandleHasTag(*handle, kTagRawDataCm)) return nullptr;
  RawData* raw = Library::Get().raw_data.Lookup(handle->cell);
  return raw != nullptr && raw->image != nullptr ? raw : nullptr;
}

// The function name fills the first name, last name and comment. The ID is cut at BREL_ID_SIZE
// bytes, and only a null ID raises code::kBadId here.
UserDataObject PlaceholderUser(const char* id, const char* function, const char* finger) {
  if (id == nullptr) Fail(code::kBadId);
  return UserDataObject(Bounded(id, BREL_ID_SIZE), function, function, finger, function);
}

// Each field is read no further than its own array, so an unterminated field does not run into the
// next.
UserDataObject UserFromRecord(const ApiUserRecord& record) {
  return UserDataObject(Bounded(record.ID, sizeof record.ID), Bounded(record.VorName, sizeof record.VorName),
                        Bounded(record.NachName, sizeof record.NachName), Bounded(record.Finger, sizeof record.Finger),
                        Bounded(record.Kommentar, sizeof record.Kommentar));
}

// Builds into a zeroed temporary, so every unused byte ends up zero and `record` stays unchanged
// when any text is too long.
int FillUserRecord(const UserDataObject& user, ApiUserRecord& record) {
  ApiUserRecord out;
  std::memset(&out, 0, sizeof out);
  const bool fits = CopyField(user.VorName, out.VorName, sizeof out.VorName) &&
                    CopyField(user.NachName, out.NachName, sizeof out.NachName) &&
                    CopyField(user.Finger, out.Finger, sizeof out.Finger) &&
                    CopyField(user.Kommentar, out.Kommentar, sizeof out.Kommentar) &&
                    CopyField(user.GetID(), out.ID, sizeof out.ID);
  if (!fits) return 11299;
  record = out;
  return 0;
}

bool CopyId(const std::string& id, char* buffer) { return CopyField(id, buffer, BREL_ID_SIZE); }

// The archive's code 3145 counts as success; every other code, 0 included, passes through.
int ReplaceUser(UserArchive& archive, FingerprintObjectSet& changed) {
  const int rc = archive.Replace(changed);
  return rc == 3145 ? 0 : rc;
}

// The 64-bit product keeps width times height from overflowing int. The limits themselves are
// inside the range: with 20..230, a pixel of 20 is not counted and one of 19 is.
int CountOutsideGreyRange(const GrayImage& image, const SettingsRecord& settings) {
  const std::int64_t n = static_cast<std::int64_t>(image.width()) * image.height();
  const std::uint8_t* p = image.pixels();
  int count = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (p[i] < settings.grey_low || p[i] > settings.grey_high) ++count;
  }
  return count;
}

// The check runs inside a bridge, so a sensor that is not open returns the translator's code for
// kSensorNotOpen.
int DeviceSteps::ContrastStep(int value) {
  (void)value;  // the sensors we drive have no contrast control: the step only needs an open sensor
  return Bridge([&] {
    if (System().device() == nullptr) Fail(kSensorNotOpen);
    return 0;
  });
}

// `image` is set only after the open-sensor check passes.
int DeviceSteps::CaptureImage(std::unique_ptr<GrayImage>& image) {
  return Bridge([&] {
    if (System().device() == nullptr) Fail(kSensorNotOpen);
    image = System().CaptureTestPicture();
    return 0;
  });
}

bool DeviceSteps::Cancelled() { return Library::Get().capture_cancel.requested(); }

// Only the pixel count is compared, so a 200x300 picture passes for a 300x200 sensor. A failure
// runs a bridge only to turn kSensorImageInvalid into the translator's result.
int DeviceSteps::CheckImage(const GrayImage& image) {
  const SensorSettings& sensor = System().SensorBlock();
  const bool complete = image.pixels() != nullptr && image.bits() == 8 &&
                        image.width() * image.height() == sensor.resolution_x * sensor.resolution_y;
  return complete ? 0 : Bridge([] { return static_cast<int>(kSensorImageInvalid); });
}

int DeviceSteps::EvaluateContrast(const GrayImage& image, int value, int* state) {
  *state = 0;
#ifdef BREL_API_HAVE_OPS
  // The histogram and FFT checks of the Process operation: a flat or poor
  // picture is what a contrast change can mend.
  int rejection = 0;
  const int rc = Bridge([&] {
    QualityFigures figures;
    std::int32_t fft_quality = -1;
    RunCaptureChecks(image, System().settings(), CaptureMode::kOrdinary, figures, &fft_quality, &rejection);
    return 0;
  });
  // A bridge failure returns its code and leaves `*state` at 0.
  if (rc != 0) return rc;
  // With value 0 the state is the translated code itself; with any other value it collapses to 1
  // or 0, so a rejection with value 3 gives state 1.
  const int translated = rejection == 0 ? 0 : TranslateInnerCode(rejection);
  *state = value == 0 ? translated : (translated != 0 ? 1 : 0);
#else
  (void)image;
  (void)value;
#endif
  return 0;
}

namespace {

// Block edge in pixels. Only whole blocks are scored, so leftover columns at the right and rows at
// the bottom of a half are skipped.
constexpr int kPresenceBlock = 16;
// Grey spread (standard deviation) from which a block shows ridges.
constexpr std::int64_t kRidgeSpread = 5;
// Ridges run one way in a block; sensor noise has no direction. Squared
// coherence of the block's gradients (0 none .. 1 one direction).
constexpr double kRidgeCoherenceSquared = 0.3 * 0.3;
// Share of a half's blocks below which that half is empty glass.
constexpr int kPresenceMinPercent = 5;

// A finger shows on a block as a ridge pattern (any brightness: light
// prints keep their ridges far above the middle of the grey range) or,
// pressed wet or hard, as a flat dark patch.
bool BlockCovered(const GrayImage& image, int bx, int by, int middle) {
  const int w = image.width();
  const int h = image.height();
  std::int64_t sum = 0;
  std::int64_t squares = 0;
  std::int64_t gxx = 0;
  std::int64_t gyy = 0;
  std::int64_t gxy = 0;
  for (int y = by; y < by + kPresenceBlock; ++y) {
    for (int x = bx; x < bx + kPresenceBlock; ++x) {
      const int v = image.at(x, y);
      sum += v;
      squares += v * v;
      // Border pixels count towards the mean and spread but not the gradients, since the 3x3 Sobel
      // sums need a neighbour on every side.
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1) continue;
      const int gx = (image.at(x + 1, y - 1) + 2 * image.at(x + 1, y) + image.at(x + 1, y + 1)) -
                     (image.at(x - 1, y - 1) + 2 * image.at(x - 1, y) + image.at(x - 1, y + 1));
      const int gy = (image.at(x - 1, y + 1) + 2 * image.at(x, y + 1) + image.at(x + 1, y + 1)) -
                     (image.at(x - 1, y - 1) + 2 * image.at(x, y - 1) + image.at(x + 1, y - 1));
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  constexpr std::int64_t n = kPresenceBlock * kPresenceBlock;
  // n*squares - sum*sum equals n*n times the variance, so this tests standard deviation >= 5
  // without division or a square root. With n = 256, a variance of exactly 25 passes.
  const bool textured = n * squares - sum * sum >= kRidgeSpread * kRidgeSpread * n * n;
  // A flat block counts only when its mean is below the middle: with middle 125 it needs a sum
  // under 32000.
  if (!textured) return sum < static_cast<std::int64_t>(middle) * n;
  // The squared coherence is aligned / energy^2, compared by multiplying out. Gradients all along
  // x (gyy = gxy = 0) give coherence 1, while noise with gxx about equal to gyy and gxy near 0
  // gives about 0. A block with no gradient energy never counts.
  const double energy = static_cast<double>(gxx + gyy);
  const double aligned = static_cast<double>(gxx - gyy) * static_cast<double>(gxx - gyy) +
                         4.0 * static_cast<double>(gxy) * static_cast<double>(gxy);
  return energy > 0 && aligned >= kRidgeCoherenceSquared * energy * energy;
}

}  // namespace

// Half 0 is rows [0, h/2) and any other value is [h/2, h), so with an odd height the lower half
// gets one extra row.
int PresenceValue(const GrayImage& image, int half, const SettingsRecord& settings) {
  if (image.pixels() == nullptr || image.bits() != 8) return -1;
  const int rows = image.height() / 2;
  const int y0 = half == 0 ? 0 : rows;
  const int y1 = half == 0 ? rows : image.height();
  // The midpoint of the grey range, truncated: 20 and 231 give 125.
  const int middle = (settings.grey_low + settings.grey_high) / 2;
  int covered = 0;
  int blocks = 0;
  for (int by = y0; by + kPresenceBlock <= y1; by += kPresenceBlock) {
    for (int bx = 0; bx + kPresenceBlock <= image.width(); bx += kPresenceBlock) {
      covered += BlockCovered(image, bx, by, middle) ? 1 : 0;
      ++blocks;
    }
  }
  if (blocks == 0) return -1;
  // Integer division truncates. With 40 blocks, 1 covered gives 2 and so -1, while 3 covered gives
  // 7.
  const int percent = covered * 100 / blocks;
  return percent < kPresenceMinPercent ? -1 : percent;
}

// `first` is the upper half and `second` the lower; the result is always 0, and a missing finger
// shows only as -1.
int DeviceSteps::FingerPresence(const GrayImage& image, int* first, int* second) {
  const SettingsRecord& settings = System().settings();
  *first = PresenceValue(image, 0, settings);
  *second = PresenceValue(image, 1, settings);
  return 0;
}

// The device cell is checked first, in its own bridge. Single mode picks the contrast or plain
// capture by semi_auto_contrast; any other mode runs the trigger loop with the sensor timeout and
// the library's clock and sleeper.
int CaptureInto(std::uint32_t device_cell, int mode, const SensorGroupValues& sensor, ApiHandle& out) {
  Library& lib = Library::Get();
  int rc = Bridge([&] {
    LookupDevice(device_cell);
    return 0;
  });
  if (rc != 0) return ComposeApiResult(kBaseDevice, rc);
  DeviceSteps steps;
  std::unique_ptr<GrayImage> image;
  if (mode == BREL_CAPTURE_SINGLE) {
    rc = sensor.semi_auto_contrast != 0 ? ContrastCapture(steps, image) : SingleCapture(steps, image);
  } else {
    rc = TriggerCapture(steps, sensor.semi_auto_contrast != 0, sensor.timeout, lib.clock(), lib.sleeper(), image);
  }
  // kCaptureBadImage has its own processing code; every other failure is composed under
  // kBaseDevice.
  if (rc != 0) return rc == kCaptureBadImage ? kBaseProcessing + 12802 : ComposeApiResult(kBaseDevice, rc);
  std::uint32_t cell = 0;
  rc = Bridge([&] {
    // The registry takes ownership of the picture, and cell 0 signals that registration failed.
    cell = lib.raw_data.Register(std::make_unique<RawData>(std::move(image)));
    return cell == 0 ? kInnerNoMemory : 0;
  });
  if (rc != 0) return ComposeApiResult(kBaseDevice, rc);
  // `out` is written only on success.
  out.cell = cell;
  SetHandleTag(out, kTagRawData);
  return 0;
}

#ifdef BREL_API_HAVE_OPS
// Only the first picture number of the set is drawn. No pictures, or no minutiae for that picture,
// raises kNoSuchRecordCode.
int OverlayDib(RawData& raw, ApiHandle* biometric, int* width, int* height, unsigned char** dib) {
  if (biometric == nullptr || CheckHandle(*biometric) != 0) return kBaseImage + kApiInvalidBiometric;
  std::unique_ptr<GrayImage> overlay;
  MemBlock rows;
  const int rc = Bridge([&] {
    FingerprintObjectSet& set = LookupBiometric(biometric->cell);
    PictureNumberList pictures;
    ListPictureNumbers(set, pictures);
    if (pictures.count() == 0) Fail(kNoSuchRecordCode);
    std::unique_ptr<MinutiaList> minutiae;
    if (const int found = TakeMinutiaList(set, pictures.numbers[0], minutiae); found != 0 || !minutiae) {
      Fail(kNoSuchRecordCode);
    }
    overlay = DrawMinutiae(*raw.image, *minutiae);
    overlay->GetRowsAligned4(rows);
    return 0;
  });
  // Apart from kApiNoMemory, every failure is reported as an invalid biometric.
  if (rc == kApiNoMemory) return kBaseImage + kApiNoMemory;
  if (rc != 0 || overlay == nullptr) return kBaseImage + kApiInvalidBiometric;
  // A later call replaces (and frees) the copy handed out before.
  raw.dib[1].assign(rows.bytes(), rows.bytes() + rows.length());
  *dib = raw.dib[1].data();
  *width = overlay->width();
  *height = overlay->height();
  return 0;
}
#else
// Without the operations built in, the overlay always fails as an invalid biometric.
int OverlayDib(RawData&, ApiHandle*, int*, int*, unsigned char**) { return kBaseImage + kApiInvalidBiometric; }
#endif

// Tags are tried in order: raw data, biometric, reference. Any other tag is an invalid handle.
int FreeHandle(void* handle) {
  if (handle == nullptr) return kBaseFree + kApiInvalidHandle;
  Library& lib = Library::Get();
  auto* h = static_cast<ApiHandle*>(handle);
  if (HandleHasTag(*h, kTagRawData) || HandleHasTag(*h, kTagRawDataCm)) {
    const bool copy = HandleHasTag(*h, kTagRawDataCm);
    // A RawData_CM handle with cell 0 frees as success; a plain RawData handle with cell 0 is an
    // error.
    if (h->cell == 0) return copy ? 0 : kBaseDevice + kApiInvalidRawData;
    // Checked before Release, so the result reflects the cell as the caller passed it.
    const bool stale = !lib.Holds(h->cell);
    const int released = lib.raw_data.Release(h->cell);
    // The cell is gone either way: no copy of it may reach memory again.
    InvalidateHandle(*h);
    if (released == 0) return 0;
    return stale ? kBaseDevice + kApiInvalidRawData
                 : ComposeApiResult(kBaseDevice, lib.translator.Translate(kInnerDeadCell));
  }
  if (HandleHasTag(*h, kTagBiometric)) {
    // The handle is invalidated only after a successful release, so a failed free leaves it as it
    // was.
    if (h->cell == 0) return kBaseProcessing + kApiInvalidBiometric;
    if (!lib.Holds(h->cell)) return kBaseProcessing + kApiInvalidBiometric;
    if (lib.biometric.Release(h->cell) != 0) {
      return ComposeApiResult(kBaseProcessing, lib.translator.Translate(kInnerDeadCell));
    }
    InvalidateHandle(*h);
    return 0;
  }
  if (HandleHasTag(*h, kTagReference)) {
    // The handle is read as a ReferenceBlock, so its tag and block fields must share the caller's
    // memory.
    auto* block = static_cast<ReferenceBlock*>(handle);
    // Only blocks this library handed out are freed.
    if (block->data == nullptr || !lib.FreeBlock(block->data)) return kBaseProcessing + kApiInvalidReference;
    // With data cleared and the tag set to invalid, a second free of the same block is refused.
    block->data = nullptr;
    block->size = 0;
    SetHandleTag(*block, kTagInvalid);
    return 0;
  }
  return kBaseProcessing + kApiInvalidHandle;
}

}  // namespace brel
