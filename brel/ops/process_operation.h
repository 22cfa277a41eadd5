// The Process operation: one raw picture in, one fingerprint object set
// out (proxy, optional picture, minutiae, quality record, optional derived
// records), with the capture checks around the extraction. Failures are
// thrown as Failure{inner code}; a rejected capture leaves its set, with
// the "bvv" record of its figures, in the caller's hands before the throw.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "brel/extraction/capture_quality.h"
#include "brel/extraction/fft_quality.h"
#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"
#include "brel/records/user_data.h"
#include "brel/system/settings_record.h"

namespace brel {

// Rejection codes of the capture checks.
inline constexpr int kRejectHistogram = 2800;
inline constexpr int kRejectInvalidPixels = 2801;
inline constexpr int kRejectCoverage = 2802;
inline constexpr int kRejectMinutiae = 2803;
inline constexpr int kRejectFftQuality = 2804;
// Out of memory, a missing stage picture, a failed copy.
inline constexpr int kOpsNoMemory = 2999;
// A folder that cannot be made or entered.
inline constexpr int kOpsFolder = 2004;

// Which limit set the checks use.
enum class CaptureMode : int {
  kOrdinary = 0,
  kEnrolment = 1,
};

const CaptureLimits& LimitsFor(const SettingsRecord& settings, CaptureMode mode);

struct ProcessFlags {
  bool add_picture = false;      // the "bmp" picture joins the set
  bool derived_records = false;  // bifurcation samples and the "b03" picture
  bool draw = false;             // minutiae drawn, stage pictures handed out
};

// Stage pictures of one run for display: slot 0 upward to the first empty
// slot, each with its caption.
inline constexpr int kStagePlaces = 12;
struct StagePictureList {
  int count = 0;
  std::array<std::unique_ptr<GrayImage>, kStagePlaces> pictures;
  std::array<std::string, kStagePlaces> captions;
  void Clear();
};

// How the histogram and FFT figures are measured: the grey range of the
// settings, the spread and band values of the capture checks.
HistogramSettings HistogramSettingsFor(const SettingsRecord& settings);
FftQualitySettings FftSettingsFor(const SettingsRecord& settings);

// The limits in table order: 0 or the first failing check's rejection
// code. A figure of -1 never rejects; a check whose switch is off is
// skipped.
int CheckCaptureLimits(const CaptureLimits& limits, const QualityFigures& figures);

// Histogram figures, then (after a histogram check that passed) the FFT
// picture quality, each followed by its limit check when its switch is
// on. *code: 0 or the rejection. Measuring failures are thrown.
void RunCaptureChecks(const GrayImage& image, const SettingsRecord& settings, CaptureMode mode,
                      QualityFigures& figures, int32_t* fft_quality, int* code);

// Pixels outside the valid grey range repaired in place; throws on failure.
void RepairInvalidPixels(GrayImage& image, const SettingsRecord& settings, int32_t* repaired, int32_t* invalid);

// A copy of the picture with the minutiae drawn: kind 0 in yellow, kind 1
// in cyan. Throws 2999 when the copy fails and drawing codes other than 0
// and 3145.
std::unique_ptr<GrayImage> DrawMinutiae(const GrayImage& picture, MinutiaList& minutiae);

// The operation. `object` receives the new set as soon as it exists; on a
// throw it holds what was built (the caller releases it). `stages` (may be
// null) is filled only with `flags.draw`. Returns 0.
int ProcessImage(const SettingsRecord& settings, const GrayImage& raw, const UserDataObject& user, CaptureMode mode,
                 const ProcessFlags& flags, std::unique_ptr<FingerprintObjectSet>& object, QualityFigures& figures,
                 StagePictureList* stages = nullptr);

}  // namespace brel
