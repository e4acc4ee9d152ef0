#include "taxii/pull.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "config/site_settings.h"
#include "net/http.h"
#include "platform/secret.h"
#include "store/db.h"
#include "store/stix_objects.h"
#include "taxii/json_scan.h"
#include "taxii/media_types.h"
#include "taxii/stix_check.h"

namespace orvik::taxii {

namespace {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// Accept is kTaxiiMediaType: a TAXII 2.1 server answers 406 to any other.
// Asked for on every objects page, the ones after the first included: some
// servers fail a `next` that comes without it. A server may send fewer.
constexpr const char* kPageLimit = "1000";

// Titles listed at most in the error for a title that no collection has.
constexpr std::size_t kListedTitles = 50;

std::string user_agent() { return "OrvIK-TI/0.9 (+" + site_settings().maker_contact + ")"; }

std::string duration_text(std::chrono::milliseconds d) {
    if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
    return std::to_string(d.count()) + " ms";
}

// The whole time of the pull ran out.
class PullTimedOut : public Error {
public:
    using Error::Error;
};

Error decode_failure(const std::string& url, std::string_view reason, std::string_view body) {
    return Error("JSON decode failed for " + shown_url(url) + ": " + printable_remote_body(reason) +
                 "\nBody: " + printable_remote_body(body));
}

// The answer scanned whole; nesting beyond the bound or any other fault is
// the answer's error.
JsonScan scan_answer(const std::string& url, std::string_view body) {
    try {
        return scan_json(body);
    } catch (const JsonNestingError& e) {
        throw Error("JSON decode failed for " + shown_url(url) + ": " + e.message());
    } catch (const Error& e) {
        throw decode_failure(url, e.message(), body);
    }
}

struct Fetcher {
    const TaxiiPullLimits& limits;
    std::optional<std::string> authorization;
    SteadyClock::time_point deadline;
    // One connection cache for the whole pull; each request gets the time
    // that is left.
    HttpClient client{client_options(limits)};

    static HttpClientOptions client_options(const TaxiiPullLimits& limits) {
        HttpClientOptions o;
        o.user_agent = user_agent();
        o.max_body_bytes = limits.max_body_bytes;
        return o;
    }

    // The body of a success answer; an Error for any other, PullTimedOut
    // when no time is left for the request.
    std::string body(const std::string& url) const {
        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (remaining.count() <= 0)
            throw PullTimedOut("TAXII pull timed out after " + duration_text(limits.total_timeout));
        const HttpClient timed = client.with_timeouts(remaining, std::min(limits.connect_timeout, remaining));
        HttpHeaders headers{{"Accept", kTaxiiMediaType}};
        if (authorization) headers.emplace_back("Authorization", *authorization);
        HttpResponse res = timed.get(url, headers);
        if (!res.ok()) {
            const std::string line = "HTTP " + status_text(res.status) + " for " + shown_url(url);
            throw Error(res.body.empty() ? line : line + ": " + printable_remote_body(res.body));
        }
        return std::move(res.body);
    }

    // Whether a request failed because the pull's time ran out (its
    // time-out is the time that was left).
    bool ran_out_of_time(const HttpError& e) const {
        return e.is_timeout() && SteadyClock::now() + std::chrono::seconds(1) >= deadline;
    }

