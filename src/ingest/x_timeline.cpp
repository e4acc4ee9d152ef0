/*
 * Fetches one X account's recent posts into the store, with the user id and a since_id checkpoint
 * kept there per account. ingest_twitter_users opens the database and takes the cached id, or
 * resolves it with resolve_user_id and saves it. It then builds the timeline URL from
 * x_timeline_params and the saved checkpoint, fetches through fetch_timeline's retry loop, parses
 * the JSON and hands the posts to store_x_posts. The checkpoint moves to meta.newest_id only when
 * every post was stored. Failures before storing are printed and counted against the account's
 * label rather than thrown.
 */
#include "ingest/x_timeline.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

#include "base/clock.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "config/site_settings.h"
#include "ingest/x_search.h"

namespace orvik::ingest {

namespace {

// The cap on any single rate-limit wait: 15 minutes.
constexpr std::chrono::seconds kMaxWait{900};

std::string body_text(const HttpResponse& res) { return text::repair_utf8(res.body); }
// The body as an error line quotes it: the service's text keeps to that line.
std::string quoted_body(const HttpResponse& res) { return text::printable_peer_text(res.body); }

// "Twitter HTTP {status}: {body}", without the colon when the body is empty.
Error twitter_http_error(const HttpResponse& res) {
    const std::string line = "Twitter HTTP " + status_text(res.status);
    const std::string body = quoted_body(res);
    return Error(body.empty() ? line : line + ": " + body);
}

// The timeline response, or an Error with the message the task prints.
HttpResponse fetch_timeline(const HttpClient& client, const std::string& url, const HttpHeaders& headers) {
    // Counts 429 answers only. `attempt` rises on both transport errors and 429s, so it drives
    // both back-offs.
    unsigned rate_limited = 0;
    for (unsigned attempt = 1;; ++attempt) {
        HttpResponse res;
        try {
            res = client.get(url, headers);
        } catch (const Error& e) {
            // Transport errors get retried with waits of 2, 4, 8 and 16 s (1 << attempt). Because
            // `attempt` also counts 429 rounds, earlier rate limits leave fewer of these retries.
            if (attempt <= 4) {
                const std::chrono::seconds wait{1u << attempt};
                err_line(std::string("[twitter] error: ") + e.what() + " — retry " +
                         std::to_string(wait.count()) + "s");
                process_clock().sleep_for(wait);
                continue;
            }
            throw Error(e.what());
        }
        if (res.ok()) return res;
        if (res.status == 429) {
            // The sixth 429 gives up with the status and body, since kMaxRateLimitWaits is 5.
            if (++rate_limited > kMaxRateLimitWaits) throw twitter_http_error(res);
            bool from_reset = false;
            // from_reset only picks the wording of the log line: "sleeping" for a reset time,
            // "backoff" for the exponential wait.
            const std::chrono::seconds wait = x_rate_limit_wait(res.header("x-rate-limit-reset"),
                                                                process_clock().now(), attempt, from_reset);
            err_line(std::string("[twitter] 429 — ") + (from_reset ? "sleeping " : "backoff ") +
                     std::to_string(wait.count()) + "s");
            process_clock().sleep_for(wait);
            continue;
        }
        // 401 and 403 are not retried; their messages add a hint before the quoted body.
        if (res.status == 401)
            throw Error("Twitter 401 Unauthorized – token/app lacks access. " + quoted_body(res));
        if (res.status == 403)
            throw Error("Twitter 403 Forbidden – plan/permissions block endpoint. " + quoted_body(res));
        // Any other non-OK status, 5xx included, fails at once without a retry.
        throw twitter_http_error(res);
    }
}

// The user's id from the API, or nothing after printing why; `why` then
// holds the reason as the count of unread accounts names it.
std::optional<std::string> resolve_user_id(const HttpClient& client, const std::string& user,
                                           const HttpHeaders& headers, std::string& why) {
    // The username is percent-encoded as a single path segment.
    const std::string url = site_settings().x_api_base + "/2/users/by/username/" + percent_encode(user);
    HttpResponse res;
    try {
        // A single attempt with no retries. Each failure is printed, stored in `why` and returned
        // as nothing, never thrown.
        res = client.get(url, headers);
    } catch (const Error& e) {
        why = e.what();
        err_line("[twitter] " + user + ": " + why);
        return std::nullopt;
    }
    if (!res.ok()) {
        why = "resolve id failed " + status_text(res.status) + " " + quoted_body(res);
        err_line("[twitter] " + user + ": " + why);
        return std::nullopt;
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body_text(res));
    } catch (const nlohmann::json::exception& e) {
        why = std::string("json: ") + e.what();
        err_line("[twitter] " + user + " " + why);
        return std::nullopt;
    }
    // The id must be a JSON string at data.id. A numeric id or a missing field ends in "no id in
    // response".
    const nlohmann::json* id = nullptr;
    if (doc.is_object()) {
        const auto data = doc.find("data");
        if (data != doc.end() && data->is_object()) {
            const auto it = data->find("id");
            if (it != data->end() && it->is_string()) id = &*it;
        }
    }
    if (!id) {
        why = "no id in response";
        err_line("[twitter] " + user + ": " + why);
        return std::nullopt;
    }
    std::string value = id->get<std::string>();
    // Only all-digit ids are kept, because the id is appended to the timeline path without
    // encoding.
    if (!all_decimal_digits(value)) {
        why = "user skipped, its id is not all digits: \"" + text::printable_peer_text(value) + "\"";
        err_line("[!] Twitter @" + user + ": " + why);
        return std::nullopt;
    }
    return value;
}

}  // namespace

