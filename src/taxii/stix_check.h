#pragma once
// What an object must be for the pull to store it and the server to serve
// it: a JSON object whose `id` is "<type>--<UUID>" with `<type>` its own
// `type`.
#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "taxii/json_scan.h"

namespace orvik::taxii {

// The longest id STIX allows: a type of 250 characters, "--" and a UUID.
inline constexpr std::size_t kMaxStixIdBytes = 250 + 2 + 36;

// Why the value is not a STIX object that may be stored (the first reason
// found), or nothing when it is one. The UUID is 8-4-4-4-12 hexadecimal
// digits, its version and variant not checked: peers' custom objects use any.
std::optional<std::string> stix_object_problem(const nlohmann::ordered_json& value);

// The same for a value of a scanned text, without making a tree of it; with
// the object's id and type when it may be stored, and its `modified` member
// (which tells its versions apart) when it has one.
struct StixObjectText {
    std::optional<std::string> problem;
    std::string id, type;
    std::optional<JsonValue> modified;
};
StixObjectText check_stix_object_text(const JsonValue& value);

}  // namespace orvik::taxii
