#pragma once
// Compact JSON text for records the commands assemble member by member.
#include <map>
#include <string>

namespace orvik::commands {

// An object of string members, keys in ascending byte order, no spaces.
// Strings escape quote, backslash and control characters (\b \t \n \f \r,
// others as \u00xx in lower-case hex); everything else stays UTF-8, and
// invalid UTF-8 is repaired with U+FFFD.
std::string json_string_object(const std::map<std::string, std::string>& members);

}  // namespace orvik::commands