// For example, max_results 3, both exclusions and checkpoint "42" give max_results=5,
// tweet.fields, exclude=retweets,replies and since_id=42. A checkpoint with a non-digit is left
// out, so the newest posts are read instead.
std::vector<std::pair<std::string, std::string>> x_timeline_params(
    std::uint8_t max_results, bool exclude_retweets, bool exclude_replies,
    const std::optional<std::string>& checkpoint) {
    std::vector<std::pair<std::string, std::string>> p;
    p.emplace_back("max_results", std::to_string(std::clamp<unsigned>(max_results, 5, 100)));
    p.emplace_back("tweet.fields", "created_at,author_id,lang");
    std::string exclude;
    if (exclude_retweets) exclude = "retweets";
    if (exclude_replies) exclude += exclude.empty() ? "replies" : ",replies";
    if (!exclude.empty()) p.emplace_back("exclude", exclude);
    if (checkpoint && all_decimal_digits(*checkpoint)) p.emplace_back("since_id", *checkpoint);
    return p;
}

std::chrono::seconds x_rate_limit_wait(const std::optional<std::string>& reset_header, Timestamp now,
                                       unsigned attempt, bool& from_reset) {
    std::optional<std::uint64_t> reset;
    if (reset_header) {
        std::string_view v = *reset_header;
        if (!v.empty() && v.front() == '+') v.remove_prefix(1);
        // A leading '+' is allowed, and any other non-digit falls back to the back-off. Digits
        // saturate at 2^64-1, which then meets the 900 s cap.
        if (all_decimal_digits(v)) {
            std::uint64_t n = 0;
            for (char c : v) {
                const unsigned d = unsigned(c - '0');
                n = n > (std::numeric_limits<std::uint64_t>::max() - d) / 10
                        ? std::numeric_limits<std::uint64_t>::max()
                        : n * 10 + d;
            }
            reset = n;
        }
    }
    if (reset) {
        from_reset = true;
        const std::int64_t now_s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
        // A clock before the epoch counts as 0, so the subtraction below cannot wrap.
        if (now_s < 0 || *reset > static_cast<std::uint64_t>(now_s)) {
            const std::uint64_t ahead = *reset - static_cast<std::uint64_t>(std::max<std::int64_t>(now_s, 0));
            // For example, reset 1000 at now 990 gives 12 s (10 ahead plus 2). A reset 898 s or
            // more ahead gives 900, and a reset at or before now gives 5.
            if (ahead >= static_cast<std::uint64_t>(kMaxWait.count()) - 2) return kMaxWait;
            return std::chrono::seconds(static_cast<std::int64_t>(ahead) + 2);
        }
        return std::chrono::seconds(5);
    }
    from_reset = false;
    // Without a usable header, attempt 3 waits 8 s, and attempts from 6 on wait 64 s.
    const unsigned shift = std::min(attempt, 6u);
    return std::chrono::seconds(1u << shift);
}

