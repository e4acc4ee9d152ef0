#pragma once
// The `twitter_users` and `twitter_checkpoints` tables: what the X ingestion
// keeps between runs.
#include <optional>
#include <string>

#include "store/db.h"

namespace orvik::store {

// The cached numeric id of an account name.
std::optional<std::string> twitter_user_id(Connection& conn, const std::string& username);
void save_twitter_user(Connection& conn, const std::string& username, const std::string& user_id);
// The newest post id already ingested for a label (NULL reads as none).
std::optional<std::string> twitter_checkpoint(Connection& conn, const std::string& label);
void save_twitter_checkpoint(Connection& conn, const std::string& label, const std::string& since_id);

}  // namespace orvik::store
