// The one interface every comparison of two fingerprint sets goes through.
// The base answers "not provided" (3) from every operation.
#ifndef BREL_MATCHING_MATCHER_H_
#define BREL_MATCHING_MATCHER_H_

#include "brel/matching/match_params.h"
#include "brel/matching/score_curve.h"
#include "brel/records/record_set.h"
#include "brel/records/user_data.h"

namespace brel {

class Matcher {
 public:
  Matcher() = default;
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;
  virtual ~Matcher() = default;

  virtual int Run(FingerprintObjectSet& query, FingerprintObjectSet& reference) {
    (void)query, (void)reference;
    return kMatchNotProvided;
  }
  virtual bool IsAccepted(int* error) {
    *error = kMatchNotProvided;
    return false;
  }
  virtual int SetParams(MatchParams& params) {
    (void)params;
    return kMatchNotProvided;
  }
  virtual int GetScore(int* score) {
    (void)score;
    return kMatchNotProvided;
  }
  virtual int GetAlignment(int* rotation, int* dx, int* dy) {
    (void)rotation, (void)dx, (void)dy;
    return kMatchNotProvided;
  }
  virtual int GetOverlap(int* query_percent, int* reference_percent) {
    (void)query_percent, (void)reference_percent;
    return kMatchNotProvided;
  }

  bool has_result() const { return has_result_; }

 protected:
  // Copies of the two sets' user data, taken at the start of a run.
  UserDataObject query_user_;
  UserDataObject reference_user_;
  bool has_result_ = false;
};

}  // namespace brel

#endif  // BREL_MATCHING_MATCHER_H_
