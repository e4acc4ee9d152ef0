#include "taxii/objects.h"

#include <sodium.h>

#include <cstring>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "ioc/curated.h"
#include "platform/secret.h"
#include "store/db.h"
#include "store/enrichment.h"
#include "store/stix_objects.h"
#include "taxii/json_scan.h"
#include "taxii/stix_check.h"

namespace orvik::taxii {

namespace {

constexpr std::uint32_t kDefaultLimit = 1000;
constexpr std::uint32_t kMaxLimit = 5000;

// ---- page tokens ----
//
// `next` is opaque to clients: a version byte, the collection's letter, the
// key of the last row a page consumed (the curated row's number, or the
// pulled object's id) and a check over those, in URL-safe base64. The key is
// only ever bound as a value in the collection's own query.

constexpr std::uint8_t kTokenVersion = 1;
constexpr char kCuratedTag = 'c';
constexpr char kOsintTag = 'o';
constexpr std::size_t kCheckBytes = 8;
constexpr std::string_view kTokenPurpose = "orvik-ti TAXII page token";

std::string encode_next(char tag, std::string_view key) {
    std::string bytes;
    bytes.push_back(static_cast<char>(kTokenVersion));
    bytes.push_back(tag);
    bytes.append(key);
    auto check = platform::keyed_hash(kTokenPurpose, bytes);
    bytes.append(reinterpret_cast<const char*>(check.data()), kCheckBytes);
    return platform::base64_encode(bytes, platform::Base64::kUrlSafe);
}

// The key a token of collection `tag` carries. Throws Error with the reason.
std::string decode_next(char tag, std::string_view token) {
    const Error malformed("not a page token of this server");
    std::string bytes;
    try {
        bytes = platform::base64_decode(token, platform::Base64::kUrlSafe);
    } catch (const Error&) {
        throw malformed;
    }
    if (bytes.size() < 2 + kCheckBytes || static_cast<std::uint8_t>(bytes[0]) != kTokenVersion)
        throw malformed;
    std::string_view body = std::string_view(bytes).substr(0, bytes.size() - kCheckBytes);
    auto check = platform::keyed_hash(kTokenPurpose, body);
    if (sodium_memcmp(check.data(), bytes.data() + body.size(), kCheckBytes) != 0) throw malformed;
    if (body[1] != tag) {
        if (body[1] == kCuratedTag || body[1] == kOsintTag)
            throw Error("the page token belongs to another collection");
        throw malformed;
    }
    return std::string(body.substr(2));
}

std::string row_number_key(std::int64_t n) {
    std::string key(8, '\0');
    auto u = static_cast<std::uint64_t>(n);
    for (int i = 7; i >= 0; --i, u >>= 8) key[static_cast<std::size_t>(i)] = static_cast<char>(u & 0xFF);
    return key;
}

std::int64_t row_number_of(std::string_view key) {
    if (key.size() != 8) throw Error("not a page token of this server");
    std::uint64_t u = 0;
    for (char c : key) u = (u << 8) | static_cast<unsigned char>(c);
    return static_cast<std::int64_t>(u);
}

std::string decode_query_part(std::string_view s) {
    std::string plus(s);
    for (char& c : plus) {
        if (c == '+') c = ' ';
    }
    auto decoded = percent_decode(plus);
    if (!decoded) throw Error("invalid percent-encoding");
    if (!text::is_valid_utf8(*decoded)) throw Error("invalid UTF-8");
    return std::move(*decoded);
}

std::uint32_t parse_u32(std::string_view s) {
    if (s.empty()) throw Error("cannot parse integer from empty string");
    std::uint64_t v = 0;
    std::size_t i = 0;
    if (s[0] == '+') {
        i = 1;
        if (s.size() == 1) throw Error("invalid digit found in string");
    }
    bool overflow = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c < '0' || c > '9') throw Error("invalid digit found in string");
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > 0xFFFFFFFFull) {
            overflow = true;
            v = 0xFFFFFFFFull + 1;
        }
    }
    if (overflow) throw Error("number too large to fit in target type");
    return static_cast<std::uint32_t>(v);
}

