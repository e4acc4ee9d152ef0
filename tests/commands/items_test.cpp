#include "commands/items.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "base/clock.h"
#include "base/time.h"
#include "item_fixture.h"

using namespace orvik;
using namespace orvik::commands;
using namespace orvik::testing;
using store::Row;

namespace {

struct Listing : ItemDb {};

TEST_F(Listing, SeededTableMatchesGolden) {
    seed();
    list_items(conn, 50, false);
    expect_golden(take_out(), "list.txt");
    // Junk rows (is_junk 1 and NULL) come in with include_junk, newest first.
    list_items(conn, 50, true);
    expect_golden(take_out(), "list_junk.txt");
}

TEST_F(Listing, EmptyAndLimits) {
    list_items(conn, 50, false);
    std::string empty = take_out();
    expect_golden(empty, "list_empty.txt");
    seed();
    list_items(conn, 0, false);
    EXPECT_EQ(take_out(), empty);  // limit 0: header only
    list_items(conn, 2, false);
    std::string two = take_out();
    EXPECT_NE(two.find("│ 2    ┆"), std::string::npos);
    EXPECT_EQ(two.find("│ 3    ┆"), std::string::npos);
    list_items(conn, -1, false);  // no upper bound
    expect_golden(take_out(), "list.txt");
}

TEST_F(Listing, NullRequiredColumnFailsBeforePrinting) {
    seed();
    // The schema lets a title be NULL; the listing requires one.
    conn.exec("UPDATE items SET title=NULL WHERE id=3");
    EXPECT_THROW(list_items(conn, 50, false), Error);
    EXPECT_EQ(captured.out, "");
}

struct Stats : ItemDb {};

TEST_F(Stats, SeededAndEmpty) {
    print_stats(conn, 14, false);
    expect_golden(take_out(), "stats_empty.txt");
    seed();
    print_stats(conn, 14, false);
    expect_golden(take_out(), "stats.txt");
    print_stats(conn, 14, true);
    expect_golden(take_out(), "stats_junk.txt");
}

TEST_F(Stats, WindowUsesFirstSeenTime) {
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto ago = [&](int days) { return format_rfc3339(now - std::chrono::hours(24 * days)); };
    conn.execute(
        "INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at) "
        "VALUES ('s','u','a','t',?1,?2)",
        {ago(20), ago(0)});
    conn.execute(
        "INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at) "
        "VALUES ('s','u','b','t',?1,?2)",
        {ago(0), ago(20)});
    print_stats(conn, 14, false);
    EXPECT_NE(take_out().find(" - Articles ingested: 1\n"), std::string::npos);
    list_items(conn, 50, false);
    std::string listed = take_out();
    EXPECT_NE(listed.find("┆ b   │"), std::string::npos);
    EXPECT_EQ(listed.find("┆ a   │"), std::string::npos);
}

TEST_F(Stats, NegativeDaysRefused) {
    EXPECT_THROW(
        {
            try {
                print_stats(conn, -3, false);
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), "--days must be 0 or more (got -3)");
                throw;
            }
        },
        Error);
    EXPECT_EQ(captured.out, "");
}

// ---------- retention ----------

struct Retention : ItemDb {
    Timestamp now = *parse_rfc3339("2026-06-15T12:00:00.250+00:00");
    std::shared_ptr<Clock> previous;
    void SetUp() override {
        ItemDb::SetUp();
        previous = set_process_clock(std::make_shared<FakeClock>(now));
    }
    void TearDown() override { set_process_clock(previous); }

