// Ini parsing and lookups on arbitrary bytes: no crash, no out-of-bounds
// read, and the read rules hold for whatever comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ini_file.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kzv::IniFile ini;
  ini.Parse(text);

  // Section and key names taken from the input itself, so lookups hit.
  const auto nl = text.find('\n');
  const std::string first = text.substr(0, nl);
  const auto eq = first.find('=');
  const std::string key = first.substr(0, eq);
  const std::string section = nl == std::string::npos ? first : text.substr(nl + 1, 16);
  for (const std::string& s : {section, first, std::string("Allgemein")}) {
    const std::string v = ini.GetString(s, key, "d");
    if (ini.Has(s, key)) {
      if (kzv::Utf8Prefix(v, 254).size() != v.size()) std::abort();  // cut to 254 characters
      if (kzv::Utf8FromUtf8OrCp1252(v) != v) std::abort();          // always valid UTF-8
    } else if (v != "d") {
      std::abort();
    }
    ini.GetInt(s, key, 0);
    ini.HasSection(s);
  }
  return 0;
}
