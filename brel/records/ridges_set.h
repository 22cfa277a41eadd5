// The "rst" record: the traced ridge (R) and valley (V) fragments of one
// picture. The tracing that fills it and its stored form belong to the
// extraction; here it is a registered record kind with its two lists.
#ifndef BREL_RECORDS_RIDGES_SET_H_
#define BREL_RECORDS_RIDGES_SET_H_

#include <memory>

#include "brel/records/fingerprint_object.h"
#include "brel/records/geometry.h"

namespace brel {

class RidgesSetRecord : public FingerprintObject {
 public:
  RidgesSetRecord();
  std::unique_ptr<FingerprintObject> Clone() override;
  RidgesSetRecord* CastToRidgesSetRecord() override { return this; }

  PointMap& ridges() { return *r_; }
  PointMap& valleys() { return *v_; }

 private:
  std::unique_ptr<PointMap> r_;
  std::unique_ptr<PointMap> v_;
};

}  // namespace brel

#endif  // BREL_RECORDS_RIDGES_SET_H_
