/*
 * Turns one parsed feed entry into an article row. The entry's link is chosen, site metadata is
 * found by the lower-cased host, and the row is either inserted with its IOCs in one transaction
 * or merged into the row already stored under the same credential-free item URL. Merging keeps the
 * earlier of the stored and fresh publish times, compared through a strict RFC 3339 shape check.
 * It also replaces short stored content with a non-blank fresh text.
 */
#include "ingest/upsert.h"

#include "base/clock.h"
#include "base/text.h"
#include "base/url.h"
#include "ioc/ioc.h"
#include "store/db.h"
#include "store/items.h"

namespace orvik::ingest {
namespace {

// The bounds check comes first, so a short string gives false instead of reading past its end.
bool digits(std::string_view s, std::size_t pos, std::size_t n) {
    if (pos + n > s.size()) return false;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

// An RFC 3339 date-time: date, "T" (or "t" or a blank), time with optional
// fraction, then "Z" or a numeric offset. Other text gives nothing.
std::optional<Timestamp> parse_strict_rfc3339(std::string_view s) {
    // digits checks its own bounds, and a size of at least 20 leaves room for the fixed positions
    // up to the seconds plus one zone character. The shortest accepted form, seconds followed by
    // "Z", is exactly 20 characters.
    if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' ||
        !digits(s, 8, 2) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2) ||
        s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) {
        return std::nullopt;
    }
    std::size_t i = 19;
    // A dot must be followed by at least one digit; a lone "." is rejected.
    if (i < s.size() && s[i] == '.') {
        const std::size_t start = ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        if (i == start) return std::nullopt;
    }
    // The offset is the whole remainder, so any text after a valid zone makes the value fail both
    // tests.
    const std::string_view offset = s.substr(i);
    const bool zulu = offset == "Z" || offset == "z";
    const bool numeric = offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') &&
                         digits(offset, 1, 2) && offset[3] == ':' && digits(offset, 4, 2);
    if (!zulu && !numeric) return std::nullopt;
    // Only the shape is checked here; the conversion is left to parse_rfc3339.
    return parse_rfc3339(s);
}

std::string strip_one_www(std::string host) {
    if (host.starts_with("www.")) host.erase(0, 4);
    return host;
}

}  // namespace

std::optional<std::string> article_item_url(const FeedEntry& entry) {
    // The search stops at the first "alternate" link even when its href is empty. For example,
    // links [self "a", alternate ""] break out here and return "a" from the first link below.
    for (const FeedLink& l : entry.links) {
        if (l.rel && *l.rel == "alternate") {
            if (!l.href.empty()) return l.href;
            break;
        }
    }
    if (!entry.links.empty() && !entry.links.front().href.empty()) return entry.links.front().href;
    // rfind with position 0 is a case-sensitive prefix test.
    if (entry.id.rfind("http://", 0) == 0 || entry.id.rfind("https://", 0) == 0) return entry.id;
    return std::nullopt;
}

std::string metadata_host(std::string_view feed_url, const FeedEntry& entry) {
    std::string host;
    // The entry's link is used only when the feed URL does not parse or has no host.
    if (auto url = Url::parse(feed_url); url && !url->host.empty()) {
        host = url->host;
    } else if (!entry.links.empty()) {
        if (auto link = Url::parse(entry.links.front().href); link && !link->host.empty()) {
            host = link->host;
        }
    }
    return strip_one_www(text::ascii_lower(host));
}

const config::SourceMeta* lookup_source_meta(const SourceMetaMap& meta, const std::string& host) {
    if (meta.empty()) return nullptr;
    if (auto it = meta.find(host); it != meta.end()) return &it->second;
    const std::size_t last_dot = host.rfind('.');
    // The last_dot of 0 guard keeps last_dot - 1 from wrapping when the host starts with a dot.
    if (last_dot == std::string::npos || last_dot == 0) return nullptr;
    // For example, "a.b.c.d" with no exact match tries "c.d". A host with one dot has no shorter
    // key to try, since its exact form was looked up already.
    const std::size_t second_dot = host.rfind('.', last_dot - 1);
    if (second_dot == std::string::npos) return nullptr;  // fewer than two dots
    if (auto it = meta.find(host.substr(second_dot + 1)); it != meta.end()) return &it->second;
    return nullptr;
}