// The envelope, written as its objects come: each object is serialised on
// its own as soon as it is built, so a request never holds a JSON tree of
// all its objects beside the text of the reply. Takes at most `limit`
// objects; one offered beyond that says that more remain.
class Page {
public:
    explicit Page(std::uint32_t limit) : limit_(limit) { body_ = R"({"objects":[)"; }
    // The object of one row (nothing for a row that yields none). False when
    // the page is full: that row then belongs to the next page.
    bool offer(const std::optional<nlohmann::ordered_json>& object) {
        if (!object) return true;
        if (count_ == limit_) {
            more_ = true;
            return false;
        }
        if (count_++ > 0) body_ += ',';
        body_ += object->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return true;
    }
    bool more() const { return more_; }
    // `next` is given only when more objects remain.
    TaxiiReply finish(const std::string& next) {
        body_ += more_ ? R"(],"more":true,"next":")" + next + "\"}" : std::string(R"(],"more":false})");
        return taxii_json_reply(200, std::move(body_));
    }

private:
    std::uint32_t limit_;
    std::uint32_t count_ = 0;
    bool more_ = false;
    std::string body_;
};

TaxiiReply unavailable() { return taxii_status_only(503); }

// The value of a lenient read, or nothing (with one line on standard error
// when a text is not valid UTF-8): that row is left out, the rest served.
constexpr const char* kNotUtf8Line = "[taxii] skipped a row that is not valid UTF-8 text";
template <typename T>
std::optional<T> served(store::Lenient<T> read) {
    if (read.invalid_utf8) err_line(kNotUtf8Line);
    return std::move(read.value);
}

// Whether preparing failed only because one of `tables` does not exist yet
// (a database that no step has written those rows into).
bool missing_table(const Error& e, std::initializer_list<std::string_view> tables) {
    if (!dynamic_cast<const store::DbError*>(&e)) return false;
    std::string_view msg = e.message();
    constexpr std::string_view kPrefix = "no such table: ";
    if (!msg.starts_with(kPrefix)) return false;
    msg.remove_prefix(kPrefix.size());
    if (msg.starts_with("main.")) msg.remove_prefix(5);
    for (std::string_view t : tables)
        if (msg == t) return true;
    return false;
}

// Why a stored object may not be served: the pull's rule, and its id must be
// the one it is stored under (earlier versions cut an id at a NUL).
std::optional<std::string> stored_object_problem(const nlohmann::ordered_json& object,
                                                 std::string_view row_id) {
    if (auto why = stix_object_problem(object)) return why;
    if (object.at("id").get_ref<const std::string&>() != row_id)
        return "its `id` is not the one it is stored under";
    return std::nullopt;
}

TaxiiReply osint_objects(store::Connection& conn, std::uint32_t limit,
                         const std::optional<std::string>& after) {
    std::optional<store::PulledIndicators> rows;
    try {
        rows.emplace(conn, after);
    } catch (const store::DbError& e) {
        // No pull has run yet: the collection is simply empty.
        if (missing_table(e, {"stix_objects"})) return taxii_empty_envelope();
        err_line("[taxii] prepare failed err=" + e.message());
        return unavailable();
    }
    Page page(limit);
    std::string key;  // the id of the last row consumed
    try {
        while (rows->next()) {
            std::optional<nlohmann::ordered_json> object;
            if (auto raw = served(rows->raw())) {
                object = parse_raw_stix_row(*raw);
                if (!object) {
                    err_line("[taxii] skipped a stored object that is not a JSON object");
                } else if (auto why = stored_object_problem(*object, rows->id_bytes())) {
                    // Earlier versions stored what any peer sent.
                    err_line("[taxii] skipped a stored object that is not valid STIX: " + *why);
                    object.reset();
                }
            }
            if (!page.offer(object)) break;
            // The id as stored, even when it is not valid UTF-8: it is only
            // compared again, never shown.
            key.assign(rows->id_bytes());
        }
    } catch (const nlohmann::json::exception&) {
        return taxii_status_only(500);
    } catch (const Error& e) {
        err_line("[taxii] query failed err=" + e.message());
        return unavailable();
    }
    return page.finish(page.more() ? encode_next(kOsintTag, key) : std::string());
}

