/*
 * Keeps one process-wide registry of record prototypes and makes new records from a tag by cloning
 * the first prototype whose TagIs matches. The registry is built and filled on the first Instance
 * call. Instance and Clear lock the same mutex and share the same static slot, so after Clear the
 * next Instance builds and fills a new registry.
 */
#include "brel/records/registry.h"

#include "brel/records/bifu_samples.h"
#include "brel/records/fft_filter.h"
#include "brel/records/image_records.h"
#include "brel/records/link_record.h"
#include "brel/records/minutia_list.h"
#include "brel/records/ridges_set.h"
#include "brel/records/schema_records.h"
#include "brel/records/user_data.h"

namespace brel {
namespace {

std::mutex& InstanceMutex() {
  static std::mutex m;
  return m;
}

std::unique_ptr<RecordTypeRegistry>& Slot() {
  static std::unique_ptr<RecordTypeRegistry> instance;
  return instance;
}

}  // namespace

RecordTypeRegistry& RecordTypeRegistry::Instance() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  auto& slot = Slot();
  if (!slot) {
    slot.reset(new RecordTypeRegistry());
    slot->Fill();
  }
  return *slot;
}

void RecordTypeRegistry::Clear() {
  std::lock_guard<std::mutex> lock(InstanceMutex());
  Slot().reset();
}

void RecordTypeRegistry::Fill() {
  Add(std::make_unique<BvvRecord>());
  Add(std::make_unique<CommentRecord>());
  Add(std::make_unique<UserDataObject>());
  Add(std::make_unique<LinkRecord>());
  Add(std::make_unique<MinutiaList>());
  Add(std::make_unique<GrayImage>());
  Add(std::make_unique<B03Image>());
  Add(std::make_unique<RidgesSetRecord>());
  Add(std::make_unique<ProxyRecord>());
  Add(std::make_unique<BifuSamplesRecord>(10));
  Add(std::make_unique<FftFilterRecord>());
}

int RecordTypeRegistry::Add(std::unique_ptr<FingerprintObject> prototype) {
  // A second prototype with a tag that is already present is refused with 1. Because it arrives as
  // a unique_ptr, it is destroyed when Add returns. Fill ignores this result.
  if (Find(prototype->tag())) return 1;
  prototypes_.push_back(std::move(prototype));
  return 0;
}

FingerprintObject* RecordTypeRegistry::Find(std::string_view tag) {
  for (auto& p : prototypes_) {
    if (p->TagIs(tag)) return p.get();
  }
  return nullptr;
}

std::unique_ptr<FingerprintObject> RecordTypeRegistry::CreateByTag(std::string_view tag) {
  FingerprintObject* prototype = Find(tag);
  if (!prototype) return nullptr;
  // Only Clone runs under this lock, because cloning exports the prototype's fields through its
  // schema and so uses the prototype's own export state.
  std::lock_guard<std::mutex> lock(clone_mutex_);
  return prototype->Clone();
}

}  // namespace brel
