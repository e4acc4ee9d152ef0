#pragma once
// Compact JSON text for records the commands assemble member by member.
// Members are written in ascending byte order of their names.
#include <map>
#include <string>
#include <string_view>

namespace orvik::commands {

// A JSON string literal: quote and backslash escaped, \b \t \n \f \r, other
// control characters as \u00xx (lower-case hex), everything else as UTF-8.
std::string json_string(std::string_view s);

// An object of string members, keys in ascending byte order.
std::string json_string_object(const std::map<std::string, std::string>& members);

}  // namespace orvik::commands