std::string confidence_word(const std::optional<std::string>& confidence) {
    if (!confidence) return "Medium";
    const std::string word = text::ascii_lower(text::trim(*confidence));
    if (word == "hi" || word == "high") return "High";
    if (word == "lo" || word == "low") return "Low";
    return "Medium";
}

UpsertResult upsert_article(store::Connection& conn, const std::string& source_name,
                            const std::string& feed_url, const FeedEntry& entry, const SourceMetaMap& meta,
                            Timestamp run_start, const std::string& article_text,
                            const std::vector<ioc::Ioc>* new_iocs) {
    const std::optional<std::string> item_url = article_item_url(entry);
    // Without a link the database is not touched.
    if (!item_url) return {};

    const config::SourceMeta* site = lookup_source_meta(meta, metadata_host(feed_url, entry));
    const std::string run_start_text = format_rfc3339(run_start);

    store::ArticleRow record;
    // A publisher named in the metadata replaces the feed's source name.
    record.source = site && site->publisher ? *site->publisher : source_name;
    // The feed and page URLs are kept for the analyst, never their credentials
    // (a relative link takes those of the feed URL it is resolved against).
    record.source_url = stored_url(feed_url);
    record.item_url = stored_url(*item_url);
    record.title = entry.title.value_or("");
    if (!entry.authors.empty()) record.author = entry.authors.front().name;
    record.published_at = format_rfc3339(entry.published ? *entry.published
                                         : entry.updated ? *entry.updated
                                                         : run_start);
    record.first_seen_at = run_start_text;
    record.country = site && site->country ? *site->country : "";
    record.confidence = confidence_word(site ? site->confidence : std::nullopt);
    record.content = article_text;

    // The lookup uses the credential-free URL, the same form insert_article stores, so a second
    // run finds the row.
    const std::optional<store::StoredArticle> existing = store::find_stored_article(conn, record.item_url);

    if (existing) {
        std::string keep = record.published_at;
        if (existing->published_at) {
            const Timestamp now = process_clock().now();
            // Text that fails the strict parse counts as now, so a parseable earlier time wins
            // over it. With both unparseable, both are the same now and the stored value is kept,
            // as on any tie.
            const Timestamp stored = parse_strict_rfc3339(*existing->published_at).value_or(now);
            const Timestamp fresh = parse_strict_rfc3339(record.published_at).value_or(now);
            if (stored <= fresh) keep = *existing->published_at;
        }
        // Only short stored content with a non-blank fresh text is rewritten, and then its IOCs
        // are extracted again. Otherwise only the publish time is updated.
        if (existing->content_length < kReplacedContentChars && !text::is_blank(article_text)) {
            store::update_article(conn, existing->id, keep, article_text);
            ioc::extract_article_iocs(conn, existing->id, article_text, run_start_text);
        } else {
            store::update_published_at(conn, existing->id, keep);
        }
        // An update returns no id, the same as a skipped entry.
        return {};
    }

    std::vector<ioc::Ioc> found;
    // found is filled only when the caller passed no IOCs; iocs refers to whichever list applies.
    if (!new_iocs) found = new_item_iocs(entry, article_text);
    const std::vector<ioc::Ioc>& iocs = new_iocs ? *new_iocs : found;

    // Commit comes after both the row and its IOCs are written, so the IOCs are stored against the
    // new row's id.
    store::Transaction tx(conn, "BEGIN DEFERRED");
    const std::int64_t id = store::insert_article(conn, record);
    ioc::store_article_iocs(conn, id, iocs, run_start_text);
    tx.commit();
    return UpsertResult{id};
}

std::vector<ioc::Ioc> new_item_iocs(const FeedEntry& entry, const std::string& article_text) {
    // When falling back, the fields are joined with newlines so that tokens from separate fields
    // do not run together.
    if (!text::is_blank(article_text)) return ioc::scan_article_iocs(article_text);
    return ioc::scan_article_iocs(
        entry.title.value_or("") + "\n" + entry.summary.value_or("") + "\n" +
        (entry.content && entry.content->body ? *entry.content->body : std::string()));
}

}  // namespace orvik::ingest
