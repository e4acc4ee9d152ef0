/*
 * Looks up one IOC at the URLhaus API and turns the JSON reply into an EnrichmentResult.
 * endpoint_for maps the IOC type to an API path and form field. lookup posts the value with the
 * Auth-Key header and maps transport failures and HTTP statuses to LookupError kinds. It then
 * hands the body to parse_urlhaus_reply, which reads it through Record, opt_text, opt_tags,
 * num_or_str and host_tags; these throw std::runtime_error on a mismatched type, and lookup turns
 * any exception into a json error with the key removed from its message. Result fields are filled
 * only when query_status is "ok".
 */
#include "ioc/urlhaus.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "config/site_settings.h"
#include "store/keystore.h"

namespace orvik::ioc {

namespace {

// Used for both the whole-request and the connect timeout.
constexpr std::chrono::seconds kTimeout{30};

using nlohmann::json;

// Every reply-shape failure goes through here; lookup catches it as std::exception.
[[noreturn]] void reply_error(const std::string& message) { throw std::runtime_error(message); }

// Describes a value for error messages; scalars carry their JSON text, e.g. 5 gives "integer `5`",
// while arrays and objects give only "sequence" or "map".
std::string json_kind(const json& v) {
    switch (v.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case json::value_t::string: return "string " + v.dump();
        case json::value_t::array: return "sequence";
        case json::value_t::object: return "map";
        default: return "value";
    }
}

// Absent or null gives nothing; any other non-string throws, so one wrongly typed field fails the
// whole reply.
std::optional<std::string> opt_text(const json* v) {
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) reply_error("invalid type: " + json_kind(*v) + ", expected a string");
    return v->get<std::string>();
}

// The same rule as opt_text, and every element must be a string.
std::optional<std::vector<std::string>> opt_tags(const json* v) {
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_array()) reply_error("invalid type: " + json_kind(*v) + ", expected a sequence");
    std::vector<std::string> tags;
    for (const json& t : *v) {
        if (!t.is_string()) reply_error("invalid type: " + json_kind(t) + ", expected a string");
        tags.push_back(t.get<std::string>());
    }
    return tags;
}

// A host answer lists its tags per URL: the union of the top-level tags (if
// any) and those of every entry of `urls`, in first-seen order, no repeats.
// An odd entry or tag inside `urls` is passed over rather than failing the
// whole answer.
std::optional<std::vector<std::string>> host_tags(std::optional<std::vector<std::string>> top,
                                                  const json* urls) {
    // Tags are kept in first-seen order; with top ["a"] and urls [{"tags":["b","a"]}] the result
    // is ["a","b"].
    std::vector<std::string> all;
    auto add = [&all](const std::string& t) {
        if (std::find(all.begin(), all.end(), t) == all.end()) all.push_back(t);
    };
    if (top)
        for (const std::string& t : *top) add(t);
    if (urls && urls->is_array()) {
        for (const json& entry : *urls) {
            if (!entry.is_object()) continue;
            const auto it = entry.find("tags");
            if (it == entry.end() || !it->is_array()) continue;
            for (const json& t : *it)
                if (t.is_string()) add(t.get<std::string>());
        }
    }
    // Nothing only when there were no top-level tags and no entry gave any; top-level tags present
    // but empty still give an empty list.
    if (!top && all.empty()) return std::nullopt;
    return all;
}

// A count given as a JSON integer or as a text of decimal digits.
std::optional<std::uint64_t> num_or_str(const json* v) {
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // A negative integer skips both branches and ends at the final error, as does a floating-point
    // number.
    if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    if (v->is_string()) {
        std::string_view s = v->get_ref<const std::string&>();
        if (s.empty()) reply_error("cannot parse integer from empty string");
        // One leading '+' is accepted, so "+12" gives 12; "" and "+" fail.
        if (s.front() == '+') s.remove_prefix(1);
        if (s.empty()) reply_error("invalid digit found in string");
        // Digits are checked first, so from_chars can only fail on overflow, e.g.
        // "18446744073709551616".
        for (char c : s)
            if (c < '0' || c > '9') reply_error("invalid digit found in string");
        std::uint64_t n = 0;
        const auto res = std::from_chars(s.data(), s.data() + s.size(), n);
        if (res.ec != std::errc()) reply_error("number too large to fit in target type");
        return n;
    }
    reply_error("data did not match any variant of untagged enum NumOrStr");
}

