// Arbitrary file names into the folder store's name parser: the key it
// reads spells the file again (a "_" that ends the text before the last
// "." is dropped), and a key whose name holds no "_" parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "brel/archive/dir_store.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file(reinterpret_cast<const char*>(data), size);
  std::string tag = "-", name = "-", variant = "-";
  if (!brel::ParseEntryFileName(file, tag, name, variant)) {
    if (tag != "-" || name != "-" || variant != "-") std::abort();
    return 0;
  }
  if (tag.find('.') != std::string::npos || name.empty()) std::abort();
  const std::string again = brel::EntryFileName(tag, name, variant);
  if (again != file && !(variant.empty() && file == name + "_." + tag)) std::abort();
  if (name.find('_') != std::string::npos) return 0;
  std::string t2, n2, v2;
  if (!brel::ParseEntryFileName(again, t2, n2, v2) || t2 != tag || n2 != name || v2 != variant) std::abort();
  return 0;
}
