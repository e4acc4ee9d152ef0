// The arms of the feed-list, single-source and auto-export commands.
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "base/version.h"
#include "commands/dispatch.h"
#include "commands/items.h"
#include "commands/prepare.h"
#include "config/files.h"
#include "config/site_settings.h"
#include "ingest/feed_run.h"
#include "ingest/guarded_fetch.h"
#include "ingest/single.h"
#include "net/http.h"

namespace orvik::commands {

namespace {

// The client of `ingest` and `auto-export`.
SharedHttpClient own_client(std::uint64_t timeout_seconds) {
    HttpClientOptions o;
    o.user_agent = "-OrvikCTI/v" + short_version() + " (+" + site_settings().maker_web_address_long + ")";
    o.timeout = request_timeout(timeout_seconds);
    return std::make_shared<const HttpClient>(o);
}

std::optional<std::string> host_path_key(const std::string& text) {
    const std::optional<Url> u = Url::parse(text);
    if (!u) return std::nullopt;
    return text::ascii_lower(u->host) + u->path;
}

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// "Name: value" split at the first colon, both sides trimmed; a text
// without a colon is skipped. A name that is not an HTTP token, or a value
// holding CR, LF or NUL, is refused.
HttpHeaders webhook_headers(const std::vector<std::string>& texts) {
    HttpHeaders out{{"Content-Type", "application/json"}};
    for (const std::string& t : texts) {
        const std::size_t colon = t.find(':');
        if (colon == std::string::npos) continue;
        std::string name(text::trim(std::string_view(t).substr(0, colon)));
        std::string value(text::trim(std::string_view(t).substr(colon + 1)));
        bool good_name = !name.empty();
        for (char c : name) good_name = good_name && is_token_char(static_cast<unsigned char>(c));
        if (!good_name) throw Error("invalid webhook header name: '" + text::repair_utf8(name) + "'");
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
            throw Error("invalid webhook header value for " + name + ": CR, LF and NUL are not allowed");
        out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// A webhook URL the push could be sent to: http or https, with a host.
void check_webhook_url(const std::string& url) {
    const std::optional<Url> u = Url::parse(url);
    if (!u || !u->is_http() || u->host_kind == HostKind::None || u->host.empty())
        throw Error("invalid webhook URL: " + text::repair_utf8(shown_capability_url(url)) +
                    " (an http or https URL with a host is needed)");
}

// The push, whose failures show the webhook URL as the other webhook
// lines do: its path or query may be the service's credential.
HttpResponse post_to_webhook(const HttpClient& client, const std::string& url, std::string body,
                             const HttpHeaders& headers) {
    try {
        return client.post(url, std::move(body), headers);
    } catch (const HttpError& e) {
        HttpError shown(e.kind(), with_capability_urls_shown(e.message(), url), e.status());
        shown.set_timeout(e.is_timeout());
        throw shown;
    }
}

}  // namespace

void run_ingest(RunContext& ctx, const cli::Ingest& args) {
    const SharedHttpClient client = own_client(args.timeout);
    // Only the feeds kept outlive the two passes: a list of tens of
    // thousands of feeds is not held several times over during the run.
    std::vector<std::string> kept, exact_dupes, path_dupes;
    {
        const config::Feeds feeds = config::read_feeds_file(args.feeds);
        std::vector<std::string_view> exact_kept;
        std::unordered_set<std::string_view> seen;
        for (const std::string& u : feeds.feeds) {
            if (seen.insert(u).second)
                exact_kept.push_back(u);
            else
                exact_dupes.push_back(u);
        }
        std::unordered_set<std::string> keys;
        for (const std::string_view u : exact_kept) {
            const std::optional<std::string> key = host_path_key(std::string(u));
            if (!key || keys.insert(*key).second)
                kept.emplace_back(u);
            else
                path_dupes.emplace_back(u);
        }
    }
    err_line("[feeds] loaded: " + std::to_string(kept.size()) +
             " unique | dropped exact dupes: " + std::to_string(exact_dupes.size()) +
             " | dropped host/path dupes: " + std::to_string(path_dupes.size()));
    if (!exact_dupes.empty()) {
        err_line("[feeds] exact duplicates removed:");
        for (const auto& u : exact_dupes) err_line("  - " + shown_url(u));
    }
    if (!path_dupes.empty()) {
        err_line("[feeds] host/path duplicates removed:");
        for (const auto& u : path_dupes) err_line("  - " + shown_url(u));
    }
    const config::SourceMetaMap meta = config::read_sources_or_empty(args.sources);
    ingest::run_feed_tasks(ctx.cli.db, kept, args.concurrency, client, meta);
}

void run_ingest_yesterday_only(RunContext& ctx, const cli::IngestYesterdayOnly&) {
    ingest::run_feed_window(ctx.database_path, ctx.feed_urls, ctx.cli.concurrency, ctx.http_client_shared,
                            ctx.source_meta);
}

void run_ingest_single_feed(RunContext& ctx, const cli::IngestSingleFeed& args) {
    ingest::ingest_single_feed(*ctx.http_client_shared, args.url, ctx.cli.db);
}

void run_ingest_single(RunContext& ctx, const cli::IngestSingle& args) {
    ingest::ingest_single_url(*ctx.http_client_shared, args.url, args.source, ctx.cli.db);
}

void run_ingest_pdf_url(RunContext& ctx, const cli::IngestPdfUrl& args) {
    ingest::ingest_pdf_url(args.url, args.source, ctx.cli.db);
}

void run_auto_export(RunContext& ctx, const cli::AutoExport& args) {
    // Before any feed is fetched: the exports and the push would refuse
    // them at the end.
    check_days_not_negative(args.days);
    const std::string days = std::to_string(args.days);
    const std::string articles = args.out_dir + "/articles_" + days + "d.csv";
    const std::string iocs = args.out_dir + "/iocs_" + days + "d.csv";
    refuse_database_as_output(ctx, "--out-dir", articles);
    refuse_database_as_output(ctx, "--out-dir", iocs);
    if (args.webhook_url) check_webhook_url(*args.webhook_url);
    const HttpHeaders headers = args.webhook_url ? webhook_headers(args.webhook_header) : HttpHeaders{};
    const SharedHttpClient client = own_client(args.timeout);
    const config::Feeds feeds = config::read_feeds_file(args.feeds);
    const config::SourceMetaMap meta = config::read_sources_or_empty(args.sources);
    ingest::run_feed_tasks(ctx.cli.db, feeds.feeds, args.concurrency, client, meta);

    apply_retention(ctx.command_conn);
    constexpr std::int64_t kRowLimit = 100000;
    export_articles_window(ctx.command_conn, articles, kRowLimit, args.include_junk, args.days);
    export_iocs_window(ctx.command_conn, iocs, kRowLimit, args.include_junk, args.days);
    out_line("[+] Wrote " + articles);
    out_line("[+] Wrote " + iocs);
    if (!args.webhook_url) return;

    std::string body = webhook_iocs_json(ctx.command_conn, args.include_junk, args.days, kRowLimit);
    const HttpResponse r = post_to_webhook(*client, *args.webhook_url, std::move(body), headers);
    if (r.ok()) {
        out_line("[+] Webhook push ok -> " + shown_capability_url(*args.webhook_url));
        return;
    }
    // "{status} {body}", without the blank when the body is empty. An error
    // page may quote the path it was asked for, which is the credential of
    // many webhooks; and the body is the service's text, which keeps to the
    // line it is quoted in.
    const std::string line = "webhook POST failed: " + ingest::status_with_reason(r.status);
    const std::string answer =
        text::printable_peer_text(with_capability_url_tail_hidden(r.body, *args.webhook_url));
    throw Error(answer.empty() ? line : line + " " + answer);
}

}  // namespace orvik::commands
