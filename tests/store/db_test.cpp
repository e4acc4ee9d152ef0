#include "store/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/error.h"
#include "store/artifacts.h"

#include "support/support.h"

using namespace orvik;
using namespace orvik::store;
using orvik::testing::TempDir;

namespace {

// Leaves out the engine's internal objects, whose names start with sqlite_, such as the automatic
// index behind items' UNIQUE item_url. The sets then hold only what the schema declares.
std::set<std::string> names_of(Connection& c, const std::string& type) {
    std::set<std::string> out;
    c.query("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'", {type},
            [&](const Row& r) { out.insert(r.text(0)); });
    return out;
}

std::string pragma_text(Connection& c, const std::string& pragma) {
    return query_one_row(c, "PRAGMA " + pragma, {}, [](const Row& r) {
        if (r.is_null(0)) return std::string();
        return r.column_type(0) == SQLITE_TEXT ? r.text(0) : std::to_string(r.integer(0));
    });
}

// Reads the first column of the first row as an integer. query_one_row throws NoRowsError when
// there is no row, so use it for aggregates or lookups that must match.
std::int64_t count(Connection& c, const std::string& sql) {
    return query_one_row(c, sql, {}, [](const Row& r) { return r.integer(0); });
}

// Fields are initialised in declaration order: dir, then path built from dir, then conn opened on
// path. Reordering them would open on a path not yet built. SetUp then applies the schema to that
// connection before each test.
struct SchemaDb : ::testing::Test {
    TempDir dir;
    std::string path = (dir / "ti.db").string();
    Connection conn = open_connection(path);
    void SetUp() override { apply_schema(conn); }
    // Fills only the required columns and returns the new rowid. item_url is UNIQUE, so every call
    // within one test needs its own URL.
    std::int64_t add_item(const std::string& url) {
        conn.execute("INSERT INTO items(source, source_url, item_url) VALUES('s', 'https://s/', ?1)", {url});
        return conn.last_insert_rowid();
    }
};

}  // namespace

// The expected sets are exact, so a table or index added to the schema must be added here as well.
TEST_F(SchemaDb, FreshFileGetsEveryTableAndIndexInWalMode) {
    // apply_schema in SetUp has already run, so the file is on disk under the given path.
    EXPECT_TRUE(std::filesystem::exists(path));
    const std::set<std::string> tables{"items",
                                       "iocs",
                                       "tags",
                                       "item_tags",
                                       "artifacts",
                                       "extracted_artifacts",
                                       "twitter_checkpoints",
                                       "twitter_users",
                                       "item_techniques",
                                       "ioc_enrichment",
                                       "item_cves",
                                       "item_malware"};
    const std::set<std::string> indexes{"idx_pub",
                                        "idx_first",
                                        "idx_junk",
                                        "idx_items_url",
                                        "idx_iocs_type",
                                        "idx_iocs_value",
                                        "idx_iocs_item",
                                        "idx_item_tags_item",
                                        "idx_item_tags_tag",
                                        "idx_artifacts_item",
                                        "idx_artifacts_kind",
                                        "idx_item_tech_item",
                                        "idx_item_tech_tid",
                                        "idx_ioc_enrichment_ioc_type",
                                        "idx_item_cves_cve",
                                        "idx_item_malware_family",
                                        "idx_item_cves_item",
                                        "idx_item_malware_item"};
    // The comparison is of sets, so order does not matter, but an extra or missing name fails.
    EXPECT_EQ(names_of(conn, "table"), tables);
    EXPECT_EQ(names_of(conn, "index"), indexes);
    // The schema declares no triggers or views. Any cascade must therefore come from foreign-key
    // clauses, as DeleteIsRefused... shows.
    EXPECT_TRUE(names_of(conn, "trigger").empty());
    EXPECT_TRUE(names_of(conn, "view").empty());

    // WAL is stored in the file: a new connection that runs no batch sees it.
    Connection other = open_connection(path);
    EXPECT_EQ(pragma_text(other, "journal_mode"), "wal");
    // Read on conn, which ran the batch.
    EXPECT_EQ(pragma_text(conn, "synchronous"), "1");  // NORMAL
}

// Snapshots every catalogue entry as "name|sql", then reruns the batch on the same connection and
// on a fresh one. The catalogue must match byte for byte.
TEST_F(SchemaDb, SecondRunChangesNothing) {
    std::string before;
    conn.query("SELECT type, name, sql FROM sqlite_master ORDER BY name", {},
               [&](const Row& r) { before += r.text(1) + "|" + r.optional_text(2).value_or("") + "\n"; });
    add_item("https://a/1");
    apply_schema(conn);
    Connection second = open_connection(path);
    apply_schema(second);
    std::string after;
    conn.query("SELECT type, name, sql FROM sqlite_master ORDER BY name", {},
               [&](const Row& r) { after += r.text(1) + "|" + r.optional_text(2).value_or("") + "\n"; });
    EXPECT_EQ(before, after);
    // The item added between the two snapshots survives both reruns, so the batch neither drops
    // nor recreates items.
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM items"), 1);
}

