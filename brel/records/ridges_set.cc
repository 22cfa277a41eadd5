#include "brel/records/ridges_set.h"

namespace brel {

RidgesSetRecord::RidgesSetRecord() : r_(std::make_unique<PointMap>()), v_(std::make_unique<PointMap>()) {
  tag_ = "rst";
}

std::unique_ptr<FingerprintObject> RidgesSetRecord::Clone() {
  auto copy = std::make_unique<RidgesSetRecord>();
  copy->name_ = name_;
  return copy;
}

}  // namespace brel
