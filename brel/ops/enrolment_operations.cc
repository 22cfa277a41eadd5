/*
 * Connects the settings to an enrolment policy. MakePolicy chooses the policy class from
 * enroll_policy, and every policy reaches the picture records through LibraryPictures, which
 * forwards each call to the library's free functions. Each run creates a fresh adapter and policy,
 * zeroes its outputs, and passes any code that IsSuccess rejects to Fail before setting the
 * outputs.
 */
#include "brel/ops/enrolment_operations.h"

#include <memory>

#include "brel/ops/picture_operations.h"
#include "brel/records/failure.h"

#include "brel/enrol/enroll_policy.h"

namespace brel {

namespace {

// The policies see the pictures through these operations.
class LibraryPictures final : public PictureOperations {
 public:
  // Forwards to the free functions, turning the pointer arguments into the references those
  // functions take.
  int ListPictureNumbers(FingerprintObjectSet& set, PictureNumberList* list) override {
    return brel::ListPictureNumbers(set, *list);
  }
  int ReadPictureQuality(FingerprintObjectSet& set, int32_t number, PictureQuality* quality) override {
    return brel::ReadPictureQuality(set, number, *quality);
  }
  int CopyPictureRecords(FingerprintObjectSet& target, FingerprintObjectSet& source,
                         const PictureNumberList& list) override {
    return brel::CopyPictureRecords(target, source, list);
  }
  int CopyAllPictures(FingerprintObjectSet& target, FingerprintObjectSet& source) override {
    return brel::CopyAllPictures(target, source);
  }
  // Fusing the chosen pictures into one needs them fusion-encoded (picture,
  // "b03", branch samples), which enrolment does only with FusionEnroll on;
  // otherwise the chosen pictures are the reference as they are.
  int RebuildReferenceSet(const SettingsRecord& settings, FingerprintObjectSet& set) override {
    if (settings.fusion_enroll != kFusionEnrollOn) return 0;
    PictureNumberList all;
    brel::ListPictureNumbers(set, all);
    return RebuildReference(settings, set, all);
  }
};

// Cases 0, 1 and 2 give the single, selection and update policies; any other value reaches Fail
// with kUnknownEnrollPolicy before any policy is built.
std::unique_ptr<EnrollPolicyBase> MakePolicy(const SettingsRecord& settings, PictureOperations& pictures) {
  switch (settings.enroll_policy) {
    case 0:
      return std::make_unique<SingleEnrollPolicy>(pictures);
    case 1:
      return std::make_unique<EnrollPolicy>(settings, pictures);
    case 2:
      return std::make_unique<UpdateEnrollPolicy>(settings, pictures);
    default:
      Fail(kUnknownEnrollPolicy);
  }
}

}  // namespace

int RunEnrolment(const SettingsRecord& settings, FingerprintObjectSet& set, int32_t* missing, int32_t* success) {
  *missing = 0;
  *success = 0;
  LibraryPictures pictures;
  std::unique_ptr<EnrollPolicyBase> policy = MakePolicy(settings, pictures);
  int wanted = 0;
  bool chosen_one = false;
  std::unique_ptr<PictureNumberList> chosen;
  const int rc = policy->Select(set, &wanted, &chosen_one, &chosen);
  // Only the counts are reported, so the chosen list is released at once.
  chosen.reset();
  // When Fail is reached, *missing and *success keep the zeros set above.
  if (!IsSuccess(rc)) Fail(rc);
  *missing = wanted;
  *success = chosen_one ? 1 : 0;
  return rc;
}

int RunUpdateEnrolment(const SettingsRecord& settings, FingerprintObjectSet& reference, FingerprintObjectSet& fresh,
                       int32_t* changed) {
  *changed = 0;
  LibraryPictures pictures;
  std::unique_ptr<EnrollPolicyBase> policy = MakePolicy(settings, pictures);
  bool improved = false;
  // *changed stays 0 unless the update succeeds and reports an improvement.
  const int rc = policy->Update(reference, fresh, &improved);
  if (!IsSuccess(rc)) Fail(rc);
  *changed = improved ? 1 : 0;
  return rc;
}


}  // namespace brel