TEST_F(SchemaDb, ColumnDefaults) {
    add_item("https://a/1");
    // The fixture has no other rows, so the only item's is_junk is read, and it defaults to 0.
    EXPECT_EQ(count(conn, "SELECT is_junk FROM items"), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM items WHERE ingested_at IS NULL AND summary IS NULL"), 1);
    // Only ioc and ioc_type are given. enriched_at must get a non-null default, and the other
    // columns stay NULL.
    conn.execute("INSERT INTO ioc_enrichment(ioc, ioc_type) VALUES('x.example', 'domain')");
    EXPECT_EQ(count(conn,
                    "SELECT COUNT(*) FROM ioc_enrichment WHERE enriched_at IS NOT NULL AND "
                    "anyrun_tags IS NULL AND hybrid_tags IS NULL AND last_seen IS NULL"),
              1);
}

// plain never ran apply_schema, yet it reports foreign_keys on and a 5000 ms busy timeout. Both
// are set per connection when it opens.
TEST_F(SchemaDb, ForeignKeysOnConnectionsThatNeverRanTheBatch) {
    Connection plain = open_connection(path);  // no batch on this one
    EXPECT_EQ(pragma_text(plain, "foreign_keys"), "1");
    EXPECT_EQ(pragma_text(plain, "busy_timeout"), "5000");

    struct Case {
        const char* sql;
    };
    // Every insert names item 999, which does not exist because the fixture adds no items. Each
    // insert must fail on its foreign key.
    const Case cases[] = {
        {"INSERT INTO iocs(item_id, type, value) VALUES(999, 'ip', '1.2.3.4')"},
        {"INSERT INTO artifacts(item_id, kind, content) VALUES(999, 'yara', 'rule x {}')"},
        {"INSERT INTO item_techniques VALUES(999, 'T1566', 'Phishing')"},
        {"INSERT INTO item_cves VALUES(999, 'CVE-2024-0001')"},
        {"INSERT INTO item_malware VALUES(999, 'emotet')"},
    };
    for (const auto& c : cases) {
        try {
            plain.execute(c.sql);
            // Reached only if execute did not throw, which means a table without an enforced
            // reference to items.
            ADD_FAILURE() << "accepted: " << c.sql;
        } catch (const DbError& e) {
            // The extended code is compared unmasked, so any other constraint failure, such as NOT
            // NULL, fails the case.
            EXPECT_EQ(e.code(), SQLITE_CONSTRAINT_FOREIGNKEY) << c.sql;
            EXPECT_EQ(e.message(), "FOREIGN KEY constraint failed");
        }
    }
}

TEST_F(SchemaDb, DeleteIsRefusedByPlainReferencesAndCascadesTheTagTables) {
    struct Case {
        const char* name;
        const char* child_sql;  // ?1 = item id
    };
    // The four child tables whose reference refuses the delete of an item that still has children.
    const Case refusing[] = {
        {"iocs", "INSERT INTO iocs(item_id, type, value) VALUES(?1, 'ip', '1.2.3.4')"},
        {"item_tags", "INSERT INTO item_tags VALUES(?1, (SELECT id FROM tags))"},
        {"artifacts", "INSERT INTO artifacts(item_id, kind, content) VALUES(?1, 'yara', 'r')"},
        {"item_techniques", "INSERT INTO item_techniques VALUES(?1, 'T1566', 'Phishing')"},
    };
    // One tag, so the subquery in the item_tags case yields exactly one tag id.
    conn.execute("INSERT INTO tags(name, kind) VALUES('apt1', 'actor')");
    // Deletes run on a connection that never ran the batch. The refusals therefore come from the
    // stored table definitions, not from the setup of the connection.
    Connection plain = open_connection(path);
    int n = 0;
    for (const auto& c : refusing) {
        auto id = add_item("https://a/" + std::to_string(++n));
        conn.execute(c.child_sql, {id});
        EXPECT_THROW(plain.execute("DELETE FROM items WHERE id = ?1", {id}), DbError) << c.name;
        // After the refused delete the parent is still there. Checked on conn, a different
        // connection.
        EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM items WHERE id = " + std::to_string(id)), 1) << c.name;
    }
    // The tag is still referenced by the item_tags row from the second case, so deleting tags is
    // refused too.
    EXPECT_THROW(plain.execute("DELETE FROM tags"), DbError);

    auto id = add_item("https://a/cascade");
    conn.execute("INSERT INTO item_cves VALUES(?1, 'CVE-2024-0001')", {id});
    conn.execute("INSERT INTO item_malware VALUES(?1, 'emotet')", {id});
    // item_cves and item_malware cascade instead. The delete succeeds, execute reports 1 changed
    // row for the item, and both child tables empty.
    EXPECT_EQ(plain.execute("DELETE FROM items WHERE id = ?1", {id}), 1);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM item_cves"), 0);
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM item_malware"), 0);
}

// The record of an artifact that rule extraction stored goes with the row,
// however the row is deleted: by this build, or by a connection that knows
// nothing of records (an older build's). A row that takes a deleted row's
// id later is not taken for rule extraction's.
TEST_F(SchemaDb, AnExtractedArtifactsRecordGoesWithItsRow) {
    const std::int64_t item = add_item("https://a/rules");
    // Artifact ids that carry a record in extracted_artifacts, in ascending order.
    const auto recorded = [&] {
        std::vector<std::int64_t> ids;
        conn.query("SELECT artifact_id FROM extracted_artifacts ORDER BY 1", {},
                   [&](const Row& r) { ids.push_back(r.integer(0)); });
        return ids;
    };
    std::vector<std::int64_t> ids;
    // Three different rules are stored and recorded, and their rowids are kept in insertion order.
    for (const char* rule : {"rule a {}", "rule b {}", "rule c {}"}) {
        EXPECT_EQ(insert_extracted_artifact(conn, item, "yara", "r", rule), 1);
        ids.push_back(conn.last_insert_rowid());
    }
    // Same item, kind and content under a new name returns 0, and nothing is stored or recorded.
    EXPECT_EQ(insert_extracted_artifact(conn, item, "yara", "again", "rule a {}"), 0);
    // insert_artifact stores the row without a record, so the recorded ids stay the same.
    EXPECT_EQ(insert_artifact(conn, item, "yara", "mine", "rule d {}"), 1);
    EXPECT_EQ(recorded(), ids);

    // Removes ids[0]'s row and its record through this build's API.
    delete_artifact(conn, ids[0]);
    Connection plain = open_connection(path);  // ran no batch, knows no records
    // One statement deletes rule b (recorded) and rule d (not recorded): 2 rows. Rule b's record
    // disappears with its row even though plain knows nothing of records, so the database itself
    // removes it.
    EXPECT_EQ(plain.execute("DELETE FROM artifacts WHERE content IN ('rule b {}', 'rule d {}')"), 2);
    EXPECT_EQ(recorded(), std::vector<std::int64_t>{ids[2]});
    // The last recorded row goes the same way, which leaves the artifacts table empty.
    plain.execute("DELETE FROM artifacts WHERE id = ?1", {ids[2]});
    EXPECT_EQ(insert_artifact(conn, item, "yara", "mine", "rule e {}"), 1);
    EXPECT_EQ(conn.last_insert_rowid(), ids[0]);  // the table is empty: the first id is given again
    // The new row reuses ids[0] but is not taken as extracted, because its old record went with
    // the old row.
    EXPECT_TRUE(recorded().empty());

    // The analyst's add-artifact meets a row that rule extraction stored.
    EXPECT_EQ(insert_extracted_artifact(conn, item, "yara", "r", "rule f {}"), 1);
    // The only recorded artifact from here on. Every adopt below is checked against it.
    const std::int64_t f = conn.last_insert_rowid();
    adopt_artifact(conn, item, "yara", "rule e {}");  // not recorded: nothing changes
    EXPECT_EQ(recorded(), std::vector<std::int64_t>{f});
    adopt_artifact(conn, item, "sigma", "rule f {}");  // another kind
    EXPECT_EQ(recorded(), std::vector<std::int64_t>{f});
    // Item, kind and content all match, so the record is dropped. The row stays: rule e and rule f
    // remain, 2 rows.
    adopt_artifact(conn, item, "yara", "rule f {}");
    EXPECT_TRUE(recorded().empty());
    EXPECT_EQ(count(conn, "SELECT COUNT(*) FROM artifacts"), 2);
}

// Builds before the records of extracted artifacts and this one share a
// database. One from an older build gets the table and keeps its rows, none
// of them recorded. An older build's reset drops the tables it knows and
// leaves the records: the file is still ours, and the records, whose rows
// are gone, are cleared before new rows take their ids.
TEST_F(SchemaDb, OlderBuildsDatabasesAndTheirResetStayOurs) {
    // The same file is later opened by reopened and after_reset. add_item still writes through the
    // fixture's conn.
    const std::int64_t item = add_item("https://a/rules");
    insert_extracted_artifact(conn, item, "yara", "r", "rule a {}");
    conn.exec("DROP TABLE extracted_artifacts");  // as an older build's database has none
    // A fresh connection and a fresh batch recreate extracted_artifacts empty. The existing
    // artifact row is kept but not recorded: 1 and 0.
    Connection reopened = open_connection(path);
    apply_schema(reopened);
    EXPECT_EQ(count(reopened, "SELECT COUNT(*) FROM artifacts"), 1);
    EXPECT_EQ(count(reopened, "SELECT COUNT(*) FROM extracted_artifacts"), 0);

    // Records a second rule, so the older reset below leaves a record behind.
    insert_extracted_artifact(reopened, item, "yara", "r", "rule b {}");
    EXPECT_EQ(count(reopened, "SELECT COUNT(*) FROM extracted_artifacts"), 1);
    // An older build's reset: foreign keys off, its own tables dropped.
    reopened.exec(
        "PRAGMA foreign_keys=OFF; BEGIN; DROP TABLE iocs; DROP TABLE items; DROP TABLE tags; "
        "DROP TABLE item_tags; DROP TABLE artifacts; DROP TABLE twitter_checkpoints; DROP TABLE twitter_users; "
        "DROP TABLE item_techniques; DROP TABLE ioc_enrichment; DROP TABLE item_cves; DROP TABLE item_malware; "
        "DROP TABLE IF EXISTS stix_objects; COMMIT; PRAGMA foreign_keys=ON; VACUUM;");
    // The older reset dropped every table it knows, leaving only the records table.
    EXPECT_EQ(names_of(reopened, "table"), std::set<std::string>{"extracted_artifacts"});
    Connection after_reset = open_connection(path);
    // A file holding only extracted_artifacts must be accepted and rebuilt, not refused as
    // foreign.
    EXPECT_NO_THROW(apply_schema(after_reset));
    // The stale record is cleared before any new artifact row can take the id it points at.
    EXPECT_EQ(count(after_reset, "SELECT COUNT(*) FROM extracted_artifacts"), 0);
    const std::int64_t again = add_item("https://a/again");
    // Whatever id the new artifact gets, it must not be found as recorded.
    EXPECT_EQ(insert_artifact(after_reset, again, "yara", "mine", "rule c {}"), 1);
    EXPECT_EQ(count(after_reset, "SELECT COUNT(*) FROM extracted_artifacts"), 0);
    // This build's reset drops the records with the rest.
    reset_database(after_reset);
    // reset_database leaves no table at all, extracted_artifacts included.
    EXPECT_TRUE(names_of(after_reset, "table").empty());
}

TEST_F(SchemaDb, DuplicateItemUrlIsAUniqueError) {
    add_item("https://a/1");
    try {
        add_item("https://a/1");
        FAIL();
    } catch (const DbError& e) {
        // Masking with 0xff keeps the primary result code, so the extended unique-constraint code
        // compares equal to SQLITE_CONSTRAINT.
        EXPECT_EQ(e.code() & 0xff, SQLITE_CONSTRAINT);
        // Matched as a substring, because the engine's message goes on to name the table and
        // column.
        EXPECT_NE(e.message().find("UNIQUE constraint failed"), std::string::npos);
    }
}

TEST_F(SchemaDb, BatchStoppedHalfwayKeepsEarlierStatements) {
    // A pre-existing `iocs` without the `type` column makes idx_iocs_type fail;
    // the indexes on items before it stay, and the error is the engine's own.
    TempDir d2;
    // A file of its own, without the fixture's schema.
    Connection c = open_connection((d2 / "old.db").string());
    // A full items table, so the check for an older layout passes. iocs lacks the type column that
    // idx_iocs_type needs.
    c.exec(
        "CREATE TABLE items(id INTEGER PRIMARY KEY, source TEXT NOT NULL, source_url TEXT NOT NULL, "
        "item_url TEXT NOT NULL UNIQUE, title TEXT, author TEXT, ingested_at TEXT, published_at TEXT, "
        "first_seen_at TEXT, is_junk INTEGER DEFAULT 0, country TEXT, confidence TEXT, content TEXT, "
        "summary TEXT); CREATE TABLE iocs(id INTEGER PRIMARY KEY, item_id INTEGER)");
    try {
        // The engine's message comes through unchanged, with no path or wrapper added.
        apply_schema(c);
        FAIL();
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), "no such column: type");
    }
    // Statements that ran before the failing one are not rolled back, so idx_items_url remains.
    EXPECT_TRUE(names_of(c, "index").count("idx_items_url"));
    // tags comes later in the batch and was never created.
    EXPECT_FALSE(names_of(c, "table").count("tags"));
}

