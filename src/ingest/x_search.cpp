/*
 * Runs an X recent search and stores each returned post as an item with its IOCs.
 * ingest_twitter_search fetches, parses the body without throwing, opens its own connection and
 * applies the schema. It then passes the posts from x_posts_from_json to store_x_posts, which puts
 * each post into exactly one StoreTally bucket: inserted, present, skipped or failed. Failures
 * also go to an optional shared StoreFailures, whose stop flag ends storing in every task that
 * shares it. x_search_jobs builds the label and query pairs for the searches.
 */
#include "ingest/x_search.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

#include "base/clock.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
#include "config/site_settings.h"
#include "ioc/ioc.h"
#include "store/items.h"

namespace orvik::ingest {

namespace {

// Non-string values, numbers included, are not converted and give nothing.
std::optional<std::string> string_member(const nlohmann::json& obj, const char* key) {
    if (!obj.is_object()) return std::nullopt;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::string first_line(const std::string& text) {
    // With no newline, find returns npos and the whole text is kept; a CR from a CRLF ending is
    // dropped.
    std::string line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// The service leaves `data` out when a search matched nothing and says so
// with a result count of 0.
bool nothing_matched(const nlohmann::json& doc) {
    if (!doc.is_object()) return false;
    const auto meta = doc.find("meta");
    if (meta == doc.end() || !meta->is_object()) return false;
    const auto count = meta->find("result_count");
    // Only an integer 0 counts; a string "0" or a float 0.0 does not.
    return count != meta->end() && count->is_number_integer() && count->get<std::int64_t>() == 0;
}

}  // namespace

std::vector<XPost> x_posts_from_json(const nlohmann::json& data_array) {
    std::vector<XPost> out;
    if (!data_array.is_array()) return out;
    out.reserve(data_array.size());
    for (const nlohmann::json& entry : data_array) {
        XPost p;
        p.id = string_member(entry, "id");
        p.text = string_member(entry, "text");
        p.created_at = string_member(entry, "created_at");
        p.author_id = string_member(entry, "author_id");
        out.push_back(std::move(p));
    }
    return out;
}

bool all_decimal_digits(std::string_view s) {
    // The empty string gives false, so an empty id is skipped.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string x_post_url(const std::string& id) { return site_settings().x_web_root + "/i/web/status/" + id; }

StoreTally store_x_posts(store::Connection& conn, const std::string& label, const std::vector<XPost>& posts,
                         const std::function<Timestamp()>& storing_time, StoreFailures* failures) {
    StoreTally tally;
    tally.entries = posts.size();
    const std::string& web_root = site_settings().x_web_root;
    for (const XPost& post : posts) {
        // Once the database has failed, every remaining post is counted as failed and not
        // attempted, not as skipped.
        if (failures && failures->stopped()) {
            ++tally.failed;
            failures->items_not_attempted(1);
            continue;
        }
        if (!post.id || !post.text || post.text->empty()) {
            ++tally.skipped;
            continue;
        }
        // The id becomes part of the item URL, so only pure digits are accepted; the shown id is
        // passed through printable_peer_text.
        if (!all_decimal_digits(*post.id)) {
            err_line("[!] Twitter " + label + ": post skipped, its id is not all digits: \"" +
                     text::printable_peer_text(*post.id) + "\"");
            ++tally.skipped;
            continue;
        }
        const std::string item_url = x_post_url(*post.id);
        // The lookup runs outside any transaction, and a post already stored is counted present.
        if (store::lookup_item_id(conn, item_url)) {
            ++tally.present;
            continue;
        }
        // The storing time is taken once per post, used both for the row and for its IOCs.
        const std::string seen = format_rfc3339(storing_time());
        try {
            store::WriteGate gate;
            store::Transaction tx(conn);
            const std::int64_t id = store::insert_post(
                conn, {label, web_root, item_url, first_line(*post.text), post.author_id.value_or(""),
                       post.created_at.value_or(""), seen, std::string(), std::string("Medium")});
            ioc::extract_article_iocs(conn, id, *post.text, seen);
            tx.commit();
            ++tally.inserted;
        } catch (const Error& e) {
            ++tally.failed;  // rolled back; fetched again next time
            if (failures) failures->item_not_stored(e);
        }
    }
    return tally;
}

void ingest_twitter_search(const SharedHttpClient& client, const std::string& bearer,
                           const std::string& database_path, const std::string& label,
                           const std::string& query, std::uint8_t max_results, StoreFailures* failures) {
    // The service refuses a recent search asking for fewer than 10 or more than
    // 100 posts, and the settings key is shared with the timelines (default 5).
    const unsigned count = std::clamp<unsigned>(max_results, 10, 100);
    const std::string url =
        site_settings().x_api_base + "/2/tweets/search/recent?query=" + form_encode(query) +
        "&max_results=" + std::to_string(count) + "&tweet.fields=" + form_encode("created_at,author_id,lang");
    // The search could not be read: its line, and the run's count.
    const auto not_read = [&](const std::string& why) {
        err_line("[!] Twitter " + label + ": " + why);
        if (failures) failures->source_not_read(label + ": " + why);
    };
    HttpResponse res;
    try {
        // A transport failure arrives as Error and counts the search as not read.
        res = client->get(url, {{"Authorization", "Bearer " + bearer}});
    } catch (const Error& e) {
        not_read(e.what());
        return;
    }
    if (!res.ok()) {
        not_read("HTTP " + status_text(res.status));
        return;
    }
    // The third argument turns off exceptions, so invalid JSON yields a discarded value, which
    // becomes an empty object and ends in "no data".
    nlohmann::json doc = nlohmann::json::parse(text::repair_utf8(res.body), nullptr, false);
    if (doc.is_discarded()) doc = nlohmann::json::object();
    const nlohmann::json* data = nullptr;
    if (doc.is_object()) {
        const auto it = doc.find("data");
        if (it != doc.end() && it->is_array()) data = &*it;
    }
    if (!data) {
        if (nothing_matched(doc))
            out_line("[+] Twitter " + label + ": 0 tweets stored");
        else
            not_read("no data");
        return;
    }
    store::Connection conn;
    try {
        conn = store::open_connection(database_path);
    } catch (const Error& e) {
        err_line("[!] Twitter " + label + ": db open err: " + e.what());
        // An open failure counts every post of the data array as not stored; the search itself was
        // read.
        if (failures) failures->item_not_stored(e, data->size());
        return;
    }
    try {
        store::apply_schema(conn);
    } catch (const Error&) {
        // Without the tables every post below fails to be stored, and is counted.
    }
    const StoreTally tally = store_x_posts(
        conn, label, x_posts_from_json(*data), [] { return process_clock().now(); }, failures);
    if (tally.failed > 0)
        err_line("[!] Twitter " + label + ": " + std::to_string(tally.failed) +
                 " tweets could not be stored");
    out_line("[+] Twitter " + label + ": " + std::to_string(tally.entries) + " tweets stored");
}

std::vector<XSearchJob> x_search_jobs(const std::vector<std::string>& hashtags,
                                      const std::vector<std::string>& accounts, const std::string& lang) {
    std::vector<XSearchJob> jobs;
    // For example, hashtag "abc" with lang "en" gives label "twitter:#abc" and query "#abc
    // lang:en"; accounts get "twitter:@" and "from:".
    for (const std::string& t : hashtags) jobs.push_back({"twitter:#" + t, "#" + t + " lang:" + lang});
    for (const std::string& a : accounts) jobs.push_back({"twitter:@" + a, "from:" + a + " lang:" + lang});
    return jobs;
}

}  // namespace orvik::ingest