    std::string at(std::chrono::seconds before) {
        return format_rfc3339(std::chrono::time_point_cast<std::chrono::seconds>(now) - before);
    }
    std::int64_t add(const std::string& url, std::optional<std::string> published,
                     std::optional<std::string> first_seen, std::int64_t junk = 0) {
        conn.execute(
            "INSERT INTO items(source, source_url, item_url, title, published_at, first_seen_at, is_junk) "
            "VALUES ('s','u',?1,'t',?2,?3,?4)",
            {url, store::sql_text(published), store::sql_text(first_seen), junk});
        return conn.last_insert_rowid();
    }
    void give_dependents(std::int64_t id) {
        conn.execute("INSERT INTO iocs(item_id, type, value) VALUES (?1,'ip','1.2.3.4')", {id});
        conn.execute("INSERT OR IGNORE INTO tags(name, kind) VALUES ('t','custom')");
        conn.execute(
            "INSERT INTO item_tags(item_id, tag_id) VALUES (?1,(SELECT id FROM tags WHERE name='t'))", {id});
        conn.execute("INSERT INTO artifacts(item_id, kind, name, content) VALUES (?1,'yara','r','rule')",
                     {id});
        conn.execute("INSERT INTO extracted_artifacts(artifact_id) VALUES (?1)", {conn.last_insert_rowid()});
        conn.execute(
            "INSERT INTO item_techniques(item_id, technique_id, technique_name) VALUES (?1,'T1566','Phishing')",
            {id});
        conn.execute("INSERT INTO item_cves(item_id, cve) VALUES (?1,'CVE-2024-1')", {id});
        conn.execute("INSERT INTO item_malware(item_id, family) VALUES (?1,'emotet')", {id});
    }
    std::optional<std::int64_t> junk_of(const std::string& url) {
        std::optional<std::int64_t> out;
        bool found = false;
        conn.query("SELECT is_junk FROM items WHERE item_url=?1", {url}, [&](const Row& r) {
            found = true;
            out = r.optional_integer(0);
        });
        if (!found) return -1;  // deleted
        return out;
    }
    std::int64_t rows(const std::string& table, std::int64_t id) {
        return count("SELECT COUNT(*) FROM " + table + " WHERE item_id=" + std::to_string(id));
    }
};