namespace {
// Our items table as the batch creates it.
constexpr const char* kOurItems =
    "CREATE TABLE items(id INTEGER PRIMARY KEY, source TEXT NOT NULL, "
    "source_url TEXT NOT NULL, item_url TEXT NOT NULL UNIQUE, title TEXT, author TEXT, ingested_at TEXT, "
    "published_at TEXT, first_seen_at TEXT, is_junk INTEGER DEFAULT 0, country TEXT, confidence TEXT, "
    "content TEXT, summary TEXT);";
}  // namespace

TEST(ForeignDatabase, IsRefusedBeforeAnythingIsWrittenWhateverNamesItShares) {
    TempDir d;
    // Our items definition up to country, left unclosed. The last two cases close it with and
    // without the later columns.
    const std::string older =
        "CREATE TABLE items(id INTEGER PRIMARY KEY, source TEXT NOT NULL, source_url TEXT NOT NULL, "
        "item_url TEXT NOT NULL UNIQUE, title TEXT, author TEXT, ingested_at TEXT, published_at TEXT, "
        "first_seen_at TEXT, is_junk INTEGER DEFAULT 0, country TEXT";
    struct Case {
        const char* name;
        std::string setup;
        // Empty for a foreign file. Otherwise it is the tail of the older-layout message, listing
        // the missing columns in order.
        std::string lacks = {};  // for an older layout of ours
    } cases[] = {
        {"no table of ours",
         "CREATE TABLE accounts(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO accounts VALUES (1, 'a');"},
        {"a notes program sharing tags",
         "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); CREATE TABLE tags(id INTEGER PRIMARY KEY, "
         "name TEXT NOT NULL UNIQUE, kind TEXT NOT NULL); INSERT INTO tags VALUES (1, 'todo', 'custom');"},
        {"a shop sharing items and iocs",
         "CREATE TABLE items(sku TEXT PRIMARY KEY, price REAL); CREATE TABLE iocs(x);"
         "INSERT INTO items VALUES ('a-1', 9.5);"},
        {"items with our columns but the URLs",
         "CREATE TABLE items(id INTEGER PRIMARY KEY, source TEXT, title TEXT, author TEXT, ingested_at TEXT, "
         "published_at TEXT, first_seen_at TEXT, is_junk INTEGER, country TEXT, confidence TEXT, content TEXT, "
         "summary TEXT);"},
        {"a view named items", "CREATE TABLE t(x); CREATE VIEW items AS SELECT x FROM t;"},
        {"stix_objects of another shape", "CREATE TABLE stix_objects(name TEXT);"},
        {"stix_objects beside another program's table",
         "CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT); CREATE TABLE notes(x);"},
        {"extracted_artifacts beside another program's table",
         "CREATE TABLE extracted_artifacts (artifact_id INTEGER PRIMARY KEY); CREATE TABLE notes(x);"},
        {"extracted_artifacts of another shape", "CREATE TABLE extracted_artifacts (name TEXT);"},
        {"only a view", "CREATE VIEW answer AS SELECT 42;"},
        // Our items table from before some columns were added: named as such.
        {"ours without its summary", older + ", confidence TEXT, content TEXT);",
         "items has no column summary"},
        {"ours without three columns", older + ");", "items has no columns confidence, content, summary"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One file per case: other0.db, other1.db and so on.
        const std::string path = (d / ("other" + std::to_string(n++) + ".db")).string();
        {
            // The setup connection is closed at the end of this block, so its writes are in the
            // file before the snapshot.
            Connection conn = open_connection(path);
            conn.exec(c.setup);
        }
        // Byte snapshot taken before apply_schema, to prove the refusal writes nothing.
        const std::string before = orvik::testing::read_file(path);
        {
            Connection conn = open_connection(path);
            try {
                apply_schema(conn);
                ADD_FAILURE() << "adopted";
            } catch (const Error& e) {
                EXPECT_EQ(e.message(),
                          c.lacks.empty() ? "not an orvik-ti database: " + path
                                          : path + " is an orvik-ti database in an older layout: " + c.lacks);
            }
        }
        // The file is unchanged, and no -wal file appeared, so the check runs before WAL mode or
        // any write.
        EXPECT_EQ(orvik::testing::read_file(path), before);
        EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
    }
}

// The layouts that must be adopted: empty, only pulled STIX objects, our items with extra tables
// or columns, and only leftover records.
TEST(ForeignDatabase, EmptyFilesAndTheTaxiiPullsOwnDatabaseGetTheSchema) {
    TempDir d;
    struct Case {
        const char* name;
        const char* setup;
    } cases[] = {
        {"an empty file", ""},
        {"only pulled STIX objects",
         "CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);"
         "INSERT INTO stix_objects VALUES ('indicator--1', 'indicator', '{}');"},
        {"our items beside another program's table", "CREATE TABLE notes(x);"},
        {"our items with a column of the user's own", "ALTER TABLE items ADD COLUMN starred INTEGER;"},
        {"only the records an older build's reset left",
         "CREATE TABLE extracted_artifacts (artifact_id INTEGER PRIMARY KEY REFERENCES artifacts(id) "
         "ON DELETE CASCADE);"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (d / ("db" + std::to_string(n++) + ".db")).string();
        Connection conn = open_connection(path);
        // rfind(prefix, 0) == 0 is a prefix test. The two "our items" cases first get kOurItems,
        // then their setup.
        if (std::string(c.name).rfind("our items", 0) == 0) conn.exec(kOurItems);
        conn.exec(c.setup);
        EXPECT_NO_THROW(apply_schema(conn));
        // iocs exists only if the whole batch ran.
        EXPECT_TRUE(names_of(conn, "table").count("iocs"));
        EXPECT_EQ(pragma_text(conn, "journal_mode"), "wal");
    }
}

TEST_F(SchemaDb, UriPathsTakeTheirQueryParameters) {
    add_item("https://a/1");
    // A URI path: the engine parses mode=ro, so reads work and writes are refused.
    Connection ro = open_connection("file:" + path + "?mode=ro");
    EXPECT_EQ(count(ro, "SELECT COUNT(*) FROM items"), 1);
    try {
        ro.execute("DELETE FROM item_cves");
        FAIL();
    } catch (const DbError& e) {
        // Compared unmasked: the plain read-only code is expected.
        EXPECT_EQ(e.code(), SQLITE_READONLY);
    }
}

// Failures of the file itself name it, as it was given; the engine's text
// and code stay.
TEST(OpenConnection, FailuresOfTheDatabaseFileNameIt) {
    TempDir dir;
    // The folder "missing" does not exist. Opening must fail without creating it, which the check
    // at the end confirms.
    const std::string missing = (dir / "missing" / "ti.db").string();
    const std::string text = (dir / "notes.txt").string();
    // 4096 bytes of 'x' have no database header, giving SQLITE_NOTADB.
    orvik::testing::write_file(text, std::string(4096, 'x'));
    const std::string broken = (dir / "broken.db").string();
    {
        Connection c = open_connection(broken);
        // 2000 rows of 100 hex characters each fill many 4096-byte pages, so the file is well over
        // two pages long.
        c.exec(
            "PRAGMA page_size=4096; CREATE TABLE t(x); "
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO t SELECT hex(zeroblob(50)) FROM n;");
    }
    {
        // The table's root page (page 2) overwritten.
        std::string bytes = orvik::testing::read_file(broken);
        // Page 1 covers bytes 0 to 4095 and page 2 covers 4096 to 8191, so the file must reach
        // past 8192 before page 2 is overwritten.
        ASSERT_GT(bytes.size(), 8192u);
        std::fill(bytes.begin() + 4096, bytes.begin() + 8192, '\xff');
        orvik::testing::write_file(broken, bytes);
    }
    struct Case {
        std::string path;
        std::string message;
        int code;
    };
    const Case cases[] = {
        {missing, "unable to open database file: " + missing, SQLITE_CANTOPEN},
        {text, "file is not a database: " + text, SQLITE_NOTADB},
        {broken, "database disk image is malformed: " + broken, SQLITE_CORRUPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            // Opening and the first query are both inside the try, because each of the three
            // failures may surface at either step.
            Connection conn = open_connection(c.path);
            count(conn, "SELECT COUNT(*) FROM t");
            FAIL();
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), c.message);
            // Primary codes only, through the 0xff mask.
            EXPECT_EQ(e.code() & 0xff, c.code);
        }
    }
    // The failed open created no parent folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(CheckDatabasePath, RefusesPrivateDatabases) {
    struct Case {
        std::string path;
        bool refused;
    };
    // Refused: the empty path, in-memory databases in every spelling (including the
    // percent-encoded mode value and vfs=memdb), and a "file:" URI with no path. Accepted: plain
    // paths and file URIs naming a file. "memory.db" shows the word alone does not trigger a
    // refusal.
    const Case cases[] = {
        {"", true},
        {":memory:", true},
        {"file::memory:", true},
        {"file::memory:?cache=shared", true},
        {"file:ti.db?mode=memory", true},
        {"file:ti.db?cache=shared&mode=memory", true},
        {"file:ti.db?mode=m%65mory", true},
        {"file:", true},
        {"file:?mode=ro", true},
        {"file:/x?vfs=memdb", true},
        {"ti.db", false},
        {"/tmp/x/ti.db", false},
        {"file:ti.db", false},
        {"file:ti.db?mode=ro", false},
        {"file:///tmp/ti.db", false},
        {"memory.db", false},
    };
    for (const auto& c : cases) {
        if (c.refused) {
            EXPECT_THROW(check_database_path(c.path), Error) << c.path;
        } else {
            EXPECT_NO_THROW(check_database_path(c.path)) << c.path;
        }
    }
}

TEST(QueryOneRow, ErrorsAndFirstRowOnly) {
    TempDir dir;
    Connection c = open_connection((dir / "q.db").string());
    c.exec(
        "CREATE TABLE t(id INTEGER, name TEXT, r REAL, b BLOB); "
        "INSERT INTO t VALUES(1, 'one', 1.5, x'00'), (2, NULL, NULL, NULL);");

    // Two rows match, and only the first is read, so the result is 1.
    EXPECT_EQ(query_one_row(c, "SELECT id FROM t ORDER BY id", {}, [](const Row& r) { return r.integer(0); }),
              1);
    try {
        // No row gives NoRowsError, a distinct type that callers can catch.
        query_one_row(c, "SELECT id FROM t WHERE id = ?1", {std::int64_t{9}},
                      [](const Row& r) { return r.integer(0); });
        FAIL();
    } catch (const NoRowsError& e) {
        EXPECT_EQ(e.message(), "Query returned no rows");
    }
    try {
        // Two parameters for one placeholder is refused with a count in the message, rather than
        // being ignored.
        query_one_row(c, "SELECT id FROM t WHERE id = ?1", {std::int64_t{1}, std::int64_t{2}},
                      [](const Row& r) { return r.integer(0); });
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Wrong number of parameters passed to query. Got 2, needed 1");
    }

    struct Case {
        const char* sql;
        // Kind 2 reads column 1 as an integer.
        int kind;  // 0 integer, 1 text
        const char* message;
    };
    // Each reader asks for a type the stored value does not have. The message names the storage
    // class, the column index and the column name, or its alias as with label. Values are not
    // converted: an INTEGER read as text is refused.
    const Case cases[] = {
        {"SELECT name AS label FROM t WHERE id = 2", 1, "Invalid column type Null at index: 0, name: label"},
        {"SELECT id, name FROM t WHERE id = 1", 2, "Invalid column type Text at index: 1, name: name"},
        {"SELECT r FROM t WHERE id = 1", 0, "Invalid column type Real at index: 0, name: r"},
        {"SELECT b FROM t WHERE id = 1", 1, "Invalid column type Blob at index: 0, name: b"},
        {"SELECT id FROM t WHERE id = 1", 1, "Invalid column type Integer at index: 0, name: id"},
    };
    for (const auto& cs : cases) {
        try {
            query_one_row(c, cs.sql, {}, [&](const Row& r) {
                if (cs.kind == 0) return std::to_string(r.integer(0));
                if (cs.kind == 1) return r.text(0);
                return std::to_string(r.integer(1));
            });
            ADD_FAILURE() << cs.sql;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), cs.message);
        }
    }
    // The statement is reset after an error: it runs again cleanly.
    EXPECT_EQ(
        query_one_row(c, "SELECT id FROM t WHERE id = 1", {}, [](const Row& r) { return r.integer(0); }), 1);
}

