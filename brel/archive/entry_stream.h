// How a user's record set travels into a store and back: the set hands its
// plain records to the stream (its sink) and reads them from it (its
// source). Only the set's "fp" text is enciphered; pictures are stored in
// clear. Also the adapter that lets the record layer use an archive
// cipher.
#ifndef BREL_ARCHIVE_ENTRY_STREAM_H_
#define BREL_ARCHIVE_ENTRY_STREAM_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "brel/archive/archive_cipher.h"
#include "brel/archive/archive_store.h"
#include "brel/records/failure.h"
#include "brel/records/fingerprint_object.h"
#include "brel/records/record_set.h"

namespace brel {

namespace archive_code {
inline constexpr int kStreamNotStarted = 3;
inline constexpr int kForeignEntry = 3015;  // a tag other than "bmp", "b03", "fp"
// A key met twice (in another spelling) or a set text under a variant:
// the entry that does not parse, as the set reports it.
inline constexpr int kEntryTwice = code::kSourceData;
}  // namespace archive_code

// An archive cipher as the record layer's cipher.
class ArchiveRecordCipher final : public RecordCipher {
 public:
  explicit ArchiveRecordCipher(std::unique_ptr<ArchiveCipher> cipher) : cipher_(std::move(cipher)) {}
  int Encrypt(const MemBlock& in, MemBlock& out) override;
  int Decrypt(const MemBlock& in, MemBlock& out) override;
  ArchiveCipher& cipher() { return *cipher_; }

 private:
  std::unique_ptr<ArchiveCipher> cipher_;
};

class ArchiveEntryStream final : public EntrySink, public EntrySource {
 public:
  // Neither the set, the store nor the cipher is owned.
  ArchiveEntryStream(FingerprintObjectSet& set, ArchiveStore& store, RecordCipher* cipher)
      : set_(set), store_(store), cipher_(cipher) {}

  // Writes the record under (tag, user ID, record name). A non-zero value
  // (the set passes it with its "fp" text only) enciphers the data and
  // writes it without variant; a cipher failure fails the write with its
  // code. Answers the store's code.
  int Put(const FingerprintObject& record, bool encipher);
  // The user's entries one at a time; null and status 0 at the end. A tag
  // other than "bmp", "b03" or "fp" stops the stream with 3015; a key met
  // a second time (keys compare without case) or an "fp" entry with a
  // variant with 3149; a cipher or store failure with its code.
  const FingerprintObject* First(int* status) override;
  const FingerprintObject* Next(int* status) override;
  int Add(const FingerprintObject& plain, int value) override { return Put(plain, value != 0); }

 private:
  const FingerprintObject* Take(int answer, int* status);

  FingerprintObjectSet& set_;
  ArchiveStore& store_;
  RecordCipher* cipher_;
  EntryListing* listing_ = nullptr;
  bool started_ = false;
  FingerprintObject current_;
  // (tag, variant) of the entries met.
  std::vector<std::pair<std::string, std::string>> seen_;
};

}  // namespace brel

#endif  // BREL_ARCHIVE_ENTRY_STREAM_H_
