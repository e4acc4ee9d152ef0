#include "ingest/feed_task.h"

#include <chrono>

#include "base/clock.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "config/site_settings.h"
#include "html/article_text.h"
#include "html/body.h"
#include "html/code_blocks.h"
#include "html/document.h"
#include "ingest/feed_parser.h"
#include "ingest/guarded_fetch.h"
#include "ingest/upsert.h"
#include "ingest/vendor.h"
#include "intel/rules.h"
#include "intel/tagging.h"
#include "net/page_text.h"
#include "store/db.h"
#include "store/items.h"

namespace orvik::ingest {

namespace {

constexpr std::chrono::milliseconds kDefault429Wait{1200};

std::optional<Timestamp> entry_time(const FeedEntry& e) {
    if (e.published) return e.published;
    return e.updated;
}

constexpr const char* kNotText = "not a text page (binary body)";

struct Wording {
    const char* tag;           // "[ingest-all] " / "[ingest] "
    const char* rules_failed;  // "extraction failed" / "extract failed"
};
constexpr Wording kAll{"[ingest-all] ", "extraction failed"};
constexpr Wording kWindow{"[ingest] ", "extract failed"};

// The page of the entry, or nothing when the entry is to be skipped;
// `failure` tells why the page could not be fetched or read, if it could not.
std::optional<charset::PageText> fetch_page(const HttpClient& client, const std::string& link,
                                      std::optional<std::string>& failure) {
    std::string host;
    if (auto u = Url::parse(link)) host = u->host;
    if (!is_guarded_host(host)) return fetch_page_ordinary(client, link, &failure);

    try {
        HttpResponse r = fetch_guarded(client, link);
        return body_text(r, link, &failure);
    } catch (const HttpError& e) {
        if (e.kind() == HttpErrorKind::Body)
            err_line("[!] read body (BC) failed: " + shown_url(link) + " -> " + e.message());
        else
            err_line("[!] Fetch error (BC guard): " + shown_url(link) + " -> " + e.message());
        failure = cause_with_url(link, e.message());
    } catch (const Error& e) {
        err_line("[!] Fetch error (BC guard): " + shown_url(link) + " -> " + e.message());
        failure = cause_with_url(link, e.message());
    }
    return std::nullopt;
}

// What an entry will write, found before the write gate is taken: the
// matching is the costly part, and under the gate it would run one task at
// a time. A link already stored needs neither IOCs nor tags from here (its
// tags are read back), so nothing is found for it in advance.
struct PreparedEntry {
    std::optional<std::vector<ioc::Ioc>> new_iocs;
    std::optional<intel::FoundTags> new_tags;  // for a row created with this text
    std::vector<intel::ItemRule> rules;
};

// The text a new row's tags are found in, when it can be taken from here:
// a row created with this text holds the entry's title, no summary and this
// text; with 400 characters or more nothing else can have replaced that
// content, so the tags need not be read back.
bool tags_from_text(const FeedEntry& entry, const std::string& text) {
    return store::sqlite_text_length(text) >= kReplacedContentChars && text::is_valid_utf8(text) &&
           (!entry.title || text::is_valid_utf8(*entry.title));
}

PreparedEntry prepare_entry(store::Connection& conn, const FeedEntry& entry, const std::string& link,
                            const std::string& text, const std::string& rules_text) {
    PreparedEntry p;
    bool known = false;
    try {
        known = store::lookup_item_id(conn, link).has_value();
    } catch (const Error&) {
        // The write below reports what is wrong with the database.
    }
    if (!known) {
        p.new_iocs = new_item_iocs(entry, text);
        if (tags_from_text(entry, text))
            p.new_tags = intel::find_tags(entry.title.value_or("") + "\n\n" + text);
    }
    p.rules = intel::item_rules(rules_text);
    return p;
}

// Stores, tags and mines one entry in one write transaction, taken under the
// process's write gate. The upsert and the tagging each run in a savepoint of
// it, so a failed tagging keeps the stored item and a failed upsert still
// lets an older row of the link be tagged and mined. What is found in
// advance is read on `reader`, the task's own connection; `conn` writes: the
// run's one writer when there is one, whose page cache stays warm where
// every writer's connection would reread what the others changed.
void store_entry(store::Connection& reader, store::Connection& conn, const FeedTaskInput& in,
                 StoreFailures& failures, const Wording& w, const std::string& source_name,
                 const FeedEntry& entry, const std::string& link, const std::string& text,
                 const std::string& rules_text) {
    const auto not_stored = [&](const Error& e) {
        err_line(std::string(w.tag) + "upsert failed: " + e.message());
        failures.item_not_stored(e);
    };
    const PreparedEntry prepared = prepare_entry(reader, entry, link, text, rules_text);
    std::optional<store::WriteUnit> tx;
    try {
        tx.emplace(conn);
    } catch (const Error& e) {
        not_stored(e);
        return;
    }

    UpsertResult stored;
    try {
        stored = upsert_article(conn, source_name, in.feed_url, entry, in.source_meta, in.run_start, text,
                                prepared.new_iocs ? &*prepared.new_iocs : nullptr);
    } catch (const Error& e) {
        not_stored(e);
        if (failures.stopped()) return;
    }

    const std::optional<std::int64_t> id = store::lookup_item_id(conn, link);
    if (id) {
        try {
            if (stored.inserted_id == id && prepared.new_tags) {
                intel::store_tags(conn, *id, *prepared.new_tags);
            } else if (stored.inserted_id == id && tags_from_text(entry, text)) {
                intel::tag_item_text(conn, *id, entry.title.value_or("") + "\n\n" + text);
            } else {
                intel::tag_item(conn, *id);
            }
        } catch (const Error& e) {
            failures.item_not_tagged(e);
        }

        try {
            const std::uint64_t n = intel::store_item_rules(conn, *id, prepared.rules);
            if (n > 0) out_line("[rules] item_id=" + std::to_string(*id) + " added=" + std::to_string(n));
        } catch (const Error& e) {
            err_line(std::string("[rules] ") + w.rules_failed + " item_id=" + std::to_string(*id) + ": " +
                     e.message());
        }
    }

    try {
        tx->commit();
    } catch (const Error& e) {
        not_stored(e);
    }
}

void run_task(const FeedTaskInput& in, const IngestWindow* window) {
    const Wording& w = window ? kWindow : kAll;
    const HttpClient& client = *in.client;

    StoreFailures unshared;
    StoreFailures& failures = in.failures ? *in.failures : unshared;
    ParsedFeed feed;
    try {
        feed = fetch_and_parse(client, in.feed_url);
    } catch (const Error& e) {
        err_line(std::string(w.tag) + "fetch_and_parse failed for " + shown_url(in.feed_url) + ": " +
                 e.message());
        failures.source_not_read(unread_feed_cause(in.feed_url, e));
        return;
    }
    const std::string source_name = feed_source_name(feed, in.feed_url);

    // The entries from `from` on that this task would have stored.
    const auto entries_left = [&](std::size_t from) {
        std::uint64_t n = 0;
        for (std::size_t i = from; i < feed.entries.size(); ++i)
            if ((!window || window->contains(feed.entries[i])) && entry_link(feed.entries[i])) ++n;
        return n;
    };
    if (failures.stopped()) {
        failures.items_not_attempted(entries_left(0));
        return;
    }
    std::optional<store::Connection> opened;
    try {
        opened.emplace(store::open_connection(in.database_path));
    } catch (const Error& e) {
        err_line(std::string(w.tag) + "SQLite open failed for " + in.database_path + ": " + e.message());
        failures.item_not_stored(e, entries_left(0));
        return;
    }
    store::Connection& conn = *opened;
    try {
        store::WriteGate gate;
        store::apply_schema(conn);
    } catch (const Error& e) {
        failures.schema_failed(e);
    }
    store::checkpoint_in_steps(conn);

    for (std::size_t i = 0; i < feed.entries.size(); ++i) {
        const FeedEntry& entry = feed.entries[i];
        if (failures.stopped()) {
            failures.items_not_attempted(entries_left(i));
            return;
        }
        if (window && !window->contains(entry)) continue;
        const std::optional<std::string> link = entry_link(entry);
        if (!link) {
            err_line("[!] entry without link in " + shown_url(in.feed_url));
            continue;
        }
        std::optional<std::string> failure;
        const std::optional<charset::PageText> page = fetch_page(client, *link, failure);
        if (failure)
            failures.page_not_fetched(*failure);
        else
            failures.page_fetched();
        if (!page) continue;
        // Both texts are made before the write unit opens: the page is parsed once for them.
        const html::Document doc = html::Document::parse(page->text);
        const std::string text = article_text_for(client, *link, page->text, doc, window != nullptr);
        const std::string rules_text = page_rule_text(*page, doc);
        // Fetched with the link's credentials, stored and looked up without them.
        store_entry(conn, in.writer ? *in.writer : conn, in, failures, w, source_name, entry,
                    stored_url(*link), text, rules_text);
    }
    out_line(std::string(w.tag) + printed_source_name(source_name));
}

}  // namespace

bool IngestWindow::contains(const FeedEntry& entry) const {
    const std::optional<Timestamp> t = entry_time(entry);
    return t && start <= *t && *t < end;
}

IngestWindow yesterday_window(Timestamp now) {
    IngestWindow w;
    w.end = start_of_day(now);
    w.start = w.end - std::chrono::seconds(86400);
    return w;
}

ParsedFeed fetch_and_parse(const HttpClient& client, const std::string& feed_url) {
    const HttpResponse r = client.get_checked(feed_url);
    try {
        return parse_feed_response(r, feed_url);
    } catch (const Error& e) {
        throw Error("parse failed", e);
    }
}

std::string cause_with_url(const std::string& url, const std::string& text) {
    const std::string shown = shown_url(url);
    if (text.find(shown) != std::string::npos) return text;
    return shown + ": " + text;
}

std::string unread_feed_cause(const std::string& feed_url, const Error& error) {
    return cause_with_url(feed_url, error.one_line());
}

std::string default_source_name() { return "Infosecurity Magazine"; }

std::string printed_source_name(std::string_view source) {
    return text::printable_peer_text(shown_if_url(source));
}

std::string feed_source_name(const ParsedFeed& feed, const std::string& feed_url) {
    // The URL may carry a user name and password; the name is stored and shown.
    std::string name = feed.title ? *feed.title : stored_url(feed_url);
    if (name.rfind("http", 0) != 0) return name;
    std::string host;
    if (auto u = Url::parse(name))
        host = u->host;
    else if (auto f = Url::parse(feed_url))
        host = f->host;
    const std::string& magazine = site_settings().magazine_host;
    if (!magazine.empty() && host.ends_with(magazine)) return default_source_name();
    return name;
}

std::optional<std::string> entry_link(const FeedEntry& entry) { return article_item_url(entry); }

std::optional<charset::PageText> body_text(const HttpResponse& r, const std::string& link,
                                           std::optional<std::string>* failure) {
    std::optional<charset::PageText> text = charset::page_text_if_text(r);
    if (!text) {
        err_line(std::string("[!] ") + kNotText + ": " + shown_url(link));
        if (failure) *failure = cause_with_url(link, kNotText);
    }
    return text;
}

charset::PageText fetch_page_ordinary(const HttpClient& client, const std::string& link,
                                      std::optional<std::string>* failure) {
    const auto failed = [&](const std::string& what) {
        if (failure) *failure = cause_with_url(link, what);
        return charset::PageText();
    };
    HttpResponse r;
    try {
        r = client.get(link);
    } catch (const HttpError& e) {
        if (e.kind() == HttpErrorKind::Body)
            err_line("[!] read body failed: " + shown_url(link) + " -> " + e.message());
        else
            err_line("[!] fetch failed: " + shown_url(link) + " -> " + e.message());
        return failed(e.message());
    }
    if (r.status == 429) {
        std::chrono::nanoseconds wait = kDefault429Wait;
        if (auto h = r.header("Retry-After"))
            if (auto v = parse_retry_after(*h))
                wait = std::chrono::seconds(*v < kRetryWaitCapSeconds ? *v : kRetryWaitCapSeconds);
        process_clock().sleep_for(wait);
        try {
            r = client.get_checked(link);
        } catch (const HttpError& e) {
            switch (e.kind()) {
                case HttpErrorKind::Status:
                    err_line("[!] bad status after retry: " + shown_url(link) + " -> " + e.message());
                    break;
                case HttpErrorKind::Body:
                    err_line("[!] read body after retry failed: " + shown_url(link) + " -> " + e.message());
                    break;
                default: err_line("[!] fetch failed after retry: " + shown_url(link) + " -> " + e.message());
            }
            return failed(e.message());
        }
        return body_text(r, link, failure).value_or(charset::PageText());
    }
    if (r.ok()) return body_text(r, link, failure).value_or(charset::PageText());
    err_line("[!] bad status: " + shown_url(link) + " -> " + status_with_reason(r.status));
    return failed("HTTP " + status_with_reason(r.status));
}

std::string page_rule_text(const charset::PageText& page, const html::Document& doc) {
    return page.plain ? page.text : html::rule_text(doc);
}

std::string article_text_for(const HttpClient& client, const std::string& link, const std::string& page_html,
                             const html::Document& doc, bool window_variant) {
    const std::optional<Url> u = Url::parse(link);
    const std::string body = u ? html::extract_article_body(*u, doc) : std::string();
    std::string text = u ? body : html::extract_article_text(doc);
    if (text::count_words(text, html::kArticleBodyMinWords) < html::kArticleBodyMinWords)
        text = html::extract_article_text(doc);
    if (!u) return text;
    // The selector news host's own body (the same extraction as above) has the last word.
    if (window_variant && u->host_kind == HostKind::Domain && u->host == site_settings().selector_news_host &&
        !text::is_blank(body))
        text = body;
    if (is_vendor_domain(*u)) text = article_text_vendor(std::move(text), client, *u, page_html);
    return text;
}

void ingest_feed_all(const FeedTaskInput& input) { run_task(input, nullptr); }

void ingest_feed_window(const FeedTaskInput& input, const IngestWindow& window) { run_task(input, &window); }

}  // namespace orvik::ingest
