#include "taxii/objects.h"

#include <sqlite3.h>

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <tuple>

#include "base/clock.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "ioc/stix.h"
#include "store/db.h"

namespace orvik::taxii {

namespace {

constexpr std::uint32_t kDefaultLimit = 1000;
constexpr std::uint32_t kMaxLimit = 5000;

constexpr const char* kOsintQuery = "SELECT raw FROM stix_objects WHERE type = 'indicator' LIMIT ?1";
constexpr const char* kCuratedQuery =
    "SELECT i.type, i.value, COALESCE(i.first_seen_at, i.ingested_at, e.first_seen, e.enriched_at) "
    "AS seen_at FROM iocs i JOIN ioc_enrichment e ON e.ioc = i.value AND e.ioc_type = i.type "
    "WHERE i.type IN ('domain','ip','url','md5','sha1','sha256','email') "
    "AND e.vt_hits IS NOT NULL AND e.vt_hits > 2 LIMIT ?1;";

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
// all its objects beside the text of the reply.
class EnvelopeWriter {
public:
    EnvelopeWriter() { body_ = R"({"objects":[)"; }
    void add(const nlohmann::ordered_json& object) {
        if (count_++ > 0) body_ += ',';
        body_ += object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    TaxiiReply finish() {
        body_ += R"(],"more":false})";
        return taxii_json_reply(200, std::move(body_));
    }

private:
    std::string body_;
    std::size_t count_ = 0;
};

TaxiiReply unavailable() { return taxii_status_only(503); }

// The text columns of a row, or nothing (with one line on standard error)
// when one of them is not valid UTF-8: that row is left out, the rest served.
template <typename Read>
auto read_texts(Read&& read) -> std::optional<decltype(read())> {
    try {
        return read();
    } catch (const Error&) {
        err_line("[taxii] skipped a row that is not valid UTF-8 text");
        return std::nullopt;
    }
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

std::string valid_from_text(const std::optional<std::string>& seen_at, Timestamp now) {
    if (seen_at) {
        if (auto t = parse_any_datetime(*seen_at)) return ioc::stix::format_timestamp(*t);
    }
    return ioc::stix::format_timestamp(now);
}

TaxiiReply osint_objects(store::Connection& conn, std::uint32_t limit) {
    store::Statement st;
    try {
        st = conn.prepare(kOsintQuery);
    } catch (const store::DbError& e) {
        // No pull has run yet: the collection is simply empty.
        if (missing_table(e, {"stix_objects"})) return taxii_empty_envelope();
        err_line("[taxii] prepare failed err=" + e.message());
        return unavailable();
    }
    EnvelopeWriter envelope;
    try {
        st.bind(1, static_cast<std::int64_t>(limit));
        while (st.step()) {
            auto row = st.row();
            if (row.column_type(0) != SQLITE_TEXT) continue;
            auto raw = read_texts([&] { return row.text(0); });
            if (!raw) continue;
            auto value = parse_raw_stix_row(*raw);
            if (!value) {
                err_line("[taxii] skipped a stored object that is not a JSON object");
                continue;
            }
            envelope.add(*value);
        }
    } catch (const nlohmann::json::exception&) {
        return taxii_status_only(500);
    } catch (const Error& e) {
        err_line("[taxii] query failed err=" + e.message());
        return unavailable();
    }
    return envelope.finish();
}

TaxiiReply curated_objects(store::Connection& conn, std::uint32_t limit) {
    store::Statement st;
    try {
        st = conn.prepare(kCuratedQuery);
    } catch (const Error& e) {
        err_line("[taxii] prepare failed err=" + e.message() + " (table/columns?)");
        // A database that only ever received pulled objects has no
        // indicator tables: nothing to serve, which is no failure.
        if (missing_table(e, {"iocs", "ioc_enrichment"})) return taxii_empty_envelope();
        return unavailable();
    }
    EnvelopeWriter envelope;
    try {
        st.bind(1, static_cast<std::int64_t>(limit));
        while (st.step()) {
            auto row = st.row();
            if (row.column_type(0) != SQLITE_TEXT || row.column_type(1) != SQLITE_TEXT) continue;
            int seen_type = row.column_type(2);
            if (seen_type != SQLITE_TEXT && seen_type != SQLITE_NULL) continue;
            auto texts =
                read_texts([&] { return std::tuple(row.text(0), row.text(1), row.optional_text(2)); });
            if (!texts) continue;
            auto& [type, value, seen_at] = *texts;
            auto obj = ioc_row_to_stix_indicator(type, value, seen_at);
            if (obj) envelope.add(*obj);
        }
    } catch (const nlohmann::json::exception&) {
        return taxii_status_only(500);
    } catch (const Error& e) {
        err_line("[taxii] query_map failed err=" + e.message());
        return unavailable();
    }
    return envelope.finish();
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

std::optional<nlohmann::ordered_json> ioc_row_to_stix_indicator(std::string_view type, std::string_view value,
                                                                const std::optional<std::string>& seen_at) {
    auto pattern =
        ioc::stix::observable_pattern(type, text::repair_utf8(value), ioc::stix::PatternForm::Served);
    if (!pattern) return std::nullopt;
    Timestamp now = process_clock().now();
    auto ind = ioc::stix::make_indicator(std::move(*pattern), now);
    ind.valid_from = valid_from_text(seen_at, now);
    ind.labels = {"malicious-activity"};
    return ioc::stix::to_json(ind);
}

std::optional<nlohmann::ordered_json> parse_raw_stix_row(std::string_view raw) {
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
    std::optional<store::Connection> conn = [&]() -> std::optional<store::Connection> {
        try {
            return store::open_connection_read_only(state.db_path);
        } catch (const Error& e) {
            err_line("[taxii] open failed err=" + e.message());
            return std::nullopt;
        }
    }();
    if (!conn) return unavailable();
    return curated ? curated_objects(*conn, limit) : osint_objects(*conn, limit);
}

}  // namespace orvik::taxii