// The members of a reply record, by name (object) or by position (array).
class Record {
public:
    // A record arrives either as an object or as an array with exactly one element per name, e.g.
    // a url reply as six elements. Only a reference to doc is kept, so the record must not outlive
    // it.
    Record(const json& doc, const char* record_name, std::vector<const char*> members)
        : doc_(doc), members_(std::move(members)) {
        if (doc.is_array()) {
            if (doc.size() != members_.size())
                reply_error("invalid length " + std::to_string(doc.size()) + ", expected struct " +
                            record_name + " with " + std::to_string(members_.size()) + " elements");
        } else if (!doc.is_object()) {
            reply_error("invalid type: " + json_kind(doc) + ", expected struct " + record_name);
        }
    }
    // In array form a name outside members_ gives nullptr even if the reply meant it; in object
    // form any key is found.
    const json* get(const char* name) const {
        if (doc_.is_array()) {
            for (std::size_t i = 0; i < members_.size(); ++i)
                if (std::string_view(members_[i]) == name) return &doc_[i];
            return nullptr;
        }
        auto it = doc_.find(name);
        return it == doc_.end() ? nullptr : &*it;
    }
    std::string required_text(const char* name) const {
        const json* v = get(name);
        if (!v) reply_error(std::string("missing field `") + name + "`");
        if (!v->is_string()) reply_error("invalid type: " + json_kind(*v) + ", expected a string");
        return v->get<std::string>();
    }
    // The service's own host example spells the key "query_staus".
    std::string query_status() const {
        // The misspelled key is read only when the correct one is absent; when both are missing,
        // the error names "query_status".
        if (!get("query_status") && get("query_staus")) return required_text("query_staus");
        return required_text("query_status");
    }

private:
    const json& doc_;
    std::vector<const char*> members_;
};

struct Endpoint {
    const char* path;
    const char* field;
};

// "fqdn" and "hostname" also go to the host endpoint; sha1, email, cve and any other type have
// none, and lookup then sends nothing.
std::optional<Endpoint> endpoint_for(const std::string& type) {
    if (type == "ip" || type == "domain" || type == "fqdn" || type == "hostname")
        return Endpoint{"host/", "host"};
    if (type == "url") return Endpoint{"url/", "url"};
    if (type == "md5") return Endpoint{"payload/", "md5_hash"};
    if (type == "sha256") return Endpoint{"payload/", "sha256_hash"};
    return std::nullopt;
}

}  // namespace

EnrichmentResult parse_urlhaus_reply(const std::string& endpoint, const std::string& body,
                                     std::string& query_status) {
    // A malformed body throws from the parser; lookup catches it.
    const json doc = json::parse(body);
    EnrichmentResult r;
    if (endpoint == "url/") {
        const Record rec(doc, "UrlResp",
                         {"query_status", "url_status", "date_added", "host", "tags", "urlhaus_reference"});
        query_status = rec.query_status();
        auto status = opt_text(rec.get("url_status"));
        auto added = opt_text(rec.get("date_added"));
        // Read only for its type check: a host that is not a string still fails the reply.
        opt_text(rec.get("host"));
        auto tags = opt_tags(rec.get("tags"));
        auto reference = opt_text(rec.get("urlhaus_reference"));
        // For any other status, such as no results, the reply is still type-checked but the result
        // stays empty.
        if (query_status == "ok") {
            r.urlhaus_status = std::move(status);
            r.urlhaus_first_seen = std::move(added);
            r.urlhaus_tags = std::move(tags);
            r.urlhaus_reference = std::move(reference);
        }
    } else if (endpoint == "host/") {
        const Record rec(doc, "HostResp",
                         {"query_status", "firstseen", "url_count", "urlhaus_reference", "tags"});
        query_status = rec.query_status();
        auto first = opt_text(rec.get("firstseen"));
        auto count = num_or_str(rec.get("url_count"));
        auto reference = opt_text(rec.get("urlhaus_reference"));
        // "urls" is not in the member list, so an array-form reply gives nullptr here and only the
        // top-level tags count.
        auto tags = host_tags(opt_tags(rec.get("tags")), rec.get("urls"));
        if (query_status == "ok") {
            r.urlhaus_first_seen = std::move(first);
            r.url_count = count;
            r.urlhaus_tags = std::move(tags);
            r.urlhaus_reference = std::move(reference);
        }
    } else {
        const Record rec(doc, "PayloadResp",
                         {"query_status", "md5_hash", "sha256_hash", "firstseen", "lastseen", "file_type",
                          "signature", "url_count", "urlhaus_download", "virustotal"});
        query_status = rec.query_status();
        // These fields are not stored, but a wrong type in any of them still fails the reply.
        for (const char* m :
             {"md5_hash", "sha256_hash", "lastseen", "file_type", "signature", "urlhaus_download"})
            opt_text(rec.get(m));
        auto first = opt_text(rec.get("firstseen"));
        auto count = num_or_str(rec.get("url_count"));
        if (query_status == "ok") {
            // A payload reply sets the status to the fixed text "payload", not to a reply field.
            r.urlhaus_status = "payload";
            r.urlhaus_first_seen = std::move(first);
            r.url_count = count;
        }
    }
    return r;
}

