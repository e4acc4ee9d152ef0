/*
 * Checks whether a JSON value is a STIX object that may be stored, from either a parsed nlohmann
 * tree or a scanned text value. Both entry points pass the object's `id` and `type` to problem(),
 * which returns the first failing rule in a fixed order: object, text `id`, non-empty, length,
 * control characters, the "<type>--<UUID>" shape, then the prefix matching `type`. The scanned
 * path reads only the `id`, `type` and `modified` members.
 */
#include "taxii/stix_check.h"

#include <nlohmann/json.hpp>
#include <string_view>

#include "base/text.h"
#include "taxii/json_scan.h"

namespace orvik::taxii {

namespace {

bool is_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !text::is_ascii_hex(s[i])) return false;
    }
    return true;
}

// C0 and C1 controls and DEL, in text that is valid UTF-8.
bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        // In valid UTF-8, 0xC2 followed by 0x80–0x9F encodes U+0080–U+009F, the C1 controls; later
        // lead bytes encode higher code points.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return true;
    }
    return false;
}

// `id` and `type` as the object has them: nothing when absent or not text.
std::optional<std::string> problem(bool is_object, const std::string* id, const std::string* type) {
    if (!is_object) return "not a JSON object";
    if (!id) return "`id` is not text";
    if (id->empty()) return "`id` is empty";
    if (id->size() > kMaxStixIdBytes)
        return "`id` is longer than " + std::to_string(kMaxStixIdBytes) + " bytes";
    if (has_control(*id)) return "`id` holds a control character";
    constexpr std::size_t kTail = 2 + 36;  // "--" and the UUID
    const std::string_view text = *id;
    // For "indicator--" plus a 36-character UUID (47 bytes), "--" is at offset 9. Using `<=`
    // rejects an id with nothing before the "--".
    if (text.size() <= kTail || text.substr(text.size() - kTail, 2) != "--" ||
        !is_uuid(text.substr(text.size() - 36)))
        return "`id` is not of the form <type>--<UUID>";
    // A missing or non-text `type` also fails here, after the shape check. For the example above,
    // "indicator" must equal `type` exactly.
    if (!type || text.substr(0, text.size() - kTail) != *type)
        return "`id` does not begin with the object's `type`";
    return std::nullopt;
}

}  // namespace

StixObjectText check_stix_object_text(const JsonValue& value) {
    StixObjectText out;
    if (!value.is_object()) {  // no need to read the rest
        out.problem = problem(false, nullptr, nullptr);
        return out;
    }
    LastMembers members{"id", "type", "modified"};
    members.read(value);
    auto text = [](const std::optional<JsonValue>& token) {
        return token ? json_string_text(*token) : std::nullopt;
    };
    const std::optional<std::string> id = text(members["id"]), type = text(members["type"]);
    out.problem = problem(true, id ? &*id : nullptr, type ? &*type : nullptr);
    // A missing problem means problem() saw both `id` and `type` as text, so both may be
    // dereferenced here.
    if (!out.problem) {
        out.id = *id;
        out.type = *type;
        out.modified = members["modified"];
    }
    return out;
}

std::optional<std::string> stix_object_problem(const nlohmann::ordered_json& value) {
    if (!value.is_object()) return problem(false, nullptr, nullptr);
    auto text = [&](const char* key) -> const std::string* {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    return problem(true, text("id"), text("type"));
}

}  // namespace orvik::taxii
