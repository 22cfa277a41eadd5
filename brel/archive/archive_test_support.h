// Shared helpers of the archive tests (the scratch folder and the code
// catcher are the record tests'): a user's record set with a minutia list
// and a picture, and a store that fails on demand.
#ifndef BREL_ARCHIVE_ARCHIVE_TEST_SUPPORT_H_
#define BREL_ARCHIVE_ARCHIVE_TEST_SUPPORT_H_

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "brel/archive/archive_store.h"
#include "brel/records/failure.h"
#include "brel/records/image_records.h"
#include "brel/records/minutia_list.h"
#include "brel/records/record_set.h"
#include "brel/records/test_support.h"
#include "brel/records/user_data.h"

namespace brel::testing {

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline MemBlock Block(const std::string& text) { return MemBlock(text.data(), static_cast<int64_t>(text.size())); }
inline std::string Text(const MemBlock& block) {
  return std::string(reinterpret_cast<const char*>(block.bytes()), static_cast<size_t>(block.length()));
}

// The stored bytes of the entry (tag, name) without variant; empty when
// there is none.
inline MemBlock ReadEntry(ArchiveStore& store, const std::string& tag, const std::string& name) {
  int status = 0;
  EntryListing& listing = store.Enumerate(tag, name, "", &status, false);
  std::string t, n, v;
  MemBlock data;
  if (status == 0 && listing.First(t, n, v) == 0) listing.ReadData(data);
  return data;
}

// A set for user `id` (empty: no ID yet) with one minutia list whose first
// minutia sits at (x, 20) and one 4 x 3 picture.
inline FingerprintObjectSet UserSet(const std::string& id, int x = 10, const std::string& surname = "Berg") {
  UserDataObject user("x", "Anna", surname, "3", "early shift");
  user.ID = id;
  FingerprintObjectSet set(user);
  MinutiaList list;
  MinutiaRecord m;
  m.Set(x, 20, 45, 1, 60, 0);
  list.Append(m);
  set.Add(&list, 0, 0);
  GrayImage picture(4, 3, 8, 0);
  for (int i = 0; i < 12; ++i) picture.pixels()[i] = static_cast<uint8_t>(10 * i + 7);
  set.Add(&picture, 0, 0);
  return set;
}

// Wraps a real store and answers `code` in place of the Nth write (a
// WriteEntry, DeleteEntry or ReplaceEntry, counted from 1 after `Arm`),
// leaving the store untouched by that write.
class FaultyStore final : public ArchiveStore {
 public:
  explicit FaultyStore(std::unique_ptr<ArchiveStore> inner) : inner_(std::move(inner)) {}
  void Arm(int nth, int code) {
    writes_ = 0;
    fail_at_ = nth;
    code_ = code;
  }
  int writes() const { return writes_; }

  std::unique_ptr<ArchiveStore> Duplicate() override { return inner_->Duplicate(); }
  int Close() override { return inner_->Close(); }
  int WriteEntry(const std::string& tag, const std::string& name, const std::string& variant, const MemBlock& data,
                 bool force) override {
    if (Fails()) return code_;
    return inner_->WriteEntry(tag, name, variant, data, force);
  }
  int DeleteEntry(const std::string& tag, const std::string& name, const std::string& variant, bool force) override {
    if (Fails()) return code_;
    return inner_->DeleteEntry(tag, name, variant, force);
  }
  EntryListing& Enumerate(const std::string& tag, const std::string& name, const std::string& variant, int* status,
                          bool force) override {
    return inner_->Enumerate(tag, name, variant, status, force);
  }
  int OpenArchive(const std::string& path, bool readable, bool writable, bool start_empty, bool create) override {
    return inner_->OpenArchive(path, readable, writable, start_empty, create);
  }
  int BeginBatch() override {
    in_batch_ = true;
    return inner_->BeginBatch();
  }
  int CommitBatch() override {
    in_batch_ = false;
    return inner_->CommitBatch();
  }
  void AbortBatch() override {
    in_batch_ = false;
    inner_->AbortBatch();
  }
  // One write, as the inner store makes it.
  int ReplaceEntry(const std::string& tag, const std::string& name, const std::string& variant,
                   const MemBlock& data) override {
    if (Fails()) return code_;
    return inner_->ReplaceEntry(tag, name, variant, data);
  }
  std::vector<MemBlock> TakeLeftovers(const std::string& tag, const std::string& name) override {
    return inner_->TakeLeftovers(tag, name);
  }

