#pragma once
// X (Twitter) recent search, and the steps shared by both X commands that
// turn posts into items with their IOCs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/time.h"
#include "ingest/store_failures.h"
#include "net/http.h"
#include "store/db.h"

namespace orvik::ingest {

// The fields of one post that are stored; a member that is missing or not a
// string is absent.
struct XPost {
    std::optional<std::string> id;
    std::optional<std::string> text;
    std::optional<std::string> created_at;
    std::optional<std::string> author_id;
};

// The posts of a response's "data" array (entries that are not objects give
// posts with every field absent).
std::vector<XPost> x_posts_from_json(const nlohmann::json& data_array);

struct StoreTally {
    std::size_t entries = 0;  // every entry of the list, skipped ones included
    std::size_t inserted = 0;
    std::size_t present = 0;  // already stored under the same item URL
    std::size_t skipped = 0;  // no id, no text, or an id that is not all digits
    std::size_t failed = 0;   // a store error: the post was not written
};

// "<web root>/i/web/status/<id>"
std::string x_post_url(const std::string& id);
// True when `s` is one or more ASCII decimal digits.
bool all_decimal_digits(std::string_view s);

// Stores each post as an items row under `label` (skipping posts already
// stored), then its IOCs, one transaction per post. A post whose id is not
// all digits is skipped with a "[!] Twitter {label}: " line. Store errors are
// counted, not thrown; with `failures` they are counted there too, and a
// failure of the database itself ends the storing (of every task sharing it).
StoreTally store_x_posts(store::Connection& conn, const std::string& label, const std::vector<XPost>& posts,
                         const std::function<Timestamp()>& storing_time, StoreFailures* failures = nullptr);

// One recent-search job: fetch (asking for `max_results` clamped to 10..100,
// the range the service accepts), store, report on its own streams; what
// could not be stored is counted in `failures`, and so is the search when
// it could not be read: a failed request, a status outside 2xx, or an
// answer without a `data` array that does not say nothing matched.
void ingest_twitter_search(const SharedHttpClient& client, const std::string& bearer,
                           const std::string& database_path, const std::string& label,
                           const std::string& query, std::uint8_t max_results,
                           StoreFailures* failures = nullptr);

struct XSearchJob {
    std::string label;
    std::string query;
};
// Hashtag jobs first, then account jobs, each in list order.
std::vector<XSearchJob> x_search_jobs(const std::vector<std::string>& hashtags,
                                      const std::vector<std::string>& accounts, const std::string& lang);

}  // namespace orvik::ingest
