/*
 * Supplies do-nothing defaults for the optional operations, a short identify that forwards to the
 * full one and drops hand and finger, and the parser that turns a port text into its number.
 */
#include "kzv/readers/identify_api.h"

#include <cctype>

identify_api::~identify_api() = default;

void identify_api::set_transfer_speed(int) {}
void identify_api::delete_finger(const std::string&, int, int) {}
void identify_api::set_finger_range(const std::string&, int, int, unsigned, unsigned) {}
void identify_api::connect() {}

void identify_api::identify(std::string& person, int& level, bool& in_range, identify_prompt_callback callback,
                            void* argument, int timeout_s) {
  int hand = 0;
  int finger = 0;
  identify(person, hand, finger, level, in_range, callback, argument, timeout_s);
}

int identify_port_number(const std::string& port) {
  // Takes four to six characters: "COM" in any case, then one to three digits only; "com12" gives
  // 12, while "COM", "COM1a" and "COM0" all give 0.
  if (port.size() < 4 || port.size() > 6) return 0;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(port[i])) != "COM"[i]) return 0;
  }
  int n = 0;
  for (size_t i = 3; i < port.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(port[i]))) return 0;
    n = n * 10 + (port[i] - '0');
  }
  return n;
}
