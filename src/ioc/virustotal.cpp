/*
 * Looks up an IP address, domain or file digest with the VirusTotal v3 API and turns the engines'
 * last analysis counts into a hit count and a score. request_address picks the resource path by
 * type and percent-encodes the value. sends_request needs both a non-blank key and an address.
 * lookup checks it again, sends the key in an x-apikey header, maps the status to an outcome and
 * hands a 200 body to parse_vt_reply. Every error message goes through without_secret with the
 * key.
 */
#include "ioc/virustotal.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "config/site_settings.h"
#include "net/http.h"

namespace orvik::ioc {

namespace {

constexpr const char* kUserAgent = "OrvIK-TI/0.1";
// Serves as both the whole-request and the connect time-out.
constexpr std::chrono::seconds kTimeout{12};

// Characters a path segment may carry as they are: unreserved, ":" and "@".
// Everything else, "/", "?", "#" and "%" included, is percent-encoded.
std::string encode_segment(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~' || c == ':' || c == '@';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble, then low: a space (0x20) becomes "%20" and "/" (0x2F) becomes "%2F".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// "200 OK"; "599 <unknown status code>" for a code without a standard phrase.
std::string shown_status(long status) {
    const std::string_view reason = reason_phrase(status);
    return std::to_string(status) + " " +
           (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

std::string shown(const std::optional<std::int32_t>& v) {
    // Log form of an optional count: "Some(21)" or "None".
    return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

// A signed 64-bit integer member; anything else counts 0.
std::int64_t count_member(const nlohmann::json& stats, const char* name) {
    auto it = stats.find(name);
    if (it == stats.end()) return 0;
    // nlohmann reports unsigned numbers as integers too, so they are left to the next branch.
    // Floats, strings and booleans fall through to 0.
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        const auto u = it->get<std::uint64_t>();
        return u <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(u) : 0;
    }
    return 0;
}

}  // namespace

EnrichmentResult parse_vt_reply(const std::string& body) {
    // Throws nlohmann::json::exception on malformed text; lookup catches it as a JSON error.
    const nlohmann::json doc = nlohmann::json::parse(body);
    EnrichmentResult r;
    const nlohmann::json* stats = nullptr;
    if (doc.is_object()) {
        auto data = doc.find("data");
        if (data != doc.end() && data->is_object()) {
            auto attrs = data->find("attributes");
            if (attrs != data->end() && attrs->is_object()) {
                auto s = attrs->find("last_analysis_stats");
                // stats stays null when any level is missing or not an object, and the result then
                // keeps both fields empty.
                if (s != attrs->end()) stats = &*s;
            }
        }
    }
    if (stats && stats->is_object()) {
        // Each count is cut to its low 32 bits; the sum and product wrap.
        const auto malicious = static_cast<std::uint32_t>(count_member(*stats, "malicious"));
        const auto suspicious = static_cast<std::uint32_t>(count_member(*stats, "suspicious"));
        // Example: malicious 15 and suspicious 6 give hits 21 and product 105, so the score is
        // capped at 100. With 3 and 1, hits is 4 and the score is 20.
        const auto hits = static_cast<std::int32_t>(malicious + suspicious);
        const auto product = static_cast<std::int32_t>(static_cast<std::uint32_t>(hits) * 5u);
        r.vt_hits = hits;
        r.vt_score = product < 100 ? product : 100;
    }
    return r;
}

VirusTotalProvider::VirusTotalProvider(std::string api_key, std::string api_base)
    : key_(std::move(api_key)),
      base_(api_base.empty() ? site_settings().virustotal_api_base : std::move(api_base)) {}

std::string VirusTotalProvider::request_address(const std::string& type, const std::string& value) const {
    const char* resource = nullptr;
    // Types match exactly and case-sensitively; any other type leaves resource null and yields "".
    if (type == "ip")
        resource = "/api/v3/ip_addresses/";
    else if (type == "domain")
        resource = "/api/v3/domains/";
    else if (type == "md5" || type == "sha1" || type == "sha256")
        resource = "/api/v3/files/";
    // "." and ".." would be read as dot segments and move up the path.
    if (!resource || value.empty() || value == "." || value == "..") return {};
    return base_ + resource + encode_segment(value);
}

bool VirusTotalProvider::has_key() const { return !text::is_blank(key_); }

bool VirusTotalProvider::sends_request(const std::string& type, const std::string& value) const {
    return has_key() && !request_address(type, value).empty();
}

LookupOutcome VirusTotalProvider::lookup(const std::string& type, const std::string& value) const {
    // Repeats the gate so that a direct call without a key or with an unlooked-up type is skipped,
    // not sent.
    if (!sends_request(type, value)) return LookupError::skipped();
    const std::string address = request_address(type, value);

    HttpClientOptions options;
    options.user_agent = kUserAgent;
    options.timeout = kTimeout;
    options.connect_timeout = kTimeout;
    // Each lookup builds its own client and share, so no connection is reused across lookups.
    const HttpClient client(options);
    HttpResponse response;
    try {
        response = client.get(address, {{"x-apikey", key_}});
    } catch (const HttpError& e) {
        // A body over the size cap or one that fails decoding is reported as a JSON error; every
        // other failure is reported as an HTTP error.
        if (e.kind() == HttpErrorKind::Body) return LookupError::json(without_secret(e.message(), key_));
        return LookupError::http(without_secret(e.message(), key_));
    }
    // Logged before the status branches, so a 404, a 429 or an error status also leaves a line.
    err_line("[vt] " + type + " " + value + " -> http_status=" + shown_status(response.status));

    // Not known to the service: an answer. Refused for its rate limit: as if not asked.
    if (response.status == 404) return LookupError::skipped();
    if (response.status == 429) return LookupError::rate_limit();
    // The status text is passed on separately from the message.
    if (response.status != 200)
        return LookupError::http(
            without_secret("VT " + shown_status(response.status) + " " + shown_url(address), key_),
            shown_status(response.status));

    EnrichmentResult r;
    try {
        r = parse_vt_reply(response.body);
    } catch (const nlohmann::json::exception& e) {
        return LookupError::json(without_secret(e.what(), key_));
    }
    err_line("[vt] " + type + " " + value + " -> vt_score=" + shown(r.vt_score) +
             " vt_hits=" + shown(r.vt_hits));
    return r;
}

}  // namespace orvik::ioc
