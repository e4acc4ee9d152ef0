// The schema: the DDL of every table (each written once), the shared batch
// of both programs, the check that a database is ours, and the reset.
#include <sqlite3.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/db.h"
#include "store/stix_objects.h"

namespace orvik::store {

namespace {
constexpr const char* kTables = R"SQL(
PRAGMA journal_mode=WAL;
PRAGMA synchronous=NORMAL;
PRAGMA foreign_keys = ON;

CREATE TABLE IF NOT EXISTS items (
  id            INTEGER PRIMARY KEY,
  source        TEXT NOT NULL,
  source_url    TEXT NOT NULL,
  item_url      TEXT NOT NULL UNIQUE,
  title         TEXT,
  author        TEXT,
  ingested_at   TEXT,
  published_at  TEXT,            -- ISO8601 UTC
  first_seen_at TEXT,            -- ISO8601 UTC
  is_junk       INTEGER DEFAULT 0,
  country       TEXT,
  confidence    TEXT,
  content       TEXT,
  summary       TEXT
);
CREATE INDEX IF NOT EXISTS idx_pub ON items(published_at);
CREATE INDEX IF NOT EXISTS idx_first ON items(first_seen_at);
CREATE INDEX IF NOT EXISTS idx_junk ON items(is_junk);
CREATE UNIQUE INDEX IF NOT EXISTS idx_items_url ON items(item_url);

-- IOCs table
CREATE TABLE IF NOT EXISTS iocs (
  id            INTEGER PRIMARY KEY,
  item_id       INTEGER NOT NULL,
  type          TEXT NOT NULL,   -- domain | ip | url | md5 | sha1 | sha256 | email | cve
  value         TEXT NOT NULL,
  first_seen_at TEXT,
  ingested_at   TEXT,
  UNIQUE(item_id, type, value),
  FOREIGN KEY(item_id) REFERENCES items(id)
);
CREATE INDEX IF NOT EXISTS idx_iocs_type ON iocs(type);
CREATE INDEX IF NOT EXISTS idx_iocs_value ON iocs(value);
CREATE INDEX IF NOT EXISTS idx_iocs_item ON iocs(item_id);

-- Tags (actors, malware, CVEs, custom)
CREATE TABLE IF NOT EXISTS tags (
  id   INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE,
  kind TEXT NOT NULL             -- actor | malware | cve | custom
);

CREATE TABLE IF NOT EXISTS item_tags (
  item_id INTEGER NOT NULL,
  tag_id  INTEGER NOT NULL,
  UNIQUE(item_id, tag_id),
  FOREIGN KEY(item_id) REFERENCES items(id),
  FOREIGN KEY(tag_id) REFERENCES tags(id)
);
CREATE INDEX IF NOT EXISTS idx_item_tags_item ON item_tags(item_id);
CREATE INDEX IF NOT EXISTS idx_item_tags_tag ON item_tags(tag_id);

-- Artifacts (rules/playbooks attached to an item)
CREATE TABLE IF NOT EXISTS artifacts (
  id      INTEGER PRIMARY KEY,
  item_id INTEGER NOT NULL,
  kind    TEXT NOT NULL,         -- yara | sigma | snort | suricata | kql | splunk | other
  name    TEXT,
  content TEXT NOT NULL,
  UNIQUE(item_id, kind, content),
  FOREIGN KEY(item_id) REFERENCES items(id)
);
CREATE INDEX IF NOT EXISTS idx_artifacts_item ON artifacts(item_id);
CREATE INDEX IF NOT EXISTS idx_artifacts_kind ON artifacts(kind);

-- The artifacts that rule extraction stored: the only rows it replaces when
-- it stores a page again. A row without one was added by hand or stored by
-- an older build. A row's record goes with it. A table of its own, so that
-- older builds, which know nothing of it, read and write the same database,
-- except after their own reset-db: it drops only the tables they know, and
-- they refuse the file it leaves ("not an orvik-ti database") until this
-- build opens it once, or it is deleted (the reset removed the data already).
CREATE TABLE IF NOT EXISTS extracted_artifacts (
  artifact_id INTEGER PRIMARY KEY REFERENCES artifacts(id) ON DELETE CASCADE
);

-- Twitter checkpoints (since_id per label)
CREATE TABLE IF NOT EXISTS twitter_checkpoints (
  id       INTEGER PRIMARY KEY,
  label    TEXT NOT NULL UNIQUE,
  since_id TEXT
);

-- Cache username -> numeric user id
CREATE TABLE IF NOT EXISTS twitter_users (
  id       INTEGER PRIMARY KEY,
  username TEXT NOT NULL UNIQUE,
  user_id  TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS item_techniques (
  item_id        INTEGER NOT NULL,
  technique_id   TEXT NOT NULL,  -- e.g. T1566
  technique_name TEXT NOT NULL,  -- e.g. Phishing
  UNIQUE(item_id, technique_id),
  FOREIGN KEY(item_id) REFERENCES items(id)
);
CREATE INDEX IF NOT EXISTS idx_item_tech_item ON item_techniques(item_id);
CREATE INDEX IF NOT EXISTS idx_item_tech_tid ON item_techniques(technique_id);

CREATE TABLE IF NOT EXISTS ioc_enrichment (
  id           INTEGER PRIMARY KEY,
  ioc          TEXT NOT NULL,
  ioc_type     TEXT NOT NULL,
  vt_score     INTEGER,
  vt_hits      INTEGER,
  anyrun_tags  TEXT,
  hybrid_tags  TEXT,
  urlhaus_hit  INTEGER,
  urlhaus_tags TEXT,
  first_seen   TEXT,
  last_seen    TEXT,
  enriched_at  TEXT DEFAULT CURRENT_TIMESTAMP,
  UNIQUE(ioc, ioc_type)
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_ioc_enrichment_ioc_type ON ioc_enrichment(ioc, ioc_type);

)SQL";

// The two tag tables and their indexes, in the shared batch and in the
// backfill's own.
constexpr const char* kTagTables = R"SQL(
CREATE TABLE IF NOT EXISTS item_cves (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  cve     TEXT NOT NULL,
  PRIMARY KEY(item_id, cve)
);

CREATE TABLE IF NOT EXISTS item_malware (
  item_id INTEGER NOT NULL REFERENCES items(id) ON DELETE CASCADE,
  family  TEXT NOT NULL,
  PRIMARY KEY(item_id, family)
);

-- Helpful indexes
CREATE INDEX IF NOT EXISTS idx_item_cves_cve ON item_cves(cve);
CREATE INDEX IF NOT EXISTS idx_item_malware_family ON item_malware(family);
CREATE INDEX IF NOT EXISTS idx_item_cves_item ON item_cves(item_id);
CREATE INDEX IF NOT EXISTS idx_item_malware_item ON item_malware(item_id);
)SQL";

const std::string& schema_batch() {
    static const std::string batch = std::string(kTables) + kTagTables;
    return batch;
}

const std::string& tag_tables_batch() {
    static const std::string batch =
        std::string("\nPRAGMA foreign_keys=ON;\nBEGIN;") + kTagTables + "COMMIT;\n";
    return batch;
}

// Every table of the store, the pull's included, in the order reset drops them.
constexpr const char* kStoreTables[] = {
    "iocs",
    "items",
    "tags",
    "item_tags",
    "artifacts",
    "extracted_artifacts",
    "twitter_checkpoints",
    "twitter_users",
    "item_techniques",
    "ioc_enrichment",
    "item_cves",
    "item_malware",
    "stix_objects",
};
}  // namespace

void apply_tag_tables_batch(Connection& conn) {
    try {
        conn.exec(tag_tables_batch());
    } catch (...) {
        // A failure inside the transaction must not leave it open.
        if (conn.in_transaction()) {
            try {
                conn.exec("ROLLBACK");
            } catch (...) {
                // The batch's own error follows; closing the connection ends the transaction.
            }
        }
        throw;
    }
}

namespace {

std::set<std::string> names(Connection& conn, const std::string& sql) {
    std::set<std::string> out;
    conn.query(sql, {}, [&](const Row& r) { out.insert(r.text(0)); });
    return out;
}

// The `columns` that `table` lacks, in their order.
std::vector<std::string> missing_columns(Connection& conn, const std::string& table,
                                         std::initializer_list<const char*> columns) {
    const std::set<std::string> present =
        names(conn, "SELECT lower(name) FROM pragma_table_info('" + table + "')");
    std::vector<std::string> missing;
    for (const char* c : columns)
        if (!present.count(c)) missing.emplace_back(c);
    return missing;
}

bool has_columns(Connection& conn, const std::string& table, std::initializer_list<const char*> columns) {
    return missing_columns(conn, table, columns).empty();
}

// The tables and views of the database, as "table {name}" and "view {name}".
// Names are compared as the engine does, without regard to case; a view
// counts like a table, as our tables could not be created beside it.
std::set<std::string> schema_objects(Connection& conn) {
    return names(conn,
                 "SELECT type || ' ' || lower(name) FROM sqlite_schema "
                 "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
}

void check_own_tables(Connection& conn, std::set<std::string> tables) {
    // The records of extracted artifacts are all that is left of our tables
    // once an older build has reset the database: that build drops only the
    // tables it knows.
    if (tables.count("table extracted_artifacts") &&
        has_columns(conn, "extracted_artifacts", {"artifact_id"}))
        tables.erase("table extracted_artifacts");
    if (tables.empty()) return;
    std::vector<std::string> missing;
    if (tables.count("table items")) {
        missing = missing_columns(
            conn, "items",
            {"id", "source", "source_url", "item_url", "title", "author", "ingested_at", "published_at",
             "first_seen_at", "is_junk", "country", "confidence", "content", "summary"});
        if (missing.empty()) return;
    }
    // What the TAXII pull stores into a database of its own.
    if (tables == std::set<std::string>{"table stix_objects"} &&
        has_columns(conn, "stix_objects", {"id", "type", "raw"}))
        return;
    std::string path = conn.path();
    if (path.empty()) {
        const char* name = sqlite3_db_filename(conn.raw(), "main");
        path = name ? name : "";
    }
    // An items table holding our feed and item URLs is one of ours, made
    // before some of its columns were added; the batch does not add them.
    if (!missing.empty() && std::find(missing.begin(), missing.end(), "item_url") == missing.end() &&
        std::find(missing.begin(), missing.end(), "source_url") == missing.end()) {
        std::string list;
        for (const std::string& c : missing) list += (list.empty() ? "" : ", ") + c;
        throw Error(path + " is an orvik-ti database in an older layout: items has no column" +
                    (missing.size() > 1 ? "s " : " ") + list);
    }
    throw Error("not an orvik-ti database: " + path);
}

}  // namespace

void check_own_database(Connection& conn) { check_own_tables(conn, schema_objects(conn)); }

void apply_schema(Connection& conn) {
    const std::set<std::string> tables = schema_objects(conn);
    check_own_tables(conn, tables);
    // sqlite3_exec runs the batch statement by statement in autocommit mode
    // and stops at the first failure; earlier statements stay applied.
    conn.exec(schema_batch());
    // Records kept without their artifacts (an older build's reset dropped
    // those) would claim the rows that take the same ids in the new table.
    if (!tables.count("table artifacts") && tables.count("table extracted_artifacts"))
        conn.exec("DELETE FROM extracted_artifacts");
}

void create_stix_objects_table(Connection& conn) {
    conn.exec("CREATE TABLE IF NOT EXISTS stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)");
}

void create_empty_pulled_versions_table(Connection& conn) {
    conn.exec(
        "CREATE TEMP TABLE IF NOT EXISTS pulled_versions (id TEXT NOT NULL, modified TEXT NOT NULL, "
        "PRIMARY KEY (id, modified)) WITHOUT ROWID; DELETE FROM temp.pulled_versions;");
}

void create_empty_stored_ids_table(Connection& conn) {
    conn.exec(
        "CREATE TEMP TABLE IF NOT EXISTS pulled_stored_ids (id TEXT NOT NULL PRIMARY KEY) WITHOUT ROWID; "
        "DELETE FROM temp.pulled_stored_ids;");
}

void reset_database(Connection& conn) {
    // Foreign keys cannot be switched inside a transaction: off first, and
    // on again whatever happens.
    conn.exec("PRAGMA foreign_keys=OFF;");
    struct ForeignKeysBackOn {
        Connection& c;
        ~ForeignKeysBackOn() {
            try {
                c.exec("PRAGMA foreign_keys=ON;");
            } catch (...) {
                // The setting is the connection's only, and the connection ends with the command.
            }
        }
    } back_on{conn};
    {
        Transaction tx(conn, "BEGIN");
        for (const char* t : kStoreTables) conn.exec(std::string("DROP TABLE IF EXISTS ") + t + ";");
        tx.commit();
    }
    conn.exec("VACUUM;");
}

}  // namespace orvik::store