TaxiiReply curated_objects(store::Connection& conn, std::uint32_t limit, std::optional<std::int64_t> after) {
    std::optional<store::CuratedIndicators> rows;
    try {
        rows.emplace(conn, after);
    } catch (const Error& e) {
        err_line("[taxii] prepare failed err=" + e.message() + " (table/columns?)");
        // A database that only ever received pulled objects has no
        // indicator tables: nothing to serve, which is no failure.
        if (missing_table(e, {"iocs", "ioc_enrichment"})) return taxii_empty_envelope();
        return unavailable();
    }
    Page page(limit);
    std::int64_t key = 0;  // the number of the last IOC consumed
    try {
        ioc::CuratedIocs iocs(*rows);
        while (std::optional<ioc::CuratedIocs::Entry> entry = iocs.next()) {
            if (entry->invalid_utf8) err_line(kNotUtf8Line);
            if (!page.offer(entry->ioc ? ioc::curated_indicator(*entry->ioc) : std::nullopt)) break;
            key = entry->number;
        }
    } catch (const nlohmann::json::exception&) {
        return taxii_status_only(500);
    } catch (const Error& e) {
        err_line("[taxii] query_map failed err=" + e.message());
        return unavailable();
    }
    return page.finish(page.more() ? encode_next(kCuratedTag, row_number_key(key)) : std::string());
}

}  // namespace

TaxiiObjectsQuery parse_objects_query(std::string_view query) {
    TaxiiObjectsQuery q;
    bool have_limit = false, have_next = false;
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string key = decode_query_part(pair.substr(0, eq));
        std::string value =
            eq == std::string_view::npos ? std::string() : decode_query_part(pair.substr(eq + 1));
        if (key == "limit") {
            if (have_limit) throw Error("duplicate field `limit`");
            have_limit = true;
            q.limit = parse_u32(value);
        } else if (key == "next") {
            if (have_next) throw Error("duplicate field `next`");
            have_next = true;
            q.next = std::move(value);
        }
    }
    return q;
}

std::uint32_t effective_limit(const TaxiiObjectsQuery& query) {
    std::uint32_t limit = query.limit.value_or(kDefaultLimit);
    if (limit == 0) limit = 1;
    if (limit > kMaxLimit) limit = kMaxLimit;
    return limit;
}

std::optional<nlohmann::ordered_json> parse_raw_stix_row(std::string_view raw) {
    try {
        scan_json(raw);
    } catch (const Error&) {
        return std::nullopt;  // no JSON, or nested too deep to be served
    }
    auto v = nlohmann::ordered_json::parse(raw, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return std::nullopt;
    return v;
}

TaxiiReply taxii_objects(const TaxiiState& state, const RequestHeaders& headers, const std::string& id,
                         const TaxiiObjectsQuery& query) {
    if (!check_bearer(headers, state.api_key)) return taxii_status_only(401);
    std::uint32_t limit = effective_limit(query);
    bool curated = id == kCuratedCollectionId;
    bool osint = id == kOsintCollectionId;
    if (!curated && !osint) return taxii_empty_envelope();
    std::optional<std::string> after;
    std::optional<std::int64_t> after_number;
    if (query.next) {
        try {
            after = decode_next(curated ? kCuratedTag : kOsintTag, *query.next);
            if (curated) after_number = row_number_of(*after);
        } catch (const Error& e) {
            return taxii_bad_request("Invalid next: " + e.message());
        }
    }
    std::optional<store::Connection> conn = [&]() -> std::optional<store::Connection> {
        try {
            return store::open_connection_read_only(state.db_path);
        } catch (const Error& e) {
            err_line("[taxii] open failed err=" + e.message());
            return std::nullopt;
        }
    }();
    if (!conn) return unavailable();
    return curated ? curated_objects(*conn, limit, after_number) : osint_objects(*conn, limit, after);
}

}  // namespace orvik::taxii
