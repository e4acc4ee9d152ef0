#pragma once
// Random version-4 UUIDs from the system's random source.
#include <string>

namespace orvik {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx", lower case, variant bits 10.
std::string random_uuid_v4();

}  // namespace orvik