TEST_F(Retention, AgesAndDeletesWithDependentsAndKeepsLocalRules) {
    using namespace std::chrono;
    const seconds day(86400);
    auto old_pub = add("old-pub", at(40 * day), at(0s));          // deleted (publication counts)
    auto old_seen = add("old-seen", std::nullopt, at(40 * day));  // deleted
    auto old_junk = add("old-junk", at(31 * day), at(0s), 1);     // deleted whatever is_junk
    add("ten-days", at(10 * day), at(0s));                        // junk
    add("exact-3", at(3 * day), at(0s));                          // equal to the cut-off: kept
    add("just-past-3", at(3 * day + 1s), at(0s));                 // junk
    add("exact-30", at(30 * day), at(0s));                        // kept, but junk
    add("null-times", std::nullopt, std::nullopt);                // untouched
    add("bad-time", "yesterday-ish", "also bad");                 // untouched
    add("null-junk", at(10 * day), at(0s), 0);
    conn.exec("UPDATE items SET is_junk=NULL WHERE item_url='null-junk'");
    auto fresh = add("fresh", at(1 * day), at(0s));
    auto rules = add(kLocalRulesItemUrl, std::nullopt, at(400 * day));
    for (auto id : {old_pub, old_seen, old_junk, fresh, rules}) give_dependents(id);

    captured.out.clear();
    apply_retention(conn);
    EXPECT_EQ(captured.out, "");

    struct Case {
        const char* url;
        std::optional<std::int64_t> junk;  // -1: deleted
    };
    const Case cases[] = {
        {"old-pub", -1},  {"old-seen", -1},
        {"old-junk", -1}, {"ten-days", 1},
        {"exact-3", 0},   {"just-past-3", 1},
        {"exact-30", 1},  {"null-times", 0},
        {"bad-time", 0},  {"null-junk", std::nullopt},
        {"fresh", 0},     {kLocalRulesItemUrl, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(junk_of(c.url), c.junk) << c.url;

    for (const char* table :
         {"iocs", "item_tags", "artifacts", "item_techniques", "item_cves", "item_malware"}) {
        for (auto id : {old_pub, old_seen, old_junk}) EXPECT_EQ(rows(table, id), 0) << table;
        for (auto id : {fresh, rules}) EXPECT_EQ(rows(table, id), 1) << table;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 1);  // tags stay for the remaining links
    // The records of the artifacts deleted went with them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM extracted_artifacts e JOIN artifacts a ON a.id = e.artifact_id "
                    "WHERE a.item_id IN (" +
                    std::to_string(fresh) + ", " + std::to_string(rules) + ")"),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM extracted_artifacts"), 2);

    // A second run changes nothing.
    auto snapshot = [&] {
        std::string s;
        conn.query("SELECT item_url || '=' || COALESCE(is_junk, 'null') FROM items ORDER BY id", {},
                   [&](const Row& r) { s += r.text(0) + ";"; });
        for (const char* t :
             {"iocs", "item_tags", "artifacts", "item_techniques", "item_cves", "item_malware"})
            s += std::to_string(count(std::string("SELECT COUNT(*) FROM ") + t)) + ",";
        return s;
    };
    std::string before = snapshot();
    std::int64_t changes_before = sqlite3_total_changes64(conn.raw());
    apply_retention(conn);
    EXPECT_EQ(sqlite3_total_changes64(conn.raw()), changes_before);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Retention, EmptyDatabaseSucceeds) {
    EXPECT_NO_THROW(apply_retention(conn));
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(Retention, FailureRollsBackEverything) {
    using namespace std::chrono;
    add("ten-days", at(10 * 86400s), at(0s));
    auto old = add("old", at(40 * 86400s), at(0s));
    give_dependents(old);
    // Make the final delete fail: a trigger the schema does not have.
    conn.exec(
        "CREATE TEMP TRIGGER no_delete BEFORE DELETE ON main.items BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
    EXPECT_THROW(apply_retention(conn), store::DbError);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(junk_of("ten-days"), 0);
    EXPECT_EQ(rows("iocs", old), 1);
    EXPECT_EQ(rows("artifacts", old), 1);
}

// ---------- reset ----------

struct Reset : ItemDb {
    std::int64_t tables() {
        return count("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'");
    }
};

TEST_F(Reset, DropsEveryTableAndSchemaBringsThemBackEmpty) {
    seed();
    conn.exec(
        "CREATE TABLE IF NOT EXISTS stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);"
        "INSERT INTO stix_objects VALUES ('x','indicator','{}');");
    reset_db(conn);
    EXPECT_EQ(tables(), 0);
    EXPECT_EQ(
        store::query_one_row(conn, "PRAGMA foreign_keys", {}, [](const Row& r) { return r.integer(0); }), 1);
    reset_db(conn);  // tables already gone: still fine
    store::apply_schema(conn);
    EXPECT_EQ(tables(), 12);
    for (const char* t :
         {"items", "iocs", "tags", "item_tags", "artifacts", "extracted_artifacts", "item_techniques",
          "item_cves", "item_malware", "ioc_enrichment", "twitter_checkpoints", "twitter_users"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + t), 0) << t;
    list_items(conn, 50, false);
    expect_golden(take_out(), "list_empty.txt");
}

int deny_drop_of_twitter_users(void*, int action, const char* a, const char*, const char*, const char*) {
    if (action == SQLITE_DROP_TABLE && a && std::string(a) == "twitter_users") return SQLITE_DENY;
    return SQLITE_OK;
}

TEST_F(Reset, FailureHalfwayLeavesEveryTable) {
    seed();
    std::int64_t before = tables();
    sqlite3_set_authorizer(conn.raw(), deny_drop_of_twitter_users, nullptr);
    EXPECT_THROW(reset_db(conn), store::DbError);
    sqlite3_set_authorizer(conn.raw(), nullptr, nullptr);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(tables(), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs"), 10);
    EXPECT_EQ(
        store::query_one_row(conn, "PRAGMA foreign_keys", {}, [](const Row& r) { return r.integer(0); }), 1);
}

// ---------- CSV exports and webhook body ----------

struct Exports : ItemDb {};

TEST_F(Exports, FixedWindowFilesMatchGolden) {
    auto items_csv = (dir / "items.csv").string();
    auto iocs_csv = (dir / "iocs.csv").string();
    export_items(conn, items_csv, 1000, false);
    export_iocs(conn, iocs_csv, 5000, false);
    expect_golden(read_file(items_csv), "export_empty.csv");
    expect_golden(read_file(iocs_csv), "export_iocs_empty.csv");
    EXPECT_EQ(take_out(), "[+] Exported to " + items_csv + "\n[+] Exported IOCs to " + iocs_csv + "\n");

    seed();
    export_items(conn, items_csv, 1000, false);  // replaces the header-only file
    export_iocs(conn, iocs_csv, 5000, false);
    expect_golden(read_file(items_csv), "export.csv");
    expect_golden(read_file(iocs_csv), "export_iocs.csv");

    export_iocs(conn, iocs_csv, 5000, true);
    expect_golden(read_file(iocs_csv), "export_iocs_junk.csv");
    // Limit 2 keeps the two newest; a longer file is replaced entirely.
    export_items(conn, items_csv, 2, false);
    std::string two = read_file(items_csv);
    EXPECT_EQ(two.rfind("published_at,source", 0), 0u);
    EXPECT_NE(two.find("https://news.example/a1"), std::string::npos);
    EXPECT_NE(two.find("https://lab.example/post"), std::string::npos);
    EXPECT_EQ(two.find("jp.example"), std::string::npos);
}

TEST_F(Exports, UnwritablePathFailsWithoutConfirmation) {
    seed();
    struct Case {
        std::string out;
        std::string message;
    };
    std::filesystem::create_directory(dir / "folder");
    write_file(dir / "plain", "x");
    const Case cases[] = {
        {(dir / "plain" / "x.csv").string(), "Not a directory (os error 20)"},
        {(dir / "folder").string(), "Is a directory (os error 21)"},
    };
    for (const auto& c : cases) {
        for (int which = 0; which < 4; ++which) {
            try {
                switch (which) {
                    case 0: export_items(conn, c.out, 10, false); break;
                    case 1: export_iocs(conn, c.out, 10, false); break;
                    case 2: export_articles_window(conn, c.out, 10, false, 14); break;
                    case 3: export_iocs_window(conn, c.out, 10, false, 14); break;
                }
                ADD_FAILURE() << "no error for " << c.out;
            } catch (const Error& e) {
                EXPECT_EQ(e.message(), "failed to write '" + c.out + "': " + c.message) << which;
            }
        }
    }
    EXPECT_EQ(captured.out, "");
}

TEST_F(Exports, WindowExportsAndWebhookBody) {
    auto articles = (dir / "articles.csv").string();
    auto iocs = (dir / "iocs.csv").string();
    EXPECT_EQ(webhook_iocs_json(conn, false, 7, 100000), "{\"iocs\":[]}");
    export_articles_window(conn, articles, 100000, false, 7);
    EXPECT_EQ(read_file(articles),
              "published_at,first_seen_at,source,title,author,country,confidence,item_url\n");

    seed();
    export_articles_window(conn, articles, 100000, false, 7);
    export_iocs_window(conn, iocs, 100000, false, 7);
    EXPECT_EQ(captured.out, "");
    expect_golden(read_file(articles), "export_articles_window.csv");
    // The IOC window file has the same form as the fixed-window one.
    EXPECT_EQ(read_file(iocs), read_file(items_fixture("export_iocs.csv")));
    expect_golden(webhook_iocs_json(conn, false, 7, 100000) + "\n", "webhook.json");
    std::string junk = webhook_iocs_json(conn, true, 7, 1);
    EXPECT_EQ(junk,
              "{\"iocs\":[{\"published_at\":\"2098-04-01T00:00:00+00:00\",\"source\":\"Junk Source\","
              "\"title\":\"Junk item\",\"type\":\"ip\",\"value\":\"192.0.2.66\"}]}");
    EXPECT_THROW(webhook_iocs_json(conn, false, -1, 10), Error);
    EXPECT_THROW(export_articles_window(conn, articles, 10, false, -1), Error);
}

}  // namespace