TEST(QueryOneRow, InvalidUtf8TextIsAnError) {
    TempDir dir;
    Connection c = open_connection((dir / "q.db").string());
    // A TEXT value whose bytes are not valid UTF-8.
    c.exec("CREATE TABLE t(name TEXT); INSERT INTO t VALUES(CAST(x'61ff62' AS TEXT));");
    EXPECT_THROW(query_one_row(c, "SELECT name FROM t", {}, [](const Row& r) { return r.text(0); }), Error);
}

TEST(TransactionGuard, RollsBackUnlessCommitted) {
    TempDir dir;
    Connection c = open_connection((dir / "t.db").string());
    c.exec("CREATE TABLE t(x INTEGER)");
    {
        // Dropped without commit, so it rolls back: the insert is gone and the connection is out
        // of the transaction.
        Transaction tx(c);
        c.execute("INSERT INTO t VALUES(1)");
        EXPECT_TRUE(c.in_transaction());
    }
    EXPECT_FALSE(c.in_transaction());
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM t"), 0);
    {
        Transaction tx(c);
        c.execute("INSERT INTO t VALUES(1)");
        // Only commit keeps the row.
        tx.commit();
    }
    EXPECT_EQ(count(c, "SELECT COUNT(*) FROM t"), 1);
    // A nested BEGIN fails with the engine's error.
    Transaction outer(c);
    // The engine does not nest BEGIN. outer is still open at the end of the test and rolls back
    // when destroyed.
    EXPECT_THROW(Transaction inner(c), DbError);
}

