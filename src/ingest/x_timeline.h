#pragma once
// X (Twitter) user timelines: user ids resolved once and cached, a checkpoint
// of the newest post id per user, rate-limit waits and retries.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "ingest/store_failures.h"
#include "net/http.h"
#include "store/db.h"
#include "store/x_state.h"

namespace orvik::ingest {

// The cached account ids and checkpoints (store/x_state.h): nothing when
// there is no row; SQL errors throw.
using store::save_twitter_checkpoint;
using store::save_twitter_user;
using store::twitter_checkpoint;
using store::twitter_user_id;

// The timeline query parameters in request order.
std::vector<std::pair<std::string, std::string>> x_timeline_params(
    std::uint8_t max_results, bool exclude_retweets, bool exclude_replies,
    const std::optional<std::string>& checkpoint);

// The wait after a 429 answer on attempt `attempt` (from 1): from the
// "x-rate-limit-reset" value when it is a usable epoch-seconds text, else
// the back-off; never more than 900 s. `from_reset` tells which rule applied.
std::chrono::seconds x_rate_limit_wait(const std::optional<std::string>& reset_header, Timestamp now,
                                       unsigned attempt, bool& from_reset);

// Consecutive 429 answers waited out before the fetch gives up.
inline constexpr unsigned kMaxRateLimitWaits = 5;

// One user's task: resolve, fetch, store, move the checkpoint; reports on
// its own streams; what could not be stored is counted in `failures`, and
// so is the account when it could not be read (its id could not be
// resolved, or its timeline could not be fetched or is not JSON).
void ingest_twitter_users(const std::string& database_path, const std::string& username,
                          const std::string& bearer, const SharedHttpClient& client, std::uint8_t max_results,
                          bool exclude_retweets, bool exclude_replies, StoreFailures* failures = nullptr);

}  // namespace orvik::ingest