    json document(const std::string& url) const {
        const std::string text = body(url);
        scan_answer(url, text);
        try {
            return json::parse(text);
        } catch (const json::exception& e) {
            throw decode_failure(url, e.what(), text);
        }
    }
};

// The titles offered, quoted, the first kListedTitles of them, and how many more there are.
std::string offered_titles(const std::vector<std::optional<std::string>>& titles) {
    std::string out;
    std::size_t listed = 0, titled = 0;
    for (const auto& title : titles) {
        if (!title) continue;
        ++titled;
        if (listed == kListedTitles) continue;
        out += (listed++ ? ", \"" : "\"") + printable_remote_body(*title, 200) + "\"";
    }
    if (titled == 0) return "no titled collection";
    if (titled > listed) out += " and " + std::to_string(titled - listed) + " more";
    return out;
}

std::string choose_collection(const json& doc, const TaxiiPullOptions& options) {
    if (!doc.is_object()) throw Error("invalid type: expected a collections document (a JSON object)");
    std::vector<std::string> ids;
    std::vector<std::optional<std::string>> titles;
    // An API root without collections may leave the list out.
    if (auto it = doc.find("collections"); it != doc.end()) {
        if (!it->is_array()) throw Error("invalid type: `collections` is not a list");
        std::size_t index = 0;
        for (const auto& c : *it) {
            if (!c.is_object())
                throw Error("invalid type: collection " + std::to_string(index) + " is not an object");
            auto id = c.find("id");
            if (id == c.end()) throw Error("missing field `id` in collection " + std::to_string(index));
            if (!id->is_string())
                throw Error("invalid type: `id` of collection " + std::to_string(index) + " is not a string");
            std::optional<std::string> title;
            if (auto t = c.find("title"); t != c.end() && !t->is_null()) {
                if (!t->is_string())
                    throw Error("invalid type: `title` of collection " + std::to_string(index) +
                                " is not a string");
                title = t->get<std::string>();
            }
            ids.push_back(id->get<std::string>());
            titles.push_back(std::move(title));
            ++index;
        }
    }
    if (ids.empty()) throw Error("no collection found");
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (titles[i] && *titles[i] == options.collection) return ids[i];
    }
    if (options.collection_required)
        throw Error("no collection titled \"" + printable_remote_body(options.collection) +
                    "\"; the API root offers " + offered_titles(titles));
    return ids.front();
}

// One page of objects as the scan found it: views into the answer's text.
struct Envelope {
    std::vector<std::string_view> objects;
    std::vector<std::size_t> invalid_strings;  // offsets into the answer
    bool more = false;
    std::optional<std::string> next;  // nothing also when it is not text
};

Envelope read_envelope(const std::string& url, std::string_view body) {
    JsonScan scan = scan_answer(url, body);
    Envelope env;
    env.invalid_strings = std::move(scan.invalid_strings);
    // Of a repeated member the last one counts, as when the answer is read whole.
    std::string_view objects, more, next;
    for (const JsonMember& m : scan.members) {
        const std::optional<std::string> key = json_string_text(m.key);
        if (!key) continue;
        if (*key == "objects")
            objects = m.value;
        else if (*key == "more")
            more = m.value;
        else if (*key == "next")
            next = m.value;
    }
    if (objects.starts_with('[')) env.objects = json_array_elements(objects);
    env.more = more == "true";
    if (next.starts_with('"')) env.next = json_string_text(next);
    return env;
}

struct PullCounts {
    std::size_t read = 0, stored = 0, skipped = 0;
    std::string first_reason;  // of the first object skipped
};

// The valid objects of one page, in one transaction; the others counted.
void store_page(store::Connection& conn, store::StixObjectWriter& writer, std::string_view body,
                const Envelope& env, PullCounts& counts) {
    if (env.objects.empty()) return;
    PullCounts page;
    store::Transaction tx(conn, "BEGIN DEFERRED");
    auto invalid = env.invalid_strings.begin();
    for (std::string_view element : env.objects) {
        ++page.read;
        const auto begin = static_cast<std::size_t>(element.data() - body.data());
        while (invalid != env.invalid_strings.end() && *invalid < begin) ++invalid;
        std::optional<std::string> why;
        json object;
        if (invalid != env.invalid_strings.end() && *invalid < begin + element.size()) {
            why = "a string is not valid Unicode";
        } else {
            object = json::parse(element, nullptr, false);
            why = object.is_discarded() ? std::optional<std::string>("not readable as JSON")
                                        : stix_object_problem(object);
        }
        if (why) {
            if (page.skipped++ == 0) page.first_reason = std::move(*why);
            continue;
        }
        writer.put(object["id"].get_ref<const std::string&>(), object["type"].get_ref<const std::string&>(),
                   object.dump());
        ++page.stored;
    }
    tx.commit();
    counts.read += page.read;
    counts.stored += page.stored;
    counts.skipped += page.skipped;
    if (counts.first_reason.empty()) counts.first_reason = std::move(page.first_reason);
}

void report(const PullCounts& counts) {
    out_line("[taxii] pulled " + std::to_string(counts.read) + " objects (" + std::to_string(counts.stored) +
             " stored or replaced, " + std::to_string(counts.skipped) + " skipped)");
    if (counts.skipped > 0)
        err_line("[taxii] skipped " + std::to_string(counts.skipped) +
                 " objects that are not valid STIX (the first: " + counts.first_reason + ")");
}

// Every page of the collection, each stored as it is read. Returns the line
// that says why the pull stopped before the server's last page, if it did.
std::string pull_pages(const Fetcher& fetch, const std::string& objects_url, store::Connection& conn,
                       PullCounts& counts) {
    store::StixObjectWriter writer(conn);
    const std::string time_bound = "[taxii] stopped after " + duration_text(fetch.limits.total_timeout) +
                                   "; more objects remain on the server";
    // The tokens of this pull, by digest: a token may be as long as a page.
    std::set<std::array<std::uint8_t, 16>> tokens;
    std::string url = objects_url + "?limit=" + kPageLimit;
    for (std::size_t page = 1;; ++page) {
        std::string body;
        try {
            body = fetch.body(url);
        } catch (const PullTimedOut&) {
            return time_bound;
        } catch (const HttpError& e) {
            if (fetch.ran_out_of_time(e)) return time_bound;
            throw;
        }
        const Envelope env = read_envelope(url, body);
        store_page(conn, writer, body, env, counts);
        if (!env.more) return {};
        if (!env.next || env.next->empty())
            return "[taxii] the server says more objects remain but gives no next page; stopping";
        if (!tokens.insert(platform::keyed_hash("orvik-ti TAXII pull page token", *env.next)).second)
            return "[taxii] the server repeated a page token; stopping";
        if (page >= fetch.limits.max_pages)
            return "[taxii] stopped after " + std::to_string(fetch.limits.max_pages) +
                   " pages; more objects remain on the server";
        url = objects_url + "?limit=" + kPageLimit + "&next=" + percent_encode(*env.next);
    }
}

}  // namespace