TEST(StatementCache, ReusesOneStatementPerText) {
    TempDir dir;
    Connection c = open_connection((dir / "c.db").string());
    // Identical text returns the same Statement object by reference.
    Statement& a = c.prepare_cached("SELECT 1");
    Statement& b = c.prepare_cached("SELECT 1");
    EXPECT_EQ(&a, &b);
    // Text with more than one statement is refused by the wrapper. A syntax error carries the
    // engine's DbError.
    EXPECT_THROW(c.prepare("SELECT 1; SELECT 2"), Error);
    EXPECT_THROW(c.prepare("SELEC 1"), DbError);
}

TEST(WriteGate, HeldByItsThreadOnly) {
    // Whether the gate is held is tracked per thread, and no gate is held at the start.
    EXPECT_FALSE(write_gate_held());
    {
        WriteGate gate;
        EXPECT_TRUE(write_gate_held());
        bool elsewhere = true;
        // Another thread sees false while this thread holds the gate.
        std::thread([&] { elsewhere = write_gate_held(); }).join();
        EXPECT_FALSE(elsewhere);
    }
    EXPECT_FALSE(write_gate_held());

    // A connection shared under the gate works for the thread that holds it.
    TempDir dir;
    Connection shared = open_connection((dir / "w.db").string());
    // From here on, the thread that uses shared must hold the write gate, which the death tests
    // below check.
    shared.use_under_write_gate();
    std::thread([&] {
        WriteUnit unit(shared);  // takes the gate
        shared.exec("CREATE TABLE t(x INTEGER)");
        shared.execute("INSERT INTO t VALUES (1)");
        // The unit is destroyed when the lambda returns, and the gate is released before join.
        unit.commit();
    }).join();
    // The main thread takes the gate itself before reading shared, as the marking requires.
    WriteGate gate;
    EXPECT_EQ(count(shared, "SELECT COUNT(*) FROM t"), 1);
}

