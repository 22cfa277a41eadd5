#include "plugins/belko1dll/person_store.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/paths.h"

namespace belko {

bool ValidPersonName(std::string_view name) {
  if (name.empty() || name.size() > static_cast<size_t>(kNameMax)) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::string NameFromField(const uint8_t* field, size_t size) {
  size_t n = 0;
  while (n < size && field[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(field), n);
}

PersonStore::PersonStore(std::string base) : base_(std::move(base)) {}

std::string PersonStore::Folder() const { return kzv::ResolvePath(base_, kPersonFolder); }

bool PersonStore::MakeFolder() const {
  const std::string folder = Folder();
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  return mkdir(folder.c_str(), 0755) == 0;
}

std::string PersonStore::FilePath(const std::string& name) const {
  const std::string folder = Folder();
  const std::string file = name + kPersonExtension;
  if (auto found = kzv::FindEntryIgnoringCase(folder, file)) return folder + "/" + *found;
  return folder + "/" + file;
}

bool PersonStore::Write(const std::string& name, const Reference& reference) const {
  if (!ValidPersonName(name) || !MakeFolder()) return false;
  const std::string bytes(reinterpret_cast<const char*>(reference.data()), reference.size());
  return kzv::WriteFileAtomically(FilePath(name), bytes);
}

PersonStore::ReadResult PersonStore::Read(const std::string& name, Reference* reference) const {
  return ReadFile(FilePath(name), reference);
}

PersonStore::ReadResult PersonStore::ReadFile(const std::string& path, Reference* reference) {
  reference->fill(0);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return ReadResult::kMissing;
  const size_t n = std::fread(reference->data(), 1, reference->size(), f);
  std::fclose(f);
  return n == reference->size() ? ReadResult::kOk : ReadResult::kCorrupt;
}

bool PersonStore::Remove(const std::string& name) const {
  if (!ValidPersonName(name)) return false;
  return std::remove(FilePath(name).c_str()) == 0;
}

std::vector<PersonStore::Stored> PersonStore::List() const {
  std::vector<Stored> names;
  const std::string folder = Folder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  const size_t ext = std::strlen(kPersonExtension);
  while (dirent* e = readdir(dir)) {
    const std::string file = e->d_name;
    if (file.size() <= ext || strcasecmp(file.c_str() + file.size() - ext, kPersonExtension) != 0) continue;
    std::string name = file.substr(0, file.find('.'));
    // What cannot come back as a 20-byte name is not ours to compare.
    if (!ValidPersonName(name)) continue;
    const std::string path = folder + "/" + file;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back({std::move(name), path});
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), [](const Stored& a, const Stored& b) { return a.path < b.path; });
  return names;
}

}  // namespace belko