SharedHttpClient make_urlhaus_http_client() {
    HttpClientOptions options;
    options.timeout = kTimeout;
    options.connect_timeout = kTimeout;
    return std::make_shared<const HttpClient>(options);
}

UrlhausClient urlhaus_client_from_env() {
    UrlhausClient c;
    // The environment key wins when env_key_counts accepts it; otherwise the key in the key store
    // is used, and if neither gives one the key stays empty.
    if (env_key_counts("URLHAUS_AUTH_KEY"))
        c.key = std::getenv("URLHAUS_AUTH_KEY");
    else if (auto stored = store::get_urlhaus_api_key())
        c.key = *stored;
    // The environment base overrides the site setting whenever the variable is set.
    if (const char* base = std::getenv("URLHAUS_BASE"))
        c.base_url = base;
    else
        c.base_url = site_settings().urlhaus_api_base;
    // A missing key only logs here; lookup later returns skipped for each IOC.
    if (c.key.empty())
        err_line(
            "[urlhaus] INFO: No URLHAUS auth key configured; some endpoints may return 401/limited data");
    c.http = make_urlhaus_http_client();
    return c;
}

UrlhausProvider::UrlhausProvider(UrlhausClient client) : client_(std::move(client)) {
    // Ensures lookup can always call through client_.http.
    if (!client_.http) client_.http = make_urlhaus_http_client();
}

// A key of blanks counts as no key.
bool UrlhausProvider::has_key() const { return !text::is_blank(client_.key); }

// The value plays no part; both a key and a supported type are needed.
bool UrlhausProvider::sends_request(const std::string& type, const std::string&) const {
    return has_key() && endpoint_for(type).has_value();
}

LookupOutcome UrlhausProvider::lookup(const std::string& type, const std::string& value) const {
    const auto endpoint = endpoint_for(type);
    // An unsupported type is answered with an empty result, not an error, before the key is
    // checked.
    if (!endpoint) return EnrichmentResult{};
    const std::string& key = client_.key;
    // No request is sent without a key.
    if (text::is_blank(key)) return LookupError::skipped();

    // E.g. the host endpoint posts to base_url + "/v1/host/".
    const std::string address = client_.base_url + "/v1/" + endpoint->path;
    HttpResponse response;
    try {
        response = client_.http->post_form(address, {{endpoint->field, value}}, {{"Auth-Key", key}});
    } catch (const HttpError& e) {
        // Body failures are reported as json errors and all others as http errors, both with the
        // key removed from the message.
        if (e.kind() == HttpErrorKind::Body) return LookupError::json(without_secret(e.message(), key));
        return LookupError::http(without_secret(e.message(), key));
    }
    // Decided by the number, never by searching a text that holds the address.
    if (response.status >= 400 && response.status <= 599) {
        if (response.status == 401) {
            const std::string unauthorized = "401 Unauthorized (check URLHAUS_AUTH_KEY)";
            return LookupError::bad_status(unauthorized, unauthorized);
        }
        // A 403 counts as skipped, not as a failure.
        if (response.status == 403) return LookupError::skipped();
        const char* kind =
            response.status < 500 ? "HTTP status client error (" : "HTTP status server error (";
        return LookupError::bad_status(
            without_secret(kind + status_text(response.status) + ") for url (" + shown_url(address) + ")",
                           key),
            status_text(response.status));
    }
    if (!text::is_valid_utf8(response.body)) return LookupError::json("stream did not contain valid UTF-8");
    const std::string_view rest = text::trim_start(response.body);
    // An empty body, or one whose first non-space character is '<' (an HTML page), is skipped
    // instead of failing as JSON.
    if (rest.empty() || rest.front() == '<') return LookupError::skipped();

    std::string query_status;
    EnrichmentResult r;
    try {
        r = parse_urlhaus_reply(endpoint->path, response.body, query_status);
    } catch (const std::exception& e) {
        // The reader's own std::runtime_error or the JSON parser's exception.
        return LookupError::json(without_secret(e.what(), key));
    }
    // Logged for every reply that parses, including ones whose status is not "ok".
    err_line("[urlhaus] " + type + " " + value + " -> query_status=" + query_status);
    return r;
}

}  // namespace orvik::ioc
