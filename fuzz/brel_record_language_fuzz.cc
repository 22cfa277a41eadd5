// Record-language texts: parse, write, parse again. Whatever parses must
// write a text that parses to a tree writing the same text again, and no
// input may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "brel/records/record_language.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  int status = -1;
  auto root = brel::rl::Parse(text, &status);
  if (!root) {
    if (status == 0) std::abort();
    return 0;
  }
  if (status != 0) std::abort();
  const std::string first = root->WriteText("");
  auto again = brel::rl::Parse(first, &status);
  if (!again || status != 0) std::abort();
  if (again->WriteText("") != first) std::abort();
  return 0;
}