 private:
  bool Fails() { return ++writes_ == fail_at_; }

  std::unique_ptr<ArchiveStore> inner_;
  int writes_ = 0;
  int fail_at_ = -1;
  int code_ = 0;
};

// Wraps a real store and answers its reads of users' entries with a code
// of choice once armed: `read` in place of the data of every "fp" entry
// (the listing's ReadData), or `listing` in place of listing a user's
// entries (Enumerate with a name other than "*" and the property entry's).
class ReadFaultStore final : public ArchiveStore {
 public:
  explicit ReadFaultStore(std::unique_ptr<ArchiveStore> inner) : inner_(std::move(inner)), listing_(*this) {}
  void Arm(int read, int listing) {
    read_ = read;
    listing_code_ = listing;
  }

  std::unique_ptr<ArchiveStore> Duplicate() override { return inner_->Duplicate(); }
  int Close() override { return inner_->Close(); }
  int WriteEntry(const std::string& tag, const std::string& name, const std::string& variant, const MemBlock& data,
                 bool force) override {
    return inner_->WriteEntry(tag, name, variant, data, force);
  }
  int DeleteEntry(const std::string& tag, const std::string& name, const std::string& variant, bool force) override {
    return inner_->DeleteEntry(tag, name, variant, force);
  }
  EntryListing& Enumerate(const std::string& tag, const std::string& name, const std::string& variant, int* status,
                          bool force) override {
    listing_.inner = &inner_->Enumerate(tag, name, variant, status, force);
    if (listing_code_ != 0 && name != "*" && name != "~ArchProp" && status != nullptr) *status = listing_code_;
    return listing_;
  }
  int OpenArchive(const std::string& path, bool readable, bool writable, bool start_empty, bool create) override {
    return inner_->OpenArchive(path, readable, writable, start_empty, create);
  }
  int BeginBatch() override { return inner_->BeginBatch(); }
  int CommitBatch() override { return inner_->CommitBatch(); }
  void AbortBatch() override { inner_->AbortBatch(); }
  int ReplaceEntry(const std::string& tag, const std::string& name, const std::string& variant,
                   const MemBlock& data) override {
    return inner_->ReplaceEntry(tag, name, variant, data);
  }

 private:
  struct Listing final : EntryListing {
    explicit Listing(ReadFaultStore& store) : owner(store) {}
    int First(std::string& tag, std::string& name, std::string& variant) override {
      const int rc = inner->First(tag, name, variant);
      current = tag;
      return rc;
    }
    int Next(std::string& tag, std::string& name, std::string& variant) override {
      const int rc = inner->Next(tag, name, variant);
      current = tag;
      return rc;
    }
    int ReadData(MemBlock& out) override {
      if (owner.read_ != 0 && current == "fp") return owner.read_;
      return inner->ReadData(out);
    }
    int Count() override { return inner->Count(); }
    ReadFaultStore& owner;
    EntryListing* inner = nullptr;
    std::string current;
  };

  std::unique_ptr<ArchiveStore> inner_;
  int read_ = 0;
  int listing_code_ = 0;
  Listing listing_;
};

// Takes every file handle the process may still open but `left_free`,
// until destroyed. The handles left are the highest ones, which the next
// opens of this thread get.
class NoFileHandlesLeft {
 public:
  explicit NoFileHandlesLeft(int left_free = 0) {
    if (::getrlimit(RLIMIT_NOFILE, &old_) != 0) return;
    limited_ = true;
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 4096);
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) return;
    ready_ = true;
    for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < left_free && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~NoFileHandlesLeft() {
    for (int fd : taken_) ::close(fd);
    if (limited_) ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  NoFileHandlesLeft(const NoFileHandlesLeft&) = delete;
  NoFileHandlesLeft& operator=(const NoFileHandlesLeft&) = delete;
  // Whether the limit was read and lowered, so that the handles are all taken.
  bool ready() const { return ready_; }

 private:
  rlimit old_{};
  bool limited_ = false;
  bool ready_ = false;
  std::vector<int> taken_;
};

}  // namespace brel::testing

#endif  // BREL_ARCHIVE_ARCHIVE_TEST_SUPPORT_H_
