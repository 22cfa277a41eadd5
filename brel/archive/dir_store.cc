#include "brel/archive/dir_store.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "brel/archive/passing_fault.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace brel {
namespace {

namespace fs = std::filesystem;
using namespace archive_code;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "*" matches any run of characters; everything else itself. Both sides
// are lower case already.
bool Matches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The batch list; lower case, as the listing compares.
constexpr char kJournal[] = "~archprop.jnl";
constexpr char kJournalFile[] = "~ArchProp.jnl";
constexpr std::string_view kTemporaryMark = ".tmp.";
// The opening's lock (archive_lock.h); never an entry.
constexpr char kLock[] = "~archprop.lck";
constexpr char kLockFile[] = "~ArchProp.lck";

bool IsEntryFile(const std::string& lower) {
  std::string tag, name, variant;
  if (!ParseEntryFileName(lower, tag, name, variant)) return false;
  return tag == "fp" || tag == "arp" || tag == "bmp" || tag == "b03";
}

// "<entry>.tmp.XXXXXX" or "~archprop.jnl.tmp.XXXXXX": what a write leaves
// until its rename. Returns the lower-case entry file name, else empty.
std::string TemporaryOf(const std::string& lower) {
  const size_t mark = lower.rfind(kTemporaryMark);
  if (mark == std::string::npos || mark == 0) return {};
  const std::string target = lower.substr(0, mark);
  return IsEntryFile(target) || target == kJournal ? target : std::string();
}

// A name the store's own lists may use: a plain name inside the folder.
bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The names in a folder, as (real name, lower-case name); without
// `everything`, the batch list and temporary files are left out. Every
// kind of thing is listed under its name, not only files: an entry is a
// name of the folder, and one that is a link, a FIFO or a folder is read
// as no entry of the archive (3106) and removed with its user.
bool ListFolder(const std::string& folder, std::vector<std::pair<std::string, std::string>>& out,
                bool everything = false, int* error = nullptr) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string real = it->path().filename().string();
    std::string lower = Lower(real);
    if (lower == kLock) continue;
    if (!everything && (lower == kJournal || !TemporaryOf(lower).empty())) continue;
    out.emplace_back(real, std::move(lower));
  }
  if (error != nullptr) *error = ec.value();
  return !ec;
}

// The batch list: "I" entry temporary | "D" entry, fields ended by NUL,
// closed by "E". Names are checked again when it is read back.
MemBlock JournalText(const std::vector<std::pair<std::string, std::string>>& renames,
                     const std::vector<std::string>& removals) {
  std::string text;
  for (const auto& [entry, temporary] : renames) {
    text += "I";
    text += '\0';
    text += entry + '\0' + temporary + '\0';
  }
  for (const std::string& entry : removals) {
    text += "D";
    text += '\0';
    text += entry + '\0';
  }
  text += "E";
  text += '\0';
  return MemBlock(text.data(), static_cast<int64_t>(text.size()));
}

