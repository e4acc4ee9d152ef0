#pragma once
// Version-4 UUIDs: random ones from the system's random source, and the
// version-4 form of 16 bytes the caller derived itself.
#include <array>
#include <cstdint>
#include <string>

namespace orvik {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case, variant bits 10.
std::string random_uuid_v4();

// The same form for the given bytes, with the version and variant bits set.
std::string uuid_v4_text(std::array<std::uint8_t, 16> bytes);

}  // namespace orvik
