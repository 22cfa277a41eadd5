/*
 * Builds the "outputs [N]" control reply: the output byte in hex, each of the eight bits under its
 * name, then the device's last N writes.
 */
#include "sim/outputs_command.h"

#include <cstdio>
#include <cstdlib>

namespace kzv::sim {

std::string HexByte(unsigned v) {
  char buf[8];
  // Only the low byte is printed, so 0x12A gives "0x2A".
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

ControlReply OutputsCommand(const CommandArgs& a, uint8_t outputs, const std::vector<std::string>& names,
                            const std::function<std::string(size_t n)>& last_writes) {
  long count = 10;
  if (a.size() == 1) {
    char* end = nullptr;
    count = std::strtol(a[0].c_str(), &end, 10);
    // Refuses empty text, trailing characters, negative counts and counts above 100000.
    if (a[0].empty() || *end != '\0' || count < 0 || count > 100000) return ControlReply::Error("usage: outputs [N]");
  } else if (a.size() > 1) {
    return ControlReply::Error("usage: outputs [N]");
  }
  std::string text = "outputs " + HexByte(outputs);
  for (int b = 0; b < 8; ++b) {
    // A missing or empty name falls back to "bitN", so names {"door"} with outputs 0x05 read
    // "door=1 bit1=0 bit2=1 ...".
    std::string name = b < static_cast<int>(names.size()) && !names[b].empty() ? names[b] : "bit" + std::to_string(b);
    text += " " + name + "=" + ((outputs >> b) & 1 ? "1" : "0");
  }
  return ControlReply::Ok(text + last_writes(static_cast<size_t>(count)));
}

}  // namespace kzv::sim