// What the store relies on and checks in every build: a broken rule ends
// the program at once, naming the check, rather than deadlocking, reading
// another writer's transaction or cutting a loop's rows short.
TEST(StoreInvariants, ABrokenOneEndsTheProgram) {
#ifdef ORVIK_NO_CHECKS
    GTEST_SKIP() << "built without the invariant checks";
#endif
    // The threadsafe style re-runs the test binary for each death statement, which matters because
    // these statements start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    const std::string path = (dir / "i.db").string();
    // A second gate on the same thread fails the check instead of waiting on itself.
    EXPECT_DEATH(
        {
            WriteGate gate;
            WriteGate again;
        },
        "check failed: !t_holds_write_gate");
    // A gated connection used with no gate held.
    EXPECT_DEATH(
        {
            Connection shared = open_connection(path);
            shared.use_under_write_gate();
            shared.exec("SELECT 1");
        },
        "check failed: .*write_gate_held");
    // The unit's gate belongs to the main thread, so use from another thread is refused.
    EXPECT_DEATH(
        {
            Connection c = open_connection(path);
            WriteUnit unit(c);
            std::thread([&] { c.exec("SELECT 1"); }).join();  // not the thread of the unit
        },
        "check failed: .*write_gate_held");
    // Asking the cache for a statement that an open StatementScope is still reading is refused, so
    // a loop's rows are not cut short.
    EXPECT_DEATH(
        {
            Connection c = open_connection(path);
            Statement& st = c.prepare_cached("SELECT 1");
            StatementScope scope{st};
            c.prepare_cached("SELECT 1");
        },
        "check failed: !it->second->in_scope_");
}