std::string join_url(std::string_view base, std::string_view tail) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
    std::string out(base);
    out += '/';
    out += tail;
    return out;
}

std::string printable_remote_body(std::string_view body, std::size_t cap) {
    std::string_view cut = text::cut_at_boundary(body, cap);
    std::string repaired = text::repair_utf8(cut);
    std::string out;
    out.reserve(repaired.size());
    std::size_t i = 0;
    while (i < repaired.size()) {
        std::size_t start = i;
        char32_t c = text::next_char(repaired, i);
        bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
                       (c >= 0x2066 && c <= 0x2069);
        if (!control) {
            out.append(repaired, start, i - start);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(c));
            out += buf;
        }
    }
    if (cut.size() < body.size()) out += "... (" + std::to_string(body.size()) + " bytes in all)";
    return out;
}

void taxii_pull(const TaxiiPullOptions& options, const TaxiiPullLimits& limits) {
    store::check_database_path(options.db_path);
    Fetcher fetch{limits, std::nullopt, SteadyClock::now() + limits.total_timeout};
    if (!options.api_key.empty()) fetch.authorization = "Bearer " + options.api_key;

    fetch.document(options.server);
    out_line("[taxii] connected to " + shown_url(options.server));

    // TAXII 2.1 URLs end in a slash; a server may answer others with a redirect or not at all.
    const std::string root = join_url(options.server, options.api_root);
    const std::string chosen = choose_collection(fetch.document(join_url(root, "collections/")), options);
    out_line("[taxii] using collection: " + chosen);

    store::Connection conn = store::open_connection(options.db_path);
    store::check_own_database(conn);
    store::create_stix_objects_table(conn);
    PullCounts counts;
    std::string stopped;
    try {
        stopped = pull_pages(fetch, join_url(root, "collections/" + percent_encode(chosen) + "/objects/"),
                             conn, counts);
    } catch (const std::exception&) {
        report(counts);  // what was stored before the failure stays
        throw;
    }
    report(counts);
    if (!stopped.empty()) err_line(stopped);
    out_line("[taxii] stored into " + options.db_path);
}

}  // namespace orvik::taxii
