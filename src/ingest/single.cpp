/*
 * Runs the three foreground ingest commands. Each fetches its input, gets text from it (article
 * extraction for HTML, pdf_to_text for a PDF) and stores an item. It then finds the item's id by
 * its stored URL and runs rule extraction for that item. The feed command goes on past failures of
 * single entries, counts them in StoreFailures and reports them at the end. The page and PDF
 * commands let any error end the command. URLs are stored through stored_url and printed through
 * shown_url.
 */
#include "ingest/single.h"

#include <chrono>

#include "base/clock.h"
#include "base/console_interface.h"
#include "base/line_writer.h"
#include "base/regex.h"
#include "base/text.h"
#include "base/url.h"
#include "base/version.h"
#include "html/article_text.h"
#include "html/document.h"
#include "html/page_meta.h"
#include "ingest/feed_parser.h"
#include "ingest/feed_task.h"
#include "ingest/guarded_fetch.h"
#include "ingest/pdf_text.h"
#include "ingest/store_failures.h"
#include "ingest/upsert.h"
#include "ingest/vendor.h"
#include "intel/rules.h"
#include "net/page_text.h"
#include "store/db.h"
#include "store/items.h"

namespace orvik::ingest {

namespace {

// Asks for HTML first, then XHTML at q = 0.9, and anything else at 0.1.
constexpr const char* kPageAccept = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1";

// Compiles the pattern on each call and returns capture group 1, trimmed, from the first match.
std::optional<std::string> first_group(const char* pattern, std::string_view html) {
    const Regex re(pattern);
    if (auto m = re.find(html)) return std::string(text::trim(m->group(html, 1)));
    return std::nullopt;
}

store::Connection open_with_schema(const std::string& database_path) {
    store::Connection conn = store::open_connection(database_path);
    store::apply_schema(conn);
    return conn;
}

// Gives nothing for a URL that did not parse or that has an empty host, so the caller's fallback
// name is used.
std::optional<std::string> url_host(const std::optional<Url>& u) {
    if (u && !u->host.empty()) return u->host;
    return std::nullopt;
}

}  // namespace

PageMetadata page_metadata(std::string_view html) { return page_metadata(html, html::Document::parse(html)); }

PageMetadata page_metadata(std::string_view html, const html::Document& doc) {
    html::PageMeta head = html::page_meta(doc);
    PageMetadata m;
    // og:title wins over <title> whenever the page has it.
    m.title = head.og_title ? std::move(head.og_title) : std::move(head.title);
    m.author = std::move(head.author);
    std::optional<std::string> when = std::move(head.published_time);
    // Structured data (JSON-LD) in a script, read as JSON text.
    if (!when) when = first_group(R"re("datePublished"\s*:\s*"([^"]+)")re", html);
    // A date without a time of day gives no publication time.
    if (when)
        if (auto t = parse_lenient_datetime(*when); t && t->has_time) m.published = t->time;
    return m;
}

std::string site_base_url(const std::string& url, std::string_view default_host) {
    const std::optional<Url> u = Url::parse(url);
    if (!u) return stored_url(url);
    return u->scheme + "://" + (u->host.empty() ? std::string(default_host) : u->host) + "/";
}

// "/r/q.pdf" gives "q.pdf", while "/r/" gives an empty string rather than nothing.
std::optional<std::string> last_path_segment(const std::string& url) {
    const std::optional<Url> u = Url::parse(url);
    if (!u || u->path.empty() || u->path.front() != '/') return std::nullopt;
    return u->path.substr(u->path.rfind('/') + 1);
}

std::string default_pdf_title() { return "PDF Report"; }

// Allows 120 s for the whole request, 30 s to connect, and a body of at most 100 MiB.
HttpClientOptions pdf_client_options() {
    HttpClientOptions o;
    o.user_agent = "OrvIK-CTI/v" + short_version();
    o.timeout = std::chrono::seconds(120);
    o.connect_timeout = std::chrono::seconds(30);
    o.max_body_bytes = 100u * 1024 * 1024;
    return o;
}

void ingest_single_feed(const HttpClient& client, const std::string& feed_url,
                        const std::string& database_path) {
    const SourceMetaMap no_meta;
    // One timestamp shared by every entry of this run.
    const Timestamp run_start = process_clock().now();
    StoreFailures failures;
    ParsedFeed feed;
    try {
        feed = parse_feed_response(client.get_checked(feed_url), feed_url);
    } catch (const Error& e) {
        failures.source_not_read(unread_feed_cause(feed_url, e));
        failures.report(1, console::kFeedsNoun);  // throws: the one feed could not be read
        // If report returns after all, this rethrow still ends the command with the original
        // error.
        throw;
    }

    store::Connection conn = store::open_connection(database_path);
    try {
        store::apply_schema(conn);
    } catch (const Error&) {
        // The command's preparation has applied the schema to this database
        // already; a database that fails here fails every store below, and
        // each is counted.
    }
    // A feed without a title is named by its URL, which may carry a password.
    const std::string source_name = feed.title ? *feed.title : stored_url(feed_url);

    // The loop runs by index so the entries after a stopping failure can be counted.
    for (std::size_t i = 0; i < feed.entries.size(); ++i) {
        const FeedEntry& entry = feed.entries[i];
        const std::optional<std::string> link = entry_link(entry);
        if (!link) {
            err_line("[!] entry without link in " + shown_url(feed_url));
            continue;
        }
        if (link->find('|') != std::string::npos) {
            err_line("[!] bad url candidate (has '|'): " + shown_url(*link) +
                     "  feed=" + shown_url(feed_url));
            continue;
        }
        charset::PageText page;
        try {
            std::optional<std::string> failure;
            // With no text, body_text sets failure, and the entry is counted and skipped. On an
            // HttpError, page stays empty, so the empty-text check below skips the entry.
            std::optional<charset::PageText> t = body_text(client.get_checked(*link), *link, &failure);
            if (!t) {
                failures.page_not_fetched(*failure);
                continue;
            }
            page = std::move(*t);
            failures.page_fetched();
        } catch (const HttpError& e) {
            const char* what = e.kind() == HttpErrorKind::Status ? "[!] bad status: "
                               : e.kind() == HttpErrorKind::Body ? "[!] read body failed: "
                                                                 : "[!] fetch failed: ";
            err_line(what + shown_url(*link) + " -> " + e.message());
            // Counted as the feed runs count a page: by its status, else by the error.
            failures.page_not_fetched(cause_with_url(*link, e.kind() == HttpErrorKind::Status
                                                                ? "HTTP " + status_with_reason(e.status())
                                                                : e.message()));
        }
        if (page.text.empty()) {
            err_line("[!] empty html, skipping: " + shown_url(*link));
            continue;
        }
        const html::Document doc = html::Document::parse(page.text);
        const std::string text = html::extract_article_text(doc);
        if (text::is_blank(text)) {
            err_line("[!] no extractable content, skipping: " + shown_url(*link));
            continue;
        }
        try {
            // A failure that does not stop the feed falls through to the lookup below, which still
            // runs for this link.
            upsert_article(conn, source_name, feed_url, entry, no_meta, run_start, text);
        } catch (const Error& e) {
            err_line("[!] upsert failed: " + e.message());
            failures.item_not_stored(e);
            if (failures.stopped()) {
                std::uint64_t left = 0;
                // Only entries with a link are counted as not attempted.
                for (std::size_t j = i + 1; j < feed.entries.size(); ++j)
                    if (entry_link(feed.entries[j])) ++left;
                failures.items_not_attempted(left);
                break;
            }
        }
        // What fails for one entry is reported and the feed goes on.
        std::int64_t id = 0;
        try {
            // Looks the item up by stored_url, the same form of the URL that the upsert stores it
            // under.
            id = store::find_item_by_url(conn, stored_url(*link));
        } catch (const Error& e) {
            err_line("[!] item not found: " + shown_url(*link) + " -> " + e.message());
            continue;
        }
        try {
            // Rules are read from page_rule_text of the fetched page and its parsed document; a
            // failure here is only printed.
            const std::uint64_t n = intel::extract_rules_from_item(conn, id, page_rule_text(page, doc));
            if (n > 0)
                out_line("[ingest:url] extracted " + std::to_string(n) +
                         " detection artifacts for item_id=" + std::to_string(id));
        } catch (const Error& e) {
            err_line("[rules] extraction failed item_id=" + std::to_string(id) + ": " + e.message());
        }
    }
    // The success line is printed only when the database did not stop the feed. report then raises
    // any store failures that were counted.
    if (!failures.stopped()) out_line("[+] Ingested: " + printed_source_name(source_name));
    failures.report();
}

void ingest_single_url(const HttpClient& client, const std::string& url,
                       const std::optional<std::string>& source, const std::string& database_path) {
    const Timestamp run_start = process_clock().now();
    HttpHeaders accept;
    accept.emplace_back("Accept", kPageAccept);
    const HttpResponse r = client.get_checked(url, accept);
    // Gives nothing for a binary body, which ends the command.
    const std::optional<charset::PageText> text_page = charset::page_text_if_text(r);
    if (!text_page) throw Error("not a text page (binary body): " + shown_url(url));
    const std::string& page = text_page->text;
    const html::Document doc = html::Document::parse(page);
    const PageMetadata meta = page_metadata(page, doc);
    std::string text = html::extract_article_text(doc);
    const std::optional<Url> parsed = Url::parse(url);
    if (parsed && is_vendor_domain(*parsed))
        text = article_text_vendor(std::move(text), client, *parsed, page);

    store::Connection conn = open_with_schema(database_path);
    // Uses the given source, else the URL's host, else "Manual".
    const std::string src = source ? *source : url_host(parsed).value_or("Manual");
    const std::string source_url = site_base_url(url, "Manual");
    // The page is fetched with the URL's credentials and stored without them.
    const std::string item_url = stored_url(url);
    store::upsert_item(conn, src, source_url, item_url, meta.title, meta.author, meta.published, run_start,
                       text);
    const std::int64_t id = store::find_item_by_url(conn, item_url);
    // Rules run over page_rule_text, not over the extracted article text that was stored.
    const std::uint64_t n = intel::extract_rules_from_item(conn, id, page_rule_text(*text_page, doc));
    if (n > 0)
        out_line("[ingest:url] extracted " + std::to_string(n) +
                 " detection artifacts for item_id=" + std::to_string(id));
    // An item stored before keeps its source: show the one it has.
    // The title is the page's own text: it keeps to this line.
    out_line("[ingest:url] source='" + printed_source_name(store::item_source(conn, id)) +
             "' url=" + shown_url(item_url) + " title='" +
             (meta.title ? text::printable_peer_text(*meta.title) : "<none>") + "'");
}

void ingest_pdf_url(const std::string& url, const std::optional<std::string>& source,
                    const std::string& database_path, const PdfBounds& bounds) {
    // This client is built here from pdf_client_options, whatever clients the program uses
    // elsewhere.
    const HttpClient client(pdf_client_options());
    const Timestamp run_start = process_clock().now();
    const HttpResponse r = client.get_checked(url);
    // Throws when the reader fails. A bound that is reached returns the partial text with
    // stopped_at set.
    const PdfText pdf = pdf_to_text(r.body, bounds);
    if (pdf.stopped_at)
        err_line(std::string(console::kWarningPrefix) + "PDF text extraction stopped at its bound of " +
                 *pdf.stopped_at +
                 (text::is_blank(pdf.text) ? "; no text was read before the bound"
                                           : "; the text read so far is stored"));
    const std::string& text = pdf.text;

    store::Connection conn = open_with_schema(database_path);
    const std::optional<Url> parsed = Url::parse(url);
    const std::string src = source ? *source : url_host(parsed).value_or("PDF");
    const std::string source_url = site_base_url(url, "PDF");
    // The file name as printed URLs show it: the listings print the title,
    // so a session in a path parameter ("a.pdf;jsessionid=...") stays out.
    const std::string title = last_path_segment(shown_url(url)).value_or(default_pdf_title());
    const std::string item_url = stored_url(url);
    store::upsert_item(conn, src, source_url, item_url, title, std::nullopt, std::nullopt, run_start, text);
    const std::int64_t id = store::find_item_by_url(conn, item_url);
    // Rules are extracted straight from the PDF text, even when it is blank or partial.
    const std::uint64_t n = intel::extract_rules_from_item(conn, id, text);
    // A scanned report, say: stored all the same, but the analyst should know.
    // A document stopped at a bound was not read whole: its warning says so.
    if (!pdf.stopped_at && text::is_blank(text))
        err_line("[!] the PDF had no extractable text: " + shown_url(item_url));
    out_line("[ingest:pdf] item_id=" + std::to_string(id) + " extracted_artifacts=" + std::to_string(n) +
             " url=" + shown_url(item_url));
}

}  // namespace orvik::ingest
