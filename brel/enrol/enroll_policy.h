// The enrolment policies: which of the pictures captured at enrolment form
// the reference. The multi-sample policy matches every picture with every
// other, scores every subset of allowed size (pair scores, their spread,
// the spread of the pictures' positions, paired minutiae, image quality)
// and keeps the cheapest; the update policy then merges the chosen
// pictures into one reference; the single policy keeps every picture.
#ifndef BREL_ENROL_ENROLL_POLICY_H_
#define BREL_ENROL_ENROLL_POLICY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brel/enrol/picture_operations.h"
#include "brel/records/record_set.h"
#include "brel/system/settings_record.h"

namespace brel {

enum EnrollCode : int {
  kEnrollNotProvided = 8001,   // the base answers it; every real policy overrides
  kEnrollUnknownPolicy = 8002, // for the caller that picks a policy by number
  kEnrollTooFewPictures = 8004,
  kEnrollNoAnchor = 8005,      // a subset's positions could not be chained
  kEnrollNoMemory = 2999,
};

// The cost of a subset that breaks a pair-score bound.
inline constexpr float kSubsetRejected = 999999.0f;
// The cost of a subset before it is scored.
inline constexpr float kSubsetUnscored = 1000000.0f;

// One pair of pictures: the mean score of its two directions and the
// translation of the first direction seen. first < second byte-wise.
struct SamplePair {
  std::string first;
  std::string second;
  float score = 0.0f;
  float dx = 0.0f;
  float dy = 0.0f;
  int32_t pair_count = 0;
  bool placed = false;
};

struct EnrollSample {
  std::string name;     // the picture number, "%d"
  int32_t quality = 0;  // its FFT picture quality
};

struct SampleSubset {
  std::vector<EnrollSample> samples;
  float cost = kSubsetUnscored;
};

// Every combination of sizes a..b of the samples, in the order the
// selection goes through them (for 1, 2, 3: {1,3} {2,3} {1,2} {1,2,3}).
void GenerateSubsets(const std::vector<EnrollSample>& samples, int a, int b, std::vector<SampleSubset>* out);

// The cost of one subset from the pair table; kSubsetRejected when a pair
// score is out of bounds or no pair of it was matched, kEnrollNoAnchor
// (as a float) when the positions cannot be chained.
float SubsetCost(const SampleSubset& subset, std::vector<SamplePair>& pairs, const EnrollSettings& params);

class EnrollPolicyBase {
 public:
  EnrollPolicyBase() = default;
  EnrollPolicyBase(const EnrollPolicyBase&) = delete;
  EnrollPolicyBase& operator=(const EnrollPolicyBase&) = delete;
  virtual ~EnrollPolicyBase() = default;

  // Picks the reference pictures of `set` and cuts the set to them.
  // *missing: how many more pictures are needed; *success: a reference
  // was chosen; *chosen gets the chosen numbers only when a subset was
  // chosen (else it is reset). 0 or an inner code.
  virtual int Select(FingerprintObjectSet& set, int* missing, bool* success,
                     std::unique_ptr<PictureNumberList>* chosen);
  // Adds the new pictures to the reference and selects again; on failure
  // the reference is left as it was. *changed: the chosen pictures differ
  // from the former ones.
  virtual int Update(FingerprintObjectSet& reference, FingerprintObjectSet& new_set, bool* changed);
};

class EnrollPolicy : public EnrollPolicyBase {
 public:
  // Copies the enrolment values; the settings and the picture operations
  // must outlive the policy.
  EnrollPolicy(const SettingsRecord& settings, PictureOperations& pictures);

  int Select(FingerprintObjectSet& set, int* missing, bool* success,
             std::unique_ptr<PictureNumberList>* chosen) override;
  int Update(FingerprintObjectSet& reference, FingerprintObjectSet& new_set, bool* changed) override;

  const EnrollSettings& params() const { return params_; }
  const std::vector<SamplePair>& pair_table() const { return pairs_; }
  // The subsets of the last selection with their costs, in generated order.
  const std::vector<SampleSubset>& subsets() const { return subsets_; }

 protected:
  // The selection up to and including the cut of the set.
  int SelectAndCut(FingerprintObjectSet& set, int* missing, bool* success,
                   std::unique_ptr<PictureNumberList>* chosen);

  const SettingsRecord& settings_;
  PictureOperations& pictures_;

 private:
  int FillPairTable(FingerprintObjectSet& set);

  EnrollSettings params_;
  std::vector<SamplePair> pairs_;
  std::vector<SampleSubset> subsets_;
};

// Selects like EnrollPolicy, then merges the chosen pictures into one
// reference.
class UpdateEnrollPolicy : public EnrollPolicy {
 public:
  using EnrollPolicy::EnrollPolicy;
  int Select(FingerprintObjectSet& set, int* missing, bool* success,
             std::unique_ptr<PictureNumberList>* chosen) override;
};

// Keeps every picture.
class SingleEnrollPolicy : public EnrollPolicyBase {
 public:
  explicit SingleEnrollPolicy(PictureOperations& pictures) : pictures_(pictures) {}
  int Select(FingerprintObjectSet& set, int* missing, bool* success,
             std::unique_ptr<PictureNumberList>* chosen) override;
  int Update(FingerprintObjectSet& reference, FingerprintObjectSet& new_set, bool* changed) override;

 private:
  PictureOperations& pictures_;
};

}  // namespace brel

#endif  // BREL_ENROL_ENROLL_POLICY_H_
