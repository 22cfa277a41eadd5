/*
 * Builds a new reference from chosen pictures and replaces the caller's reference with it. Each
 * chosen picture is first copied out with its companion records into a set of its own. Each later
 * choice is fused with the running result by FusionVerify. The combined picture that comes back is
 * processed again as an enrolment capture, with the capture checks turned off. The reference and
 * its user data are overwritten only at the end, so a Fail partway through leaves them as they
 * were.
 */
#include <memory>

#include "brel/matching/score_curve.h"
#include "brel/ops/picture_operations.h"
#include "brel/ops/process_operation.h"
#include "brel/ops/verification_operations.h"
#include "brel/records/failure.h"

namespace brel {
namespace {

// The records a merged reference is built from. The figures come along so
// that a reference of one picture can still be handed out as BioData.
constexpr const char* kMergedCompanions[] = {"bmp", "min", "bvv", "b03", "bfu"};

// Finds the proxy ("pxy") whose name is the number, or fails with the lookup status. Its clone
// goes into a fresh set that carries the user data. Each companion found under the same number is
// cloned and renamed to match. Companions that are not found are skipped, so a picture without
// them still gives a set.
std::unique_ptr<FingerprintObjectSet> PictureAlone(FingerprintObjectSet& source, int32_t number,
                                                   const UserDataObject& user) {
  auto set = std::make_unique<FingerprintObjectSet>(user);
  FingerprintObject key("pxy", 0);
  key.set_name(std::to_string(number));
  int status = 0;
  FingerprintObject* proxy = source.Find(key, 1, &status);
  if (!proxy) Fail(status);
  std::unique_ptr<FingerprintObject> copy = proxy->Clone();
  const int added = set->Adopt(copy, 0);
  if (!IsSuccess(added)) Fail(added);
  // The companions take the name the set now holds for the adopted proxy. It is read back after
  // Adopt rather than assumed to equal the number.
  const std::string name = set->at(set->size() - 1).name();
  for (const char* tag : kMergedCompanions) {
    FingerprintObject ckey(tag, 0);
    ckey.set_name(std::to_string(number));
    FingerprintObject* companion = source.Find(ckey, 1, &status);
    if (!companion) continue;
    std::unique_ptr<FingerprintObject> c = companion->Clone();
    c->set_name(name);
    const int rc = set->Adopt(c, 1);
    if (!IsSuccess(rc)) Fail(rc);
  }
  return set;
}

}  // namespace

int RebuildReference(const SettingsRecord& settings, FingerprintObjectSet& reference, const PictureNumberList& chosen) {
  // An empty choice returns before the reference is read or changed.
  if (chosen.numbers.empty()) return 0;
  UserDataObject user;
  reference.GetUserData(user);
  // An unknown first number fails here, before anything is written.
  std::unique_ptr<FingerprintObjectSet> merged = PictureAlone(reference, chosen.numbers[0], user);
  // The combined picture is made, not captured: the capture checks would
  // count its blank surround as invalid pixels (and a poor histogram).
  SettingsRecord unchecked = settings;
  unchecked.enrol_limits.histogram_check = 0;
  unchecked.enrol_limits.fft_check = 0;
  unchecked.enrol_limits.invalid_pixel_check = 0;
  unchecked.enrol_limits.coverage_check = 0;
  ProcessFlags flags;
  flags.add_picture = true;
  flags.derived_records = true;
  flags.draw = true;
  for (size_t i = 1; i < chosen.numbers.size(); ++i) {
    std::unique_ptr<FingerprintObjectSet> next = PictureAlone(reference, chosen.numbers[i], user);
    std::unique_ptr<FusionVerifyResult> result;
    std::unique_ptr<GrayImage> combined;
    // The combined picture is required. Without it the step fails with kMatchNoResult, and the
    // reference is not touched.
    FusionVerify(settings, *merged, *next, true, result, combined);
    if (!combined) Fail(kMatchNoResult);
    // merged is handed to ProcessImage as its output, so it is refilled each round. For example,
    // choices {4,7,9} fuse 4 with 7, process that picture, then fuse the result with 9.
    merged.reset();
    QualityFigures figures;
    StagePictureList stages;
    ProcessImage(unchecked, *combined, user, CaptureMode::kEnrolment, flags, merged, figures, &stages);
  }
  // The set is replaced wholesale, and the saved user data is put back on it afterwards.
  reference = *merged;
  reference.SetUserData(user);
  return 0;
}

}  // namespace brel
