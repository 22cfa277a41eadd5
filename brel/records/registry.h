// One prototype of every registered record class; records are made from
// their tag by cloning it.
#ifndef BREL_RECORDS_REGISTRY_H_
#define BREL_RECORDS_REGISTRY_H_

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "brel/records/fingerprint_object.h"

namespace brel {

class RecordTypeRegistry {
 public:
  // Created and filled on first use.
  static RecordTypeRegistry& Instance();
  // Deletes every prototype and forgets the instance; the next Instance
  // builds a fresh one.
  static void Clear();

  // 0 when added, 1 when a prototype of that tag is present.
  int Add(std::unique_ptr<FingerprintObject> prototype);
  FingerprintObject* Find(std::string_view tag);
  // A clone of the prototype, or null.
  std::unique_ptr<FingerprintObject> CreateByTag(std::string_view tag);
  size_t size() const { return prototypes_.size(); }
  const FingerprintObject& at(size_t i) const { return *prototypes_[i]; }

 private:
  RecordTypeRegistry() = default;
  void Fill();

  std::vector<std::unique_ptr<FingerprintObject>> prototypes_;
  std::mutex clone_mutex_;  // cloning runs the prototype's export
};

}  // namespace brel

#endif  // BREL_RECORDS_REGISTRY_H_
