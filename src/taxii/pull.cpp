#include "taxii/pull.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/time.h"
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

using SteadyClock = std::chrono::steady_clock;

// Accept is kTaxiiMediaType: a TAXII 2.1 server answers 406 to any other.
// Asked for on every objects page, the ones after the first included: some
// servers fail a `next` that comes without it. A server may send fewer.
constexpr const char* kPageLimit = "1000";

// Titles listed at most in the error for a title that no collection has.
constexpr std::size_t kListedTitles = 50;

std::string user_agent() { return "OrvIK-TI/0.9 (+" + site_settings().maker_contact + ")"; }

// The whole time of the pull ran out.
class PullTimedOut : public Error {
public:
    using Error::Error;
};

Error decode_failure(const std::string& url, std::string_view reason, std::string_view body) {
    return Error("JSON decode failed for " + shown_url(url) + ": " +
                 text::printable_peer_text(reason, kTaxiiErrorBodyCap) +
                 "\nBody: " + text::printable_peer_text(body, kTaxiiErrorBodyCap));
}

// The answer scanned whole, and checked as the JSON reader reads it when it
// is a document read whole (not a page, whose objects are judged one by
// one); nesting beyond the bound or any other fault is the answer's error.
ScannedJson scan_answer(const std::string& url, std::string_view body, bool whole) {
    try {
        return whole ? check_json_document(body) : scan_json(body);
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
            throw PullTimedOut("TAXII pull timed out after " + text::duration_text(limits.total_timeout));
        const HttpClient timed = client.with_timeouts(remaining, std::min(limits.connect_timeout, remaining));
        HttpHeaders headers{{"Accept", kTaxiiMediaType}};
        if (authorization) headers.emplace_back("Authorization", *authorization);
        HttpResponse res = timed.get(url, headers);
        if (!res.ok()) {
            const std::string line = "HTTP " + status_text(res.status) + " for " + shown_url(url);
            throw Error(res.body.empty()
                            ? line
                            : line + ": " + text::printable_peer_text(res.body, kTaxiiErrorBodyCap));
        }
        return std::move(res.body);
    }

    // Whether a request failed because the pull's time ran out (its
    // time-out is the time that was left).
    bool ran_out_of_time(const HttpError& e) const {
        return e.is_timeout() && SteadyClock::now() + std::chrono::seconds(1) >= deadline;
    }

    // A document read whole: the body and its scan, which refers to the
    // body where it is (so a document is never moved).
    struct Document {
        Document(std::string body, const std::string& url)
            : text(std::move(body)), scan(scan_answer(url, text, true)) {}
        Document(const Document&) = delete;
        Document& operator=(const Document&) = delete;
        const std::string text;
        const ScannedJson scan;
    };
    Document document(const std::string& url) const { return Document(body(url), url); }
};

