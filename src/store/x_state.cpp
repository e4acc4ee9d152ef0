/*
 * Keeps the X ingestion's account ids and checkpoints as keyed rows. Reads go through one_text on
 * cached prepared statements and return only the first column of the first row. Writes upsert on
 * the key, so each username or label holds one value.
 */
#include "store/x_state.h"

namespace orvik::store {

namespace {

const std::string kUserIdSql = "SELECT user_id FROM twitter_users WHERE username=?1";
// The upsert replaces the stored user_id when the username already exists.
const std::string kSaveUserSql =
    "INSERT INTO twitter_users(username, user_id) VALUES (?1,?2)\n"
    "ON CONFLICT(username) DO UPDATE SET user_id=excluded.user_id";
// A NULL since_id is filtered out here, so it reads as no row and therefore nullopt.
const std::string kCheckpointSql =
    "SELECT since_id FROM twitter_checkpoints WHERE label=?1 AND since_id IS NOT NULL";
const std::string kSaveCheckpointSql =
    "INSERT INTO twitter_checkpoints(label, since_id) VALUES (?1,?2)\n"
    "ON CONFLICT(label) DO UPDATE SET since_id=excluded.since_id";

std::optional<std::string> one_text(Connection& conn, const std::string& sql, const std::string& key) {
    Statement& st = conn.prepare_cached(sql);
    StatementScope scope{st};
    st.bind_all({key});
    // No row gives nullopt; otherwise only column 0 of the first row is returned.
    if (!st.step()) return std::nullopt;
    return st.row().text(0);
}

}  // namespace

std::optional<std::string> twitter_user_id(Connection& conn, const std::string& username) {
    return one_text(conn, kUserIdSql, username);
}

void save_twitter_user(Connection& conn, const std::string& username, const std::string& user_id) {
    conn.execute(kSaveUserSql, {username, user_id});
}

std::optional<std::string> twitter_checkpoint(Connection& conn, const std::string& label) {
    return one_text(conn, kCheckpointSql, label);
}

void save_twitter_checkpoint(Connection& conn, const std::string& label, const std::string& since_id) {
    conn.execute(kSaveCheckpointSql, {label, since_id});
}

}  // namespace orvik::store