TEST(TagTablesBatch, CreatesOnlyTheTagTablesAndIsRepeatable) {
    TempDir dir;
    Connection c = open_connection((dir / "b.db").string());
    c.exec("CREATE TABLE items(id INTEGER PRIMARY KEY)");
    // Run twice, which must succeed both times and change nothing the second time.
    apply_tag_tables_batch(c);
    apply_tag_tables_batch(c);
    // Only the two tag tables are added next to the existing items.
    EXPECT_EQ(names_of(c, "table"), (std::set<std::string>{"items", "item_cves", "item_malware"}));
    EXPECT_EQ(names_of(c, "index").size(), 4u);
    // The batch leaves no transaction open.
    EXPECT_FALSE(c.in_transaction());
}

TEST(TagTablesBatch, DefinesTheTagTablesAsTheSchemaBatchDoes) {
    TempDir dir;
    Connection shared = open_connection((dir / "shared.db").string());
    apply_schema(shared);
    Connection own = open_connection((dir / "own.db").string());
    own.exec("CREATE TABLE items(id INTEGER PRIMARY KEY)");
    apply_tag_tables_batch(own);
    const auto definitions = [](Connection& c) {
        std::map<std::string, std::string> out;
        // sql IS NOT NULL keeps out automatic indexes. The 6 entries are 2 tables plus 4 indexes.
        c.query(
            "SELECT name, sql FROM sqlite_master WHERE tbl_name IN ('item_cves', 'item_malware') AND sql IS "
            "NOT NULL",
            {}, [&](const Row& r) { out[r.text(0)] = r.text(1); });
        return out;
    };
    const std::map<std::string, std::string> expected = definitions(shared);
    EXPECT_EQ(expected.size(), 6u);
    // The standalone batch must produce exactly the same definitions as the full schema.
    EXPECT_EQ(definitions(own), expected);
}

