/*
 * Checks how stored rows become display rows and how the app starts up. It covers UTC display of
 * stored times, loading items and IOCs from a real SQLite file, choosing the database path from
 * the environment, seeding API keys, and the first open creating the schema. The Db helper applies
 * the schema to an empty file for each test, so the inserted rows are the only data.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes.h"
#include "store/db.h"
#include "ui/rows.h"
#include "ui/startup.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::testing::TempDir;
using testing::FakeEnvironment;
using testing::FakeWorld;

TEST(DisplayUtc, StoredTimesAsUtcWithZ) {
    // This fixed instant is what both unparsable text and an empty value display as.
    Timestamp now = *parse_rfc3339("2030-06-07T08:09:10+00:00");
    struct Case {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"2025-01-02T03:04:05+02:00", "2025-01-02T01:04:05Z"},
        {"2025-01-02T03:04:05.987Z", "2025-01-02T03:04:05Z"},
        {"2025-03-04 05:06:07", "2025-03-04T05:06:07Z"},  // SQLite text is UTC
        {"2025-03-04", "2025-03-04T00:00:00Z"},
        {"yesterday", "2030-06-07T08:09:10Z"},
        {"", "2030-06-07T08:09:10Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(display_utc(c.stored, now), c.shown) << c.stored;
}

struct Db {
    TempDir dir;
    store::Connection conn;
    // dir is declared before conn, so it is built first and conn, opened on a file inside it, is
    // destroyed first.
    Db() : conn(store::open_connection((dir / "ti.db").string())) { store::apply_schema(conn); }
    void item(const std::string& url, const char* published, const char* first_seen,
              const char* title = "t") {
        // A null pointer stores SQL NULL, which the tests use to reach each fallback.
        conn.execute(
            "INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at, confidence) "
            "VALUES ('src', 'https://src.test/', ?1, ?2, ?3, ?4, NULL)",
            {url, title ? store::SqlValue(std::string(title)) : store::SqlValue(nullptr),
             published ? store::SqlValue(std::string(published)) : store::SqlValue(nullptr),
             first_seen ? store::SqlValue(std::string(first_seen)) : store::SqlValue(nullptr)});
    }
};

TEST(LoadItems, NewestFirstWithLimitAndFallbacks) {
    Db db;
    db.item("https://a.test/old", "2024-01-01T00:00:00+00:00", nullptr);
    db.item("https://a.test/offset", "2025-01-02T03:04:05+02:00", nullptr, nullptr);
    db.item("https://a.test/first-seen", nullptr, "2024-06-01 10:00:00");
    db.item("https://a.test/undated", nullptr, nullptr);
    // With a limit of 3 from 4 rows, the oldest, published 2024-01-01, is left out.
    std::vector<ItemRow> rows = load_items(db.conn, 3);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].url, "https://a.test/undated");  // CURRENT_TIMESTAMP sorts newest
    EXPECT_EQ(rows[1].url, "https://a.test/offset");
    // The +02:00 offset is shifted back two hours, and the NULL title comes back as an empty
    // string.
    EXPECT_EQ(rows[1].pub, "2025-01-02T01:04:05Z");
    EXPECT_EQ(rows[1].title, "");
    EXPECT_EQ(rows[1].confidence, std::nullopt);
    // With no published_at, the row shows its first_seen_at, read as UTC.
    EXPECT_EQ(rows[2].pub, "2024-06-01T10:00:00Z");
    EXPECT_EQ(rows[2].source, "src");
    EXPECT_EQ(load_items(db.conn, 50).size(), 4u);

    // A NULL url ends the load with the error, no partial list.
    db.conn.exec("ALTER TABLE items RENAME TO items_real");
    db.conn.exec(
        "CREATE TABLE items(id INTEGER, title TEXT, item_url TEXT, confidence TEXT, source TEXT, "
        "published_at TEXT, first_seen_at TEXT)");
    db.conn.exec("INSERT INTO items VALUES (1, 't', NULL, NULL, 's', '2025-01-01', NULL)");
    EXPECT_THROW(load_items(db.conn, 50), Error);
}

TEST(LoadRecentIocs, TwentyNewestByIngestionElseFirstSeen) {
    Db db;
    db.item("https://a.test/1", nullptr, nullptr);
    // Seconds are padded to two digits so the text orders like time: 09 before 10.
    for (int i = 0; i < 25; ++i)
        db.conn.execute("INSERT INTO iocs(item_id, type, value, ingested_at) VALUES (1, 'ip', ?1, ?2)",
                        {"10.0.0." + std::to_string(i),
                         "2025-01-01 00:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i)});
    // This row has no ingested_at, only a later first_seen_at, so it can only sort first through
    // that fallback.
    db.conn.execute(
        "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (1, 'md5', 'd41d8cd98f00b204e9800998ecf8427e', "
        "'2025-02-01 00:00:00')");
    std::vector<IocRow> rows = load_recent_iocs(db.conn);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows[0], (IocRow{"d41d8cd98f00b204e9800998ecf8427e", "md5", "2025-02-01T00:00:00Z"}));
    EXPECT_EQ(rows[1], (IocRow{"10.0.0.24", "ip", "2025-01-01T00:00:24Z"}));
    // The newest 20 are the md5 row, then addresses 24 down to 6.
    EXPECT_EQ(rows[19].value, "10.0.0.6");
}

TEST(Startup, DatabasePathRule) {
    struct Case {
        std::optional<std::string> var;
        std::optional<std::string> cwd;
        std::string path;
    } cases[] = {
        {"/data/x.db", "/home/u", "/data/x.db"},
        {"sub/ti.db", "/home/u", "/home/u/sub/ti.db"},                           // made absolute once, here
        {"../data/./other/ti.db", "/home/u/start", "/home/u/data/other/ti.db"},  // and lexically normal
        {"/data//a/../x.db", "/home/u", "/data/x.db"},
        {"sub/ti.db", std::nullopt, "sub/ti.db"},
        // Left for the open to refuse or read as a URI.
        {"", "/home/u", ""},
        {":memory:", "/home/u", ":memory:"},
        {"file:sub/ti.db?mode=rw", "/home/u", "file:sub/ti.db?mode=rw"},
        {std::nullopt, "/home/u", "/home/u/ti.db"},
        {std::nullopt, std::nullopt, "./ti.db"},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        // An absent optional leaves the variable unset or the working directory unknown.
        if (c.var) env.vars["ORVIK_TI_DB"] = *c.var;
        env.cwd = c.cwd;
        EXPECT_EQ(choose_db_path(env), c.path);
    }
}

TEST(Startup, SeedsOnlyNonBlankKeysAndIgnoresStoreFailures) {
    FakeEnvironment env;
    // Blanks around a value are trimmed, and an all-blank value counts as unset, so only the vt
    // key is stored.
    env.vars["VT_API_KEY"] = "  vt-key \n";
    env.vars["URLHAUS_AUTH_KEY"] = " \t ";
    std::vector<std::string> stored;
    seed_key_store(env, {[&](const std::string& k) { stored.push_back("vt:" + k); },
                         [&](const std::string& k) { stored.push_back("uh:" + k); }});
    EXPECT_EQ(stored, std::vector<std::string>{"vt:vt-key"});
    env.vars["URLHAUS_AUTH_KEY"] = "uh";
    // The first store throws, yet the second still receives its key and nothing escapes.
    EXPECT_NO_THROW(seed_key_store(env, {[](const std::string&) { throw Error("read-only"); },
                                         [&](const std::string& k) { stored.push_back("uh:" + k); }}));
    EXPECT_EQ(stored.back(), "uh:uh");
}

TEST(Startup, OpensCreatesAndLoads) {
    TempDir dir;
    FakeWorld world;
    App app = open_app(world.services(), (dir / "ti.db").string());
    EXPECT_TRUE(fs::exists(dir / "ti.db"));
    EXPECT_TRUE(app.item_rows.empty());
    EXPECT_EQ(app.items_limit, 50u);
    EXPECT_EQ(app.stats_days, 14u);
    EXPECT_EQ(app.about.version, "1.1.0");
    // Finding both table names in sqlite_master shows the new file got the schema.
    int tables = 0;
    app.conn->query("SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('items','iocs')", {},
                    [&](const store::Row& r) { tables = static_cast<int>(r.integer(0)); });
    EXPECT_EQ(tables, 2);

    // A directory and an empty path both fail; the message names the path and keeps at least one
    // cause.
    for (std::string bad : {dir.path().string(), std::string("")}) {
        try {
            open_app(world.services(), bad);
            ADD_FAILURE() << "opened " << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "open " + bad);
            EXPECT_FALSE(e.causes().empty());
        }
    }
}

}  // namespace
}  // namespace orvik::ui