bool ParseJournal(const MemBlock& block, std::vector<std::pair<std::string, std::string>>& renames,
                  std::vector<std::string>& removals) {
  std::vector<std::string> fields;
  const char* p = reinterpret_cast<const char*>(block.bytes());
  const char* end = p + block.length();
  while (p < end) {
    const char* zero = std::find(p, end, '\0');
    if (zero == end) return false;
    fields.emplace_back(p, zero);
    p = zero + 1;
  }
  for (size_t i = 0; i < fields.size();) {
    if (fields[i] == "E") return i + 1 == fields.size();
    if (fields[i] == "I" && i + 2 < fields.size() && IsPlainFileName(fields[i + 1]) && IsPlainFileName(fields[i + 2])) {
      renames.emplace_back(fields[i + 1], fields[i + 2]);
      i += 3;
    } else if (fields[i] == "D" && i + 1 < fields.size() && IsPlainFileName(fields[i + 1])) {
      removals.push_back(fields[i + 1]);
      i += 2;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

std::string EntryFileName(const std::string& tag, const std::string& name, const std::string& variant) {
  if (variant.empty()) return name + "." + tag;
  return name + "_" + variant + "." + tag;
}

bool ParseEntryFileName(const std::string& file, std::string& tag, std::string& name, std::string& variant) {
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  const std::string stem = file.substr(0, dot);
  tag = file.substr(dot + 1);
  const size_t underscore = stem.rfind('_');
  if (underscore == std::string::npos || underscore == 0) {
    name = stem;
    variant.clear();
  } else {
    name = stem.substr(0, underscore);
    variant = stem.substr(underscore + 1);
  }
  return true;
}

bool IsUnsafeKeyText(const std::string& text) {
  if (text == "." || text == "..") return true;
  return text.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos;
}

// ---- DirEntryListing ---------------------------------------------------------

DirEntryListing::DirEntryListing(std::string folder) : folder_(std::move(folder)) {}

int DirEntryListing::Fill(const std::string& tag, const std::string& name, const std::string& variant) {
  started_ = false;
  files_.clear();
  cursor_ = 0;
  std::vector<std::pair<std::string, std::string>> all;
  if (int error = 0; !ListFolder(folder_, all, false, &error)) {
    return IsPassingFault(error) ? kUnreadableNow : kListingFolder;
  }
  const std::string pattern = Lower(EntryFileName(tag, name, variant));
  for (const auto& [real, lower] : all) {
    if (Matches(pattern, lower)) files_.push_back(File{real, lower});
  }
  // A variant "*" also stands for no variant at all.
  if (variant == "*") {
    const std::string plain = Lower(EntryFileName(tag, name, ""));
    for (const auto& [real, lower] : all) {
      if (Matches(plain, lower) && !Matches(pattern, lower)) files_.push_back(File{real, lower});
    }
  }
  return files_.empty() ? kNoEntry : 0;
}

int DirEntryListing::Report(std::string& tag, std::string& name, std::string& variant) const {
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return kListingFolder;
  ParseEntryFileName(files_[cursor_].lower, tag, name, variant);
  return 0;
}

int DirEntryListing::First(std::string& tag, std::string& name, std::string& variant) {
  started_ = true;
  if (files_.empty()) return kNoEntry;
  cursor_ = 0;
  return Report(tag, name, variant);
}

int DirEntryListing::Next(std::string& tag, std::string& name, std::string& variant) {
  if (!started_) return kNotStarted;
  if (++cursor_ >= files_.size()) {
    started_ = false;
    cursor_ = files_.size();
    return kNoEntry;
  }
  return Report(tag, name, variant);
}

int DirEntryListing::ReadData(MemBlock& out) {
  if (!started_ || cursor_ >= files_.size()) return kNotStarted;
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) return kListingFolder;
  MemBlock block;
  const int rc = ReadOwnFileCode((fs::path(folder_) / files_[cursor_].real).string(), block);
  if (rc != 0) return rc;
  out = std::move(block);
  return 0;
}

// ---- ArchiveDirStore ---------------------------------------------------------

ArchiveDirStore::~ArchiveDirStore() {
  AbortBatch();
  listing_.reset();
  if (remove_on_destroy_ && !path_.empty()) {
    if (lock_.held()) ::unlink((fs::path(path_) / kLockFile).c_str());
    std::error_code ec;
    fs::remove(path_, ec);  // only an empty folder goes
  }
}

int ArchiveDirStore::Close() {
  lock_.Release();
  return 0;
}

bool ArchiveDirStore::FolderPresent() const {
  std::error_code ec;
  return !path_.empty() && fs::is_directory(path_, ec);
}

int ArchiveDirStore::Spellings(const std::string& file, std::vector<std::string>& out) const {
  std::vector<std::pair<std::string, std::string>> all;
  out.clear();
  if (int error = 0; !ListFolder(path_, all, false, &error)) {
    return IsPassingFault(error) ? kUnreadableNow : kNoFolder;
  }
  const std::string lower = Lower(file);
  for (const auto& [real, low] : all) {
    if (low == lower) out.push_back(real);
  }
  return 0;
}

int ArchiveDirStore::Open(const std::string& path, bool readable, bool writable, bool start_empty, bool create,
                          bool hold) {
  readable_ = readable;
  writable_ = writable;
  path_ = path;
  int result = 0;
  std::error_code ec;
  if (path.empty()) return kNoFolder;
  if (!fs::is_directory(path, ec)) {
    if (!create) return kNoFolder;
    // Owner-only whatever the umask: the folder will hold fingerprints.
    if (::mkdir(path.c_str(), 0700) == 0) {
      result = kCreated;
      if (::chmod(path.c_str(), 0700) != 0) return kCannotWrite;
    } else if (errno != EEXIST || !fs::is_directory(path, ec)) {
      return kCannotWrite;
    }
    // Made a moment ago by another opening: whichever of the two takes
    // the lock first has the archive, the other is refused as in use.
  }
  // A folder made here that cannot be opened goes again, unless another
  // opening has put its lock file into it meanwhile.
  const auto abandon = [&](int code) {
    if (result == kCreated) {
      if (lock_.held()) ::unlink((fs::path(path_) / kLockFile).c_str());
      lock_.Release();
      ::rmdir(path_.c_str());
    }
    return code;
  };
  const fs::path full = fs::canonical(path, ec);
  if (ec || !fs::is_directory(full, ec)) return abandon(ec && IsPassingFault(ec.value()) ? kUnreadableNow : kNoFolder);
  path_ = full.string();
  // Before anything in the folder is changed: recovery and emptying
  // belong to the one opening that holds the archive.
  if (hold) {
    if (const int held = lock_.Take((full / kLockFile).string(), kNoFolder); held != 0) return abandon(held);
  }
  renames_.clear();
  removals_.clear();
  leftovers_.clear();
  if (writable) {
    if (const int recovered = Recover(); recovered != 0) return abandon(recovered);
  }
  if (start_empty) {
    std::vector<std::pair<std::string, std::string>> all;
    if (int error = 0; !ListFolder(path_, all, false, &error)) {
      return abandon(IsPassingFault(error) ? kUnreadableNow : kNoFolder);
    }
    for (const auto& [real, lower] : all) {
      std::error_code type_ec;
      // Subfolders stay, whatever their names.
      if (!IsEntryFile(lower) || fs::is_directory(fs::symlink_status(full / real, type_ec))) continue;
      if (std::remove((full / real).c_str()) != 0 && (errno == EACCES || errno == EPERM)) result = kNotEmptied;
    }
  }
  listing_ = std::make_unique<DirEntryListing>(path_);
  return result;
}

std::unique_ptr<ArchiveStore> ArchiveDirStore::Duplicate() {
  auto copy = std::make_unique<ArchiveDirStore>();
  copy->Open(path_, readable_, writable_, false, false);
  return copy;
}

int ArchiveDirStore::WriteEntry(const std::string& tag, const std::string& name, const std::string& variant,
                                const MemBlock& data, bool /*force*/) {
  if (!writable_) return kNotWritable;
  if (!FolderPresent()) return kNoFolder;
  if (tag.empty() || name.empty() || IsUnsafeKeyText(tag) || IsUnsafeKeyText(name) || IsUnsafeKeyText(variant)) {
    return kCannotWrite;
  }
  std::string file = EntryFileName(tag, name, variant);
  // An entry already on disk in another spelling is replaced, not joined
  // by a second file that a case-blind listing would report twice.
  std::vector<std::string> present;
  if (const int listed = Spellings(file, present); listed != 0) return listed;
  if (!present.empty()) file = present.front();
  std::string temporary;
  if (const int rc = WriteTemporary(file, data, &temporary); rc != 0) return rc;
  if (in_batch_) {
    // The last write of an entry in a batch wins; a removal of it is void.
    for (auto it = renames_.begin(); it != renames_.end();) {
      if (it->first == file) {
        ::unlink((fs::path(path_) / it->second).c_str());
        it = renames_.erase(it);
      } else {
        ++it;
      }
    }
    removals_.erase(std::remove(removals_.begin(), removals_.end(), file), removals_.end());
    renames_.emplace_back(file, temporary);
    return 0;
  }
  if (::rename((fs::path(path_) / temporary).c_str(), (fs::path(path_) / file).c_str()) != 0) {
    const int error = errno;
    ::unlink((fs::path(path_) / temporary).c_str());
    return IsPassingFault(error) ? kUnreadableNow : kCannotWrite;
  }
  kzv::SyncFolder(path_);
  return 0;
}

int ArchiveDirStore::WriteTemporary(const std::string& file, const MemBlock& data, std::string* temporary) const {
  std::string pattern = (fs::path(path_) / (file + std::string(kTemporaryMark) + "XXXXXX")).string();
  // mkostemp creates the file exclusively (never through a link), 0600.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return IsPassingFault(errno) ? kUnreadableNow : kCannotWrite;
  const bool ok =
      ::fchmod(fd, 0600) == 0 &&
      kzv::WriteAll(fd, {reinterpret_cast<const char*>(data.bytes()), static_cast<size_t>(data.length())}) &&
      ::fsync(fd) == 0;
  const int error = ok ? 0 : errno;
  if (::close(fd) != 0 || !ok) {
    ::unlink(pattern.c_str());
    return IsPassingFault(error) ? kUnreadableNow : kCannotWrite;
  }
  *temporary = fs::path(pattern).filename().string();
  return 0;
}

int ArchiveDirStore::BeginBatch() {
  AbortBatch();
  in_batch_ = true;
  return 0;
}

void ArchiveDirStore::AbortBatch() {
  for (const auto& [entry, temporary] : renames_) ::unlink((fs::path(path_) / temporary).c_str());
  renames_.clear();
  removals_.clear();
  in_batch_ = false;
}

int ArchiveDirStore::CommitBatch() {
  in_batch_ = false;
  std::vector<std::pair<std::string, std::string>> renames;
  std::vector<std::string> removals;
  renames.swap(renames_);
  removals.swap(removals_);
  if (renames.empty() && removals.empty()) return 0;
  std::string temporary;
  int rc = WriteTemporary(kJournalFile, JournalText(renames, removals), &temporary);
  if (rc == 0 && ::rename((fs::path(path_) / temporary).c_str(), (fs::path(path_) / kJournalFile).c_str()) != 0) {
    ::unlink((fs::path(path_) / temporary).c_str());
    rc = kCannotWrite;
  }
  if (rc != 0) {
    for (const auto& [entry, temp] : renames) ::unlink((fs::path(path_) / temp).c_str());
    return rc;
  }
  // Committed once the list is on the disk.
  kzv::SyncFolder(path_);
  Apply(renames, removals);
  return 0;
}

void ArchiveDirStore::Apply(const std::vector<std::pair<std::string, std::string>>& renames,
                            const std::vector<std::string>& removals) const {
  const fs::path folder(path_);
  bool done = true;
  for (const auto& [entry, temporary] : renames) {
    // Gone already: an earlier run of this list renamed it.
    if (::rename((folder / temporary).c_str(), (folder / entry).c_str()) != 0 && errno != ENOENT) done = false;
  }
  for (const std::string& entry : removals) {
    // An empty folder listed as an entry goes as a file does.
    if (std::remove((folder / entry).c_str()) != 0 && errno != ENOENT) done = false;
  }
  kzv::SyncFolder(path_);
  // A list that could not be carried out stays for the next opening.
  if (!done) return;
  ::unlink((folder / kJournalFile).c_str());
  kzv::SyncFolder(path_);
}

int ArchiveDirStore::Recover() {
  // What cannot be read now stays as it is for an opening that can: a
  // batch's list is never dropped, nor an unfinished copy, for a fault of
  // the moment.
  std::vector<std::pair<std::string, std::string>> all;
  if (int error = 0; !ListFolder(path_, all, true, &error)) return IsPassingFault(error) ? kUnreadableNow : 0;
  const fs::path folder(path_);
  for (const auto& [real, lower] : all) {
    if (lower != kJournal) continue;
    MemBlock block;
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<std::string> removals;
    const int read = ReadOwnFileCode((folder / real).string(), block);
    if (read == kUnreadableNow) return read;
    if (read == 0 && ParseJournal(block, renames, removals)) {
      Apply(renames, removals);
      // Not carried out to the end: the list and its files stay for the
      // next opening rather than half a batch being made final.
      std::error_code ec;
      if (fs::exists(folder / real, ec)) return 0;
    } else {
      ::unlink((folder / real).c_str());
    }
  }
  all.clear();
  if (int error = 0; !ListFolder(path_, all, true, &error)) return IsPassingFault(error) ? kUnreadableNow : 0;
  struct Leftover {
    std::string entry;
    fs::file_time_type when;
    MemBlock data;
  };
  std::vector<Leftover> found;
  std::vector<std::string> temporaries;
  for (const auto& [real, lower] : all) {
    const std::string entry = TemporaryOf(lower);
    if (entry.empty()) continue;
    temporaries.push_back(real);
    // A copy of an entry that is missing altogether may be all that is
    // left of it (a write that deleted the old entry first).
    const bool missing = std::none_of(all.begin(), all.end(), [&](const auto& f) { return f.second == entry; });
    if (!missing || entry == kJournal) continue;
    std::error_code ec;
    Leftover l{entry, fs::last_write_time(folder / real, ec), {}};
    const int read = ReadOwnFileCode((folder / real).string(), l.data);
    if (read == kUnreadableNow) return read;
    if (read == 0) found.push_back(std::move(l));
  }
  for (const std::string& real : temporaries) ::unlink((folder / real).c_str());
  if (!temporaries.empty()) kzv::SyncFolder(path_);
  std::sort(found.begin(), found.end(), [](const Leftover& a, const Leftover& b) { return a.when > b.when; });
  for (Leftover& l : found) leftovers_.emplace_back(l.entry, std::move(l.data));
  return 0;
}

std::vector<MemBlock> ArchiveDirStore::TakeLeftovers(const std::string& tag, const std::string& name) {
  const std::string entry = Lower(EntryFileName(tag, name, ""));
  std::vector<MemBlock> out;
  for (auto it = leftovers_.begin(); it != leftovers_.end();) {
    if (it->first == entry) {
      out.push_back(std::move(it->second));
      it = leftovers_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

bool MakePrivateFolder(const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || fs::is_directory(folder, ec)) return !folder.empty();
  const fs::path path(folder);
  if (path.has_parent_path() && path.parent_path() != path && !MakePrivateFolder(path.parent_path().string())) {
    return false;
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  if (!fs::is_directory(folder, ec)) return false;
  ::chmod(folder.c_str(), 0700);
  return true;
}

int ReadOwnFileCode(const std::string& path, MemBlock& out) {
  // Not blocking: a FIFO planted under the name must not hold the caller.
  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return IsPassingFault(errno) ? kUnreadableNow : kCannotRead;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return IsPassingFault(error) ? kUnreadableNow : kCannotRead;
  }
  const bool ours =
      S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size <= std::numeric_limits<int32_t>::max();
  if (!ours) {
    ::close(fd);
    return kCannotRead;
  }
  MemBlock block;
  try {
    block = MemBlock(static_cast<int64_t>(st.st_size));
  } catch (...) {
    ::close(fd);
    return kUnreadableNow;
  }
  int64_t got = 0;
  int result = 0;
  while (got < block.length()) {
    const ssize_t n = ::read(fd, block.bytes() + got, static_cast<size_t>(block.length() - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = IsPassingFault(errno) ? kUnreadableNow : kCannotRead;
      break;
    }
    // Shorter than a moment ago: changed while it was read, so not read
    // now rather than wrong.
    if (n == 0) {
      result = kUnreadableNow;
      break;
    }
    got += n;
  }
  ::close(fd);
  if (result != 0) return result;
  out = std::move(block);
  return 0;
}

bool ReadOwnFile(const std::string& path, MemBlock& out) { return ReadOwnFileCode(path, out) == 0; }

int ArchiveDirStore::DeleteEntry(const std::string& tag, const std::string& name, const std::string& variant,
                                 bool /*force*/) {
  if (!FolderPresent()) return kNoFolder;
  if (IsUnsafeKeyText(tag) || IsUnsafeKeyText(name) || IsUnsafeKeyText(variant)) return 2;
  std::vector<std::string> present;
  if (const int listed = Spellings(EntryFileName(tag, name, variant), present); listed != 0) return listed;
  if (in_batch_ && present.empty()) {
    // Written earlier in this batch only: the write is taken back.
    const std::string lower = Lower(EntryFileName(tag, name, variant));
    const auto before = renames_.size();
    for (auto it = renames_.begin(); it != renames_.end();) {
      if (Lower(it->first) == lower) {
        ::unlink((fs::path(path_) / it->second).c_str());
        it = renames_.erase(it);
      } else {
        ++it;
      }
    }
    return renames_.size() < before ? 0 : kNoEntry;
  }
  if (present.empty()) return kNoEntry;
  if (in_batch_) {
    // Whatever is listed must go when the batch is carried out, after its
    // commit point: what cannot go (a folder with something in it) is
    // refused now, while the batch can still be dropped whole.
    for (const std::string& real : present) {
      std::error_code ec;
      const fs::path entry = fs::path(path_) / real;
      if (!fs::is_directory(fs::symlink_status(entry, ec))) continue;
      const bool empty = fs::is_empty(entry, ec);
      if (ec) return IsPassingFault(ec.value()) ? kUnreadableNow : 2;
      if (!empty) return 2;
    }
    for (const std::string& real : present) {
      for (auto it = renames_.begin(); it != renames_.end();) {
        if (it->first == real) {
          ::unlink((fs::path(path_) / it->second).c_str());
          it = renames_.erase(it);
        } else {
          ++it;
        }
      }
      if (std::find(removals_.begin(), removals_.end(), real) == removals_.end()) removals_.push_back(real);
    }
    return 0;
  }
  int result = 0;
  for (const std::string& real : present) {
    if (std::remove((fs::path(path_) / real).c_str()) == 0) continue;
    if (errno == ENOENT) {
      if (result == 0 && present.size() == 1) result = kNoEntry;
    } else if (errno == EACCES || errno == EPERM) {
      result = kNotWritable;
    } else if (result == 0) {
      result = IsPassingFault(errno) ? kUnreadableNow : 2;
    }
  }
  return result;
}

EntryListing& ArchiveDirStore::Enumerate(const std::string& tag, const std::string& name, const std::string& variant,
                                         int* status, bool /*force*/) {
  if (!listing_) listing_ = std::make_unique<DirEntryListing>(path_);
  int st = 0;
  if (!FolderPresent()) {
    listing_->Fill("", "", "");  // empties it
    st = kNoFolder;
  } else {
    st = listing_->Fill(tag, name, variant);
  }
  if (status) *status = st;
  return *listing_;
}

}  // namespace brel
