#include "brel/archive/dir_store.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.h"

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

// The regular files of a folder, as (real name, lower-case name).
bool ListFolder(const std::string& folder, std::vector<std::pair<std::string, std::string>>& out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    const std::string real = it->path().filename().string();
    out.emplace_back(real, Lower(real));
  }
  return !ec;
}

bool IsEntryFile(const std::string& lower) {
  std::string tag, name, variant;
  if (!ParseEntryFileName(lower, tag, name, variant)) return false;
  return tag == "fp" || tag == "arp" || tag == "bmp" || tag == "b03";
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
  if (!ListFolder(folder_, all)) return kListingFolder;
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
  std::ifstream in(fs::path(folder_) / files_[cursor_].real, std::ios::binary);
  if (!in) return kCannotRead;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return kCannotRead;
  in.seekg(0, std::ios::beg);
  MemBlock block(static_cast<int64_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(block.bytes()), size)) return kCannotRead;
  out = std::move(block);
  return 0;
}

// ---- ArchiveDirStore ---------------------------------------------------------

ArchiveDirStore::~ArchiveDirStore() {
  listing_.reset();
  if (remove_on_destroy_ && !path_.empty()) {
    std::error_code ec;
    fs::remove(path_, ec);  // only an empty folder goes
  }
}

bool ArchiveDirStore::FolderPresent() const {
  std::error_code ec;
  return !path_.empty() && fs::is_directory(path_, ec);
}

std::vector<std::string> ArchiveDirStore::Spellings(const std::string& file) const {
  std::vector<std::pair<std::string, std::string>> all;
  std::vector<std::string> out;
  if (!ListFolder(path_, all)) return out;
  const std::string lower = Lower(file);
  for (const auto& [real, low] : all) {
    if (low == lower) out.push_back(real);
  }
  return out;
}

int ArchiveDirStore::Open(const std::string& path, bool readable, bool writable, bool start_empty, bool create) {
  readable_ = readable;
  writable_ = writable;
  path_ = path;
  int result = 0;
  std::error_code ec;
  if (path.empty()) return kNoFolder;
  if (!fs::is_directory(path, ec)) {
    if (!create) return kNoFolder;
    result = kCreated;
    if (!fs::create_directory(path, ec) || ec) return kCannotWrite;
  }
  const fs::path full = fs::canonical(path, ec);
  if (ec || !fs::is_directory(full, ec)) return kNoFolder;
  path_ = full.string();
  if (start_empty) {
    std::vector<std::pair<std::string, std::string>> all;
    if (!ListFolder(path_, all)) return kNoFolder;
    for (const auto& [real, lower] : all) {
      if (!IsEntryFile(lower)) continue;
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
  if (const std::vector<std::string> present = Spellings(file); !present.empty()) file = present.front();
  const std::string_view bytes(reinterpret_cast<const char*>(data.bytes()), static_cast<size_t>(data.length()));
  if (!kzv::WriteFileAtomically((fs::path(path_) / file).string(), bytes)) return kCannotWrite;
  return 0;
}

int ArchiveDirStore::DeleteEntry(const std::string& tag, const std::string& name, const std::string& variant,
                                 bool /*force*/) {
  if (!FolderPresent()) return kNoFolder;
  if (IsUnsafeKeyText(tag) || IsUnsafeKeyText(name) || IsUnsafeKeyText(variant)) return 2;
  const std::vector<std::string> present = Spellings(EntryFileName(tag, name, variant));
  if (present.empty()) return kNoEntry;
  int result = 0;
  for (const std::string& real : present) {
    if (std::remove((fs::path(path_) / real).c_str()) == 0) continue;
    if (errno == ENOENT) {
      if (result == 0 && present.size() == 1) result = kNoEntry;
    } else if (errno == EACCES || errno == EPERM) {
      result = kNotWritable;
    } else if (result == 0) {
      result = 2;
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
