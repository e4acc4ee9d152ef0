#include "ioc/stix.h"

#include <arpa/inet.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/uuid.h"

namespace orvik::ioc::stix {

std::string make_id(std::string_view object_type) {
    return std::string(object_type) + "--" + random_uuid_v4();
}

std::string format_timestamp(Timestamp t) { return format_rfc3339_millis_z(t); }

std::string escape_value(std::string_view value) {
    return text::replace_all(text::replace_all(value, "\\", "\\\\"), "'", "\\'");
}

namespace {

bool hex_digits(std::string_view s, std::size_t count) {
    return s.size() == count && std::all_of(s.begin(), s.end(), text::is_ascii_hex);
}

// An address of `family` in its text form as the C library reads one:
// IPv4 as four decimal octets 0-255 without leading zeros ("1.2.3.4"),
// IPv6 in any of its forms ("2001:db8::1", "::ffff:1.2.3.4"); a zone, a
// prefix length or a NUL inside is no address.
bool address(int family, std::string_view s) {
    if (s.size() >= INET6_ADDRSTRLEN || s.find('\0') != std::string_view::npos) return false;
    const std::string text(s);
    in6_addr buffer{};  // large enough for either family
    return inet_pton(family, text.c_str(), &buffer) == 1;
}

}  // namespace

bool fits_pattern(std::string_view ioc_type, std::string_view value) {
    if (ioc_type == "md5") return hex_digits(value, 32);
    if (ioc_type == "sha1") return hex_digits(value, 40);
    if (ioc_type == "sha256") return hex_digits(value, 64);
    if (ioc_type == "ip") return address(value.find(':') == std::string_view::npos ? AF_INET : AF_INET6, value);
    return true;
}

std::optional<std::string> observable_pattern(std::string_view ioc_type, std::string_view value,
                                              DigestCase digests) {
    if (!fits_pattern(ioc_type, value)) return std::nullopt;
    auto quoted = [&](std::string_view prefix) {
        return std::string(prefix) + " = '" + escape_value(value) + "']";
    };
    // A digest that fits is hexadecimal digits alone: nothing to escape.
    auto digest = [&](std::string_view prefix) {
        return std::string(prefix) + " = '" +
               (digests == DigestCase::lower ? text::ascii_lower(value) : std::string(value)) + "']";
    };
    const bool has_colon = value.find(':') != std::string_view::npos;
    if (ioc_type == "ip") return quoted(has_colon ? "[ipv6-addr:value" : "[ipv4-addr:value");
    if (ioc_type == "domain") return quoted("[domain-name:value");
    if (ioc_type == "url") return quoted("[url:value");
    if (ioc_type == "email") return quoted("[email-addr:value");
    // A hash name that is a plain identifier needs no quotes.
    if (ioc_type == "md5") return digest("[file:hashes.MD5");
    if (ioc_type == "sha1") return digest("[file:hashes.'SHA-1'");
    if (ioc_type == "sha256") return digest("[file:hashes.'SHA-256'");
    return std::nullopt;
}

nlohmann::ordered_json to_json(const Indicator& ind) {
    std::vector<std::pair<std::string, nlohmann::ordered_json>> members;
    if (ind.confidence) members.emplace_back("confidence", *ind.confidence);
    members.emplace_back("created", ind.created);
    if (ind.description) members.emplace_back("description", *ind.description);
    members.emplace_back("id", ind.id);
    if (!ind.labels.empty()) members.emplace_back("labels", ind.labels);
    members.emplace_back("modified", ind.modified);
    if (ind.name) members.emplace_back("name", *ind.name);
    members.emplace_back("pattern", ind.pattern);
    members.emplace_back("pattern_type", "stix");
    members.emplace_back("spec_version", "2.1");
    members.emplace_back("type", "indicator");
    members.emplace_back("valid_from", ind.valid_from);
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    for (auto& [k, v] : members) obj[k] = std::move(v);
    return obj;
}

}  // namespace orvik::ioc::stix
