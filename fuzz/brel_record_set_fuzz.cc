// Stored record sets: the input is split into entries (a text "fp" and
// plain records of other tags). Deserialize must answer a code and keep a
// consistent set; a set it read serialises and reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brel/records/failure.h"
#include "brel/records/record_set.h"

namespace {

std::string TextOf(brel::FingerprintObjectSet& set, brel::MemoryEntryStore& store) {
  if (set.Serialize(store, 0) != 0) return {};
  return std::string(store.entries().back().data().Text());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Entries are separated by a 0xff byte; the first byte of each picks
  // its tag, the second its name.
  static const char* const kTags[] = {"fp", "bmp", "b03", "min", "zzz", "key"};
  brel::MemoryEntryStore store;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t cut = rest.find('\xff');
    std::string_view part = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (part.size() < 2) continue;
    brel::FingerprintObject entry;
    entry.set_tag(kTags[static_cast<uint8_t>(part[0]) % 6]);
    entry.set_name(part[1] == '-' ? "" : std::to_string(static_cast<uint8_t>(part[1])));
    part.remove_prefix(2);
    entry.set_data(brel::MemBlock(part.data(), static_cast<int64_t>(part.size())));
    store.Add(entry, 0);
  }
  brel::FingerprintObjectSet set;
  const int status = set.Deserialize(store);
  if (status != 0) return 0;
  brel::MemoryEntryStore first_store;
  const std::string first = TextOf(set, first_store);
  if (first.empty()) return 0;  // a record that cannot be written (a quote in a text)
  brel::FingerprintObjectSet back;
  if (back.Deserialize(first_store) != 0) std::abort();
  brel::MemoryEntryStore second_store;
  if (TextOf(back, second_store) != first) std::abort();
  return 0;
}