// A count as the pull's messages name it: "1,200".
std::string grouped(std::size_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The titles offered, quoted, the first kListedTitles of them, and how many more there are.
class OfferedTitles {
public:
    void add(const std::optional<std::string>& title) {
        if (!title) return;
        ++titled_;
        if (listed_ == kListedTitles) return;
        text_ += (listed_++ ? ", \"" : "\"") + text::printable_peer_text(*title, 200) + "\"";
    }
    std::string text() const {
        if (titled_ == 0) return "no titled collection";
        if (titled_ > listed_) return text_ + " and " + std::to_string(titled_ - listed_) + " more";
        return text_;
    }

private:
    std::string text_;
    std::size_t listed_ = 0, titled_ = 0;
};

// Far above any real collection id (TAXII 2.1 makes it a UUID). The id
// goes into the request for the objects and into the pull's output, so a
// longer one is refused before either; the bound is on the id's text, its
// escapes decoded.
constexpr std::size_t kMaxCollectionId = 4096;

// The chosen collection's id, from the collections document: its entries
// are read one at a time, each for its id and title alone. Ids are left in
// the document until one is chosen and its length known to be within the
// bound.
std::string choose_collection(const Fetcher& fetch, const std::string& url, const TaxiiPullOptions& options) {
    const Fetcher::Document answer = fetch.document(url);
    if (!answer.scan.is_object())
        throw Error("invalid type: expected a collections document (a JSON object)");
    LastMembers doc{"collections"};
    doc.read(answer.scan.root());
    struct Id {
        JsonValue token;
        std::size_t index;  // of its collection in the list
    };
    std::optional<Id> first, chosen;
    OfferedTitles offered;
    // An API root without collections may leave the list out.
    if (const std::optional<JsonValue> list = doc["collections"]) {
        if (!list->is_array()) throw Error("invalid type: `collections` is not a list");
        JsonElements entries(*list);
        for (std::size_t index = 0; const std::optional<JsonValue> entry = entries.next(); ++index) {
            if (!entry->is_object())
                throw Error("invalid type: collection " + std::to_string(index) + " is not an object");
            LastMembers members{"id", "title"};
            members.read(*entry);
            const std::optional<JsonValue> id = members["id"], title_token = members["title"];
            if (!id) throw Error("missing field `id` in collection " + std::to_string(index));
            if (!id->is_string())
                throw Error("invalid type: `id` of collection " + std::to_string(index) + " is not a string");
            std::optional<std::string> title;
            if (title_token && title_token->text() != "null") {
                if (!title_token->is_string())
                    throw Error("invalid type: `title` of collection " + std::to_string(index) +
                                " is not a string");
                title = json_string_text(*title_token);
            }
            if (!first) first = Id{*id, index};
            if (!chosen && title && *title == options.collection) chosen = Id{*id, index};
            offered.add(title);
        }
    }
    if (!first) throw Error("no collection found");
    if (!chosen && options.collection_required)
        throw Error("no collection titled \"" +
                    text::printable_peer_text(options.collection, kTaxiiErrorBodyCap) +
                    "\"; the API root offers " + offered.text());
    const Id& id = chosen ? *chosen : *first;
    // The document was checked whole, so every string in it is valid Unicode.
    const std::size_t size = json_string_size(id.token).value_or(0);
    if (size > kMaxCollectionId)
        throw Error("the id of collection " + std::to_string(id.index) + " is " + grouped(size) +
                    " bytes long, beyond the " + grouped(kMaxCollectionId) + "-byte bound");
    return json_string_text(id.token).value_or(std::string());
}

// An object is stored as the JSON library writes it, which is never longer
// than its text in the answer but for numbers such as 1e14 written out in
// full. Once written, it takes the place of the answer's text up to where
// the object ends, which the pull needs no more, so that storing it costs
// no more than a second copy of it. One that would not fit there is
// stored from a text of its own when that is no longer than this.
constexpr std::size_t kMaxObjectOfItsOwn = 16u << 20;

// libcurl takes no longer URL.
constexpr std::size_t kMaxRequestUrl = 8000000;

// One page of objects as the scan found it.
struct Envelope {
    ScannedJson scan;
    std::optional<JsonValue> objects;  // nothing when it is no list
    bool more = false;
    std::optional<std::string> next;  // nothing also when it is not text
};

Envelope read_envelope(const std::string& url, std::string_view body) {
    Envelope env{scan_answer(url, body, false), {}, false, {}};
    LastMembers members{"objects", "more", "next"};
    members.read(env.scan.root());
    if (members["objects"] && members["objects"]->is_array()) env.objects = members["objects"];
    env.more = members["more"] && members["more"]->text() == "true";
    if (members["next"]) env.next = json_string_text(*members["next"]);
    return env;
}

struct PullCounts {
    std::size_t read = 0, stored = 0, skipped = 0;
    std::size_t older = 0;     // valid, but older than the version stored
    std::size_t ids = 0;       // distinct ids stored or replaced
    std::size_t pages = 0;     // pages read and stored
    std::string first_reason;  // of the first object skipped
};

// The time of a `modified` member; nothing when there is none or it is no time.
std::optional<Timestamp> version_time(const std::optional<JsonValue>& modified) {
    const std::optional<std::string> text = modified ? json_string_text(*modified) : std::nullopt;
    return text ? parse_rfc3339_strict(*text) : std::nullopt;
}

// Whether the object of `id` pulled at version `pulled` may take the place
// of the one stored under its id: only a version as new or newer does (STIX
// versioning), or either of them without a readable `modified`. A stored
// row that is not a valid STIX object (earlier versions stored what any
// peer sent: no JSON, no UTF-8) has no version to keep and is replaced.
bool replaces_stored(store::StixObjectWriter& writer, const std::string& id,
                     const std::optional<Timestamp>& pulled) {
    if (!pulled) return true;
    std::optional<Timestamp> stored;
    writer.read_stored(id, [&](std::string_view raw) {
        try {
            const ScannedJson scan = scan_json(raw);
            if (scan.invalid_strings() > 0) return;
            const StixObjectText object = check_stix_object_text(scan.root());
            if (!object.problem) stored = version_time(object.modified);
        } catch (const Error&) {
            // Not JSON: no version, as above.
        }
    });
    return !stored || *pulled >= *stored;
}

struct PageOutcome {
    std::size_t fresh = 0;     // versions of objects this pull had not read before
    bool out_of_time = false;  // the pull's time ran out before the page's end
};

// The valid objects of one page, one at a time, in one transaction; the
// others counted. The page's text is spent as it is read (see above). The
// pull's time is looked at before each object: when it has run out, the
// objects stored so far are kept and the rest of the page is left.
PageOutcome store_page(store::Connection& conn, store::StixObjectWriter& writer,
                       store::PulledVersions& versions, store::StoredIds& ids, std::string& body,
                       const Envelope& env, SteadyClock::time_point deadline, PullCounts& counts) {
    PageOutcome outcome;
    if (!env.objects) return outcome;
    JsonElements elements(*env.objects);
    std::optional<JsonValue> element = elements.next();
    if (!element) return outcome;
    PullCounts page;
    store::Transaction tx(conn, "BEGIN DEFERRED");
    for (; element; element = elements.next()) {
        if (SteadyClock::now() >= deadline) {
            outcome.out_of_time = true;
            break;
        }
        ++page.read;
        const std::string_view text = element->text();
        // The room from the answer's start to the object's end.
        const auto room = static_cast<std::size_t>(text.data() + text.size() - body.data());
        std::optional<std::string> why;
        CanonicalJson object;
        StixObjectText stix;
        if (env.scan.invalid_strings() > 0 && scan_json(text).invalid_strings() > 0) {
            why = "a string is not valid Unicode";
        } else {
            object = canonical_json(*element, std::max(room, kMaxObjectOfItsOwn));
            if (object.fault == CanonicalJson::Fault::unreadable) {
                why = "not readable as JSON";
            } else if (object.fault == CanonicalJson::Fault::too_long) {
                why = "written out it is longer than the answer up to its end";
            } else {
                stix = check_stix_object_text(*element);
                why = std::move(stix.problem);
            }
        }
        if (why) {
            if (page.skipped++ == 0) page.first_reason = std::move(*why);
            continue;
        }
        if (versions.note(stix.id, stix.modified ? stix.modified->text() : std::string_view()))
            ++outcome.fresh;
        // Read before the object's text is spent.
        const std::optional<Timestamp> version = version_time(stix.modified);
        std::string_view written = object.text;
        if (object.text.size() <= room) {
            char* place = body.data() + room - object.text.size();
            std::copy(object.text.begin(), object.text.end(), place);
            written = std::string_view(place, object.text.size());
            std::string().swap(object.text);  // freed before the engine makes its copy
        }
        if (!replaces_stored(writer, stix.id, version)) {
            ++page.older;
            continue;
        }
        writer.put(stix.id, stix.type, written);
        ++page.stored;
        if (ids.note(stix.id)) ++page.ids;
    }
    tx.commit();
    counts.read += page.read;
    counts.stored += page.stored;
    counts.skipped += page.skipped;
    counts.older += page.older;
    counts.ids += page.ids;
    if (counts.first_reason.empty()) counts.first_reason = std::move(page.first_reason);
    return outcome;
}

void report(const PullCounts& counts) {
    out_line("[taxii] pulled " + std::to_string(counts.read) + " objects (" + std::to_string(counts.stored) +
             " stored or replaced, " + std::to_string(counts.skipped) + " skipped)");
    if (counts.older > 0)
        out_line("[taxii] left out " + std::to_string(counts.older) +
                 " objects older than the version stored under their id");
    if (counts.skipped > 0)
        err_line("[taxii] skipped " + std::to_string(counts.skipped) +
                 " objects that are not valid STIX (the first: " + counts.first_reason + ")");
}

// How the pull's reading of pages ended, when not at the server's last page.
struct PullEnd {
    std::string cut;      // the bound or loop that cut it short: the pull failed
    std::string warning;  // the line of an end that the server gave early
};

// Every page of the collection, each stored as it is read.
PullEnd pull_pages(const Fetcher& fetch, const std::string& objects_url, store::Connection& conn,
                   PullCounts& counts) {
    store::StixObjectWriter writer(conn);
    store::PulledVersions versions(conn);
    store::StoredIds ids(conn);
    const PullEnd time_bound{text::duration_text(fetch.limits.total_timeout) + " bound", {}};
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
        const PageOutcome outcome =
            store_page(conn, writer, versions, ids, body, env, fetch.deadline, counts);
        ++counts.pages;
        if (outcome.out_of_time) return time_bound;
        if (!env.more) return {};
        if (!env.next || env.next->empty())
            return {{}, "[taxii] the server says more objects remain but gives no next page; stopping"};
        // A server may keep one token for a whole paging session and move a
        // cursor of its own: a token given before is a loop only when its
        // page brought nothing that this pull had not read.
        const bool repeated =
            !tokens.insert(platform::keyed_hash("orvik-ti TAXII pull page token", *env.next)).second;
        if (repeated && outcome.fresh == 0)
            return {"the server repeated a page token and its page brought nothing new", {}};
        if (page >= fetch.limits.max_pages) return {grouped(fetch.limits.max_pages) + "-page bound", {}};
        // A token is at most as long as a page: one too long for a request fails here, before it is encoded.
        url = objects_url + "?limit=" + kPageLimit + "&next=";
        const std::string token =
            env.next->size() <= kMaxRequestUrl ? percent_encode(*env.next) : std::string();
        if (token.empty() || url.size() + token.size() > kMaxRequestUrl)
            throw Error("the server's page token is too long to ask for the next page with (" +
                        std::to_string(env.next->size()) + " bytes)");
        url += token;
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

void taxii_pull(const TaxiiPullOptions& options, const TaxiiPullLimits& limits) {
    store::check_database_path(options.db_path);
    Fetcher fetch{limits, std::nullopt, SteadyClock::now() + limits.total_timeout};
    if (!options.api_key.empty()) fetch.authorization = "Bearer " + options.api_key;

    fetch.document(options.server);  // only checked: nothing of it is used
    out_line("[taxii] connected to " + shown_url(options.server));

    // TAXII 2.1 URLs end in a slash; a server may answer others with a redirect or not at all.
    const std::string root = join_url(options.server, options.api_root);
    const std::string chosen = choose_collection(fetch, join_url(root, "collections/"), options);
    out_line("[taxii] using collection: " + text::printable_peer_text(chosen));

    store::Connection conn = store::open_connection(options.db_path);
    store::check_own_database(conn);
    store::create_stix_objects_table(conn);
    PullCounts counts;
    PullEnd end;
    try {
        end = pull_pages(fetch, join_url(root, "collections/" + percent_encode(chosen) + "/objects/"), conn,
                         counts);
    } catch (const Error& e) {
        report(counts);
        // What was stored before the failure stays: the error says so.
        if (counts.pages == 0) throw;
        throw Error(e.message() + "; " + grouped(counts.ids) + " objects stored from page" +
                        (counts.pages == 1 ? " 1" : "s 1-" + grouped(counts.pages)) + " are kept",
                    e.causes());
    } catch (const std::exception&) {
        report(counts);
        throw;
    }
    report(counts);
    if (!end.warning.empty()) err_line(end.warning);
    // What a bound or a loop cut short stays stored, but is no pull of the
    // whole collection. A peer may send an object many times (a new version
    // on every page): the objects stored are its distinct ids.
    if (!end.cut.empty())
        throw Error("the pull stopped before the end of the collection (" + end.cut + "); " +
                    grouped(counts.ids) + " objects stored, " + grouped(counts.read) + " received");
    out_line("[taxii] stored into " + options.db_path);
}

}  // namespace orvik::taxii