void ingest_twitter_users(const std::string& database_path, const std::string& username,
                          const std::string& bearer, const SharedHttpClient& client, std::uint8_t max_results,
                          bool exclude_retweets, bool exclude_replies, StoreFailures* failures) {
    store::Connection conn;
    try {
        conn = store::open_connection(database_path);
    } catch (const Error& e) {
        err_line(std::string("[twitter] db open err: ") + e.what());
        if (failures) failures->item_not_stored(e);
        return;
    }
    try {
        store::apply_schema(conn);
    } catch (const Error&) {
        // Without the tables every post below fails to be stored, and is counted.
    }
    const HttpHeaders headers{{"Authorization", "Bearer " + bearer}};
    const std::string label = "twitter:@" + username;
    // The account could not be read: counted under its label.
    const auto not_read = [&](const std::string& why) {
        if (failures) failures->source_not_read(label + ": " + why);
    };

    std::optional<std::string> user_id;
    try {
        user_id = twitter_user_id(conn, username);
    } catch (const Error&) {
        // No stored id: it is looked up below.
    }
    // A cached id with a non-digit is dropped and resolved again, since it goes into the URL path
    // as is.
    if (user_id && !all_decimal_digits(*user_id)) user_id.reset();  // look it up again
    if (!user_id) {
        std::string why;
        user_id = resolve_user_id(*client, username, headers, why);
        if (!user_id) {
            not_read(why);
            return;
        }
        try {
            save_twitter_user(conn, username, *user_id);
        } catch (const Error&) {
            // Not kept: the next run looks the id up again.
        }
    }

    std::optional<std::string> checkpoint;
    try {
        checkpoint = twitter_checkpoint(conn, label);
    } catch (const Error&) {
        // No checkpoint: the newest posts are read, and those stored already are skipped.
    }
    // user_id holds a value here, because every path above either fills it or returns.
    std::string url = site_settings().x_api_base + "/2/users/" + *user_id + "/tweets";
    char sep = '?';
    // Each pair is form-encoded and joined with '?' and then '&', in the order x_timeline_params
    // returns.
    for (const auto& [k, v] : x_timeline_params(max_results, exclude_retweets, exclude_replies, checkpoint)) {
        url += sep + form_encode(k) + "=" + form_encode(v);
        sep = '&';
    }

    HttpResponse res;
    try {
        res = fetch_timeline(*client, url, headers);
    } catch (const Error& e) {
        err_line("[twitter] " + username + ": " + e.what());
        not_read(e.what());
        return;
    }
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body_text(res));
    } catch (const nlohmann::json::exception& e) {
        err_line("[twitter] " + username + " json: " + e.what());
        not_read(std::string("json: ") + e.what());
        return;
    }
    std::vector<XPost> posts;
    std::optional<std::string> newest;
    if (doc.is_object()) {
        const auto data = doc.find("data");
        // An object without "data" leaves posts empty, so nothing is stored, though newest_id may
        // still be read.
        if (data != doc.end()) posts = x_posts_from_json(*data);
        const auto meta = doc.find("meta");
        if (meta != doc.end() && meta->is_object()) {
            const auto it = meta->find("newest_id");
            if (it != meta->end() && it->is_string()) newest = it->get<std::string>();
        }
    }
    const Timestamp stored_at = process_clock().now();
    // The clock handed to store_x_posts returns this one instant for every post of the batch.
    const StoreTally tally = store_x_posts(
        conn, label, posts, [stored_at] { return stored_at; }, failures);
    if (newest) {
        // The checkpoint advances only when nothing failed. Otherwise since_id stays where it was,
        // so the failed posts are fetched again next run.
        if (tally.failed == 0) {
            try {
                save_twitter_checkpoint(conn, label, *newest);
            } catch (const Error&) {
                // The old checkpoint stays: the next run reads these posts again and skips them.
            }
        } else {
            err_line("[!] Twitter @" + username + ": " + std::to_string(tally.failed) +
                     " tweets could not be stored; checkpoint kept");
        }
    } else if (tally.failed > 0) {
        err_line("[!] Twitter @" + username + ": " + std::to_string(tally.failed) +
                 " tweets could not be stored");
    }
    // tally.entries is printed even when some posts failed; the warnings above go to the error
    // stream.
    out_line("[+] Twitter @" + username + ": " + std::to_string(tally.entries) + " tweets stored");
}

}  // namespace orvik::ingest