TEST(Rows, PreparedWhenMadeReadWhenSteppedAndACachedStatementResetAtTheEnd) {
    TempDir dir;
    Connection c = open_connection((dir / "r.db").string());
    c.exec(
        "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT); INSERT INTO t VALUES (1, 'a'), (2, NULL), (3, 'c')");
    const auto reader = [](const Row& r) { return r.text(1); };
    // The unknown column fails when the statement is prepared, before any row is read.
    EXPECT_THROW(Rows<std::string>(c.prepare("SELECT nope FROM t"), reader), DbError);

    // The read of the second row fails; the first was read.
    Rows<std::string> owned(c.prepare("SELECT id, name FROM t ORDER BY id"), reader);
    EXPECT_EQ(owned.next(), "a");
    EXPECT_THROW(owned.next(), Error);

    const std::string sql = "SELECT id, name FROM t WHERE id <> 2 ORDER BY id";
    {
        Rows<std::string> cached(c.prepare_cached(sql), reader);
        EXPECT_EQ(cached.next(), "a");
        // Moved away mid-way: the new owner goes on from the same row.
        Rows<std::string> moved(std::move(cached));
        EXPECT_EQ(moved.next(), "c");
        EXPECT_EQ(moved.next(), std::nullopt);
        EXPECT_EQ(cached.next(), std::nullopt);
    }
    // Left mid-way, the cached statement holds no read open.
    {
        // Destroyed after one row. The cached statement must be reset so that it holds no read
        // open.
        Rows<std::string> cached(c.prepare_cached(sql), reader);
        EXPECT_EQ(cached.next(), "a");
    }
    // The engine reports the statement as not busy, meaning it was reset.
    EXPECT_FALSE(sqlite3_stmt_busy(c.prepare_cached(sql).raw()));
}

TEST(RowReaders, ValueRepairedAndLenientText) {
    TempDir dir;
    Connection c = open_connection((dir / "v.db").string());
    struct Case {
        const char* expr;
        // No value means value() must throw, as it does for invalid UTF-8 and for blobs.
        std::optional<SqlValue> value;  // nothing: value() fails
        std::string repaired;
        std::optional<std::string> lenient;
        bool invalid_utf8;
    } cases[] = {
        {"NULL", SqlValue(nullptr), "", std::nullopt, false},
        {"42", SqlValue(std::int64_t{42}), "42", std::nullopt, false},
        {"2.5", SqlValue(2.5), "2.5", std::nullopt, false},
        {"'text'", SqlValue(std::string("text")), "text", "text", false},
        {"CAST(x'61ff62' AS TEXT)", std::nullopt,
         "a\xEF\xBF\xBD"
         "b",
         std::nullopt, true},
        // A blob is no value of ours.
        {"x'00ff'", std::nullopt, std::string("\0\xEF\xBF\xBD", 4), std::nullopt, false},
    };
    for (const Case& k : cases) {
        query_one_row(c, std::string("SELECT ") + k.expr, {}, [&](const Row& r) {
            // lenient_text gives a value only for valid text and flags invalid UTF-8 separately.
            // NULL, numbers and blobs give no value and no flag.
            const Lenient<std::string> lenient = r.lenient_text(0);
            EXPECT_EQ(lenient.value, k.lenient) << k.expr;
            EXPECT_EQ(lenient.invalid_utf8, k.invalid_utf8) << k.expr;
            if (k.value)
                EXPECT_EQ(r.value(0), *k.value) << k.expr;
            else
                EXPECT_THROW(r.value(0), Error) << k.expr;
            // Last: reading any column as text converts the engine's copy of it.
            EXPECT_EQ(r.repaired_text(0), k.repaired) << k.expr;
            // The value is unused. query_one_row needs the reader to return something.
            return 0;
        });
    }
}
