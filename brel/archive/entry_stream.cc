#include "brel/archive/entry_stream.h"

#include <algorithm>
#include <span>
#include <vector>

namespace brel {

int ArchiveRecordCipher::Encrypt(const MemBlock& in, MemBlock& out) {
  std::vector<std::uint8_t> sealed;
  const int rc = cipher_->Encrypt(std::span<const std::uint8_t>(in.bytes(), static_cast<size_t>(in.length())), sealed);
  if (rc != 0) return rc;
  out = MemBlock(sealed.data(), static_cast<int64_t>(sealed.size()));
  return 0;
}

int ArchiveRecordCipher::Decrypt(const MemBlock& in, MemBlock& out) {
  std::vector<std::uint8_t> clear;
  const int rc = cipher_->Decrypt(std::span<const std::uint8_t>(in.bytes(), static_cast<size_t>(in.length())), clear);
  if (rc != 0) return rc;
  out = MemBlock(clear.data(), static_cast<int64_t>(clear.size()));
  return 0;
}

int ArchiveEntryStream::Put(const FingerprintObject& record, bool encipher) {
  const std::string& id = set_.user_data().GetID();
  if (encipher && cipher_) {
    MemBlock sealed;
    const int rc = cipher_->Encrypt(record.data(), sealed);
    if (rc != 0) return rc;
    return store_.WriteEntry(record.tag(), id, "", sealed, false);
  }
  return store_.WriteEntry(record.tag(), id, record.name(), record.data(), false);
}

const FingerprintObject* ArchiveEntryStream::Take(int answer, int* status) {
  if (answer != 0) {
    // The listing's end is the stream's end; anything else is a fault.
    started_ = false;
    *status = answer == archive_code::kNoEntry ? 0 : answer;
    return nullptr;
  }
  if (!current_.TagIs("bmp") && !current_.TagIs("b03") && !current_.TagIs("fp")) {
    *status = archive_code::kForeignEntry;
    return nullptr;
  }
  // One user, one entry per key: a second spelling of a key (a folder's
  // "2.FP" beside "2.fp", a second row of a table made elsewhere) or a set
  // text under a variant is not the user's, and which of two is the right
  // one nobody can tell. The stores keep an empty variant as "_".
  std::string variant = current_.name();
  if (variant == "_") variant.clear();
  const auto met = [&](const std::pair<std::string, std::string>& key) {
    return current_.TagIs(key.first) && SameTag(key.second, variant);
  };
  if ((current_.TagIs("fp") && !variant.empty()) || std::any_of(seen_.begin(), seen_.end(), met)) {
    started_ = false;
    *status = archive_code::kEntryTwice;
    return nullptr;
  }
  seen_.emplace_back(current_.tag(), std::move(variant));
  started_ = true;
  MemBlock raw;
  int rc = listing_->ReadData(raw);
  if (rc == 0 && cipher_ && current_.TagIs("fp")) {
    MemBlock clear;
    rc = cipher_->Decrypt(raw, clear);
    raw = std::move(clear);
  }
  current_.set_data(std::move(raw));
  *status = rc;
  return &current_;
}

const FingerprintObject* ArchiveEntryStream::First(int* status) {
  int local = 0;
  if (!status) status = &local;
  started_ = false;
  seen_.clear();
  int found = 0;
  listing_ = &store_.Enumerate("*", set_.user_data().GetID(), "*", &found, false);
  if (found != 0) {
    *status = found == archive_code::kNoEntry ? 0 : found;
    return nullptr;
  }
  std::string tag, name, variant;
  const int answer = listing_->First(tag, name, variant);
  current_.set_tag(tag);
  current_.set_name(variant);
  return Take(answer, status);
}

const FingerprintObject* ArchiveEntryStream::Next(int* status) {
  int local = 0;
  if (!status) status = &local;
  if (!started_ || !listing_) {
    *status = archive_code::kStreamNotStarted;
    return nullptr;
  }
  std::string tag, name, variant;
  const int answer = listing_->Next(tag, name, variant);
  current_.set_tag(tag);
  current_.set_name(variant);
  return Take(answer, status);
}

}  // namespace brel
