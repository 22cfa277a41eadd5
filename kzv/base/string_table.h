// KZV's German string table: every user-visible text (events, message
// boxes, terminal display texts, bus messages) by its resource number.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kzv {

// The text with this number; an empty string for an unknown number.
const std::string& LoadStringId(unsigned id);

// The text with "%1", "%2", ... replaced by the arguments in order.
std::string FormatStringId(unsigned id, std::initializer_list<std::string_view> args);

// The same replacement on any text (AfxFormatString-style).
std::string FormatPlaceholders(std::string_view text, std::initializer_list<std::string_view> args);

}  // namespace kzv
