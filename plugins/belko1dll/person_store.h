// The plug-in's own person store: one file "Daten/<name>.FPR" per enrolled
// person holding exactly the 768 reference bytes. Names come from the host
// and become file names, so a name that could leave the folder is refused.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/belko1dll/belko_format.h"

namespace belko {

using Reference = std::array<uint8_t, kReferenceLength>;

// Not empty, at most 20 bytes, no "/", "\", "..", no control character.
bool ValidPersonName(std::string_view name);

// The name of a 20-byte name field: up to its first zero.
std::string NameFromField(const uint8_t* field, size_t size);

class PersonStore {
 public:
  enum class ReadResult { kOk, kMissing, kCorrupt };

  // `base` is the working folder; the store is its folder "Daten".
  explicit PersonStore(std::string base);

  bool MakeFolder() const;
  std::string Folder() const;
  // The file of a name, in its on-disk spelling when one exists.
  std::string FilePath(const std::string& name) const;

  // Written to a temporary file and renamed: a crash never leaves half a
  // reference behind. Folder and files are the owner's alone (0700, 0600).
  bool Write(const std::string& name, const Reference& reference) const;
  // A file of any length but 768 bytes, or whose slots are not a length
  // and that many bytes with zeros after, is corrupt.
  ReadResult Read(const std::string& name, Reference* reference) const;
  static ReadResult ReadFile(const std::string& path, Reference* reference);
  bool Remove(const std::string& name) const;

  struct Stored {
    std::string name;  // the file name up to its first "."
    std::string path;
  };
  // The "*.FPR" files, sorted by name; one whose name is too long for the
  // name field or unfit as a name is skipped.
  std::vector<Stored> List() const;

 private:
  std::string base_;
};

}  // namespace belko
