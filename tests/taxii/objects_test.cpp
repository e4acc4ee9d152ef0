#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "base/time.h"
#include "taxii/objects.h"
#include "taxii_fixture.h"

namespace orvik::testing {
namespace {

using json = nlohmann::json;

// The form of STIX 2.1 timestamps: UTC, "Z".
bool is_stix_time(const std::string& s) {
    static const std::regex re(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z)");
    return std::regex_match(s, re);
}

struct TaxiiObjectsTest : ::testing::Test {
    TempDir dir;
    std::string path = (dir / "ti.db").string();
    Captured captured;

    void SetUp() override {
        auto c = store::open_connection(path);
        store::apply_schema(c);
        c.exec(R"SQL(
INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1'),
                                                      (2, 's', 'https://s/', 'https://s/2');
INSERT INTO iocs (item_id, type, value, first_seen_at, ingested_at) VALUES
  (1, 'url', 'http://evil.example/a''b\c', '2024-05-01 12:00:00', NULL),
  (1, 'sha256', 'ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789', NULL, NULL),
  (1, 'md5', 'D41D8CD98F00B204E9800998ECF8427E', NULL, NULL),
  (1, 'domain', 'two-hits.example', NULL, NULL),
  (1, 'domain', 'no-hits.example', NULL, NULL),
  (1, 'ip', '10.0.0.1', '2024-05-01T14:00:00+02:00', NULL),
  (2, 'ip', '10.0.0.1', NULL, '2024-06-01 00:00:00'),
  (1, 'weird', 'x', NULL, NULL);
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, first_seen, enriched_at) VALUES
  ('http://evil.example/a''b\c', 'url', 3, NULL, '2020-01-01 00:00:00'),
  ('ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789', 'sha256', 10, NULL, NULL),
  ('D41D8CD98F00B204E9800998ECF8427E', 'md5', 4, NULL, NULL),
  ('two-hits.example', 'domain', 2, NULL, '2020-01-01 00:00:00'),
  ('no-hits.example', 'domain', NULL, NULL, '2020-01-01 00:00:00'),
  ('10.0.0.1', 'ip', 50, NULL, NULL),
  ('x', 'weird', 50, NULL, NULL);
CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
INSERT INTO stix_objects VALUES
  ('indicator--1', 'indicator', '{"b":1,"a":2,"id":"indicator--1"}'),
  ('indicator--2', 'indicator', 'not json'),
  ('indicator--3', 'indicator', NULL),
  ('indicator--4', 'indicator', '[1,2]'),
  ('malware--1', 'malware', '{"id":"malware--1"}');
)SQL");
    }

    json objects_of(RunningTaxii& srv, const std::string& target) {
        auto res = srv.get(target);
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << target;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/taxii+json;version=2.1");
        auto env = json::parse(res->body);
        EXPECT_EQ(env.size(), 2u) << res->body;  // objects and more, never next
        EXPECT_EQ(env.at("more"), false);
        return env.at("objects");
    }
};

TEST_F(TaxiiObjectsTest, CuratedIndicatorsAreValidStixWithEscapedPatterns) {
    RunningTaxii srv(path, std::nullopt);
    auto objects = objects_of(srv, "/taxii2/api/collections/orvik-public-iocs/objects/");
    std::map<std::string, json> by_pattern;
    for (const auto& o : objects) by_pattern[o.at("pattern")] = o;
    // vt_hits of 2 or NULL and the unknown type are left out; the IP comes once per item.
    EXPECT_EQ(objects.size(), 5u);
    EXPECT_EQ(by_pattern.size(), 4u);
    ASSERT_TRUE(by_pattern.count(R"([url:value = 'http://evil.example/a\'b\\c'])"));
    ASSERT_TRUE(by_pattern.count(
        "[file:hashes.'SHA-256' = 'ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789']"));
    ASSERT_TRUE(by_pattern.count("[ipv4-addr:value = '10.0.0.1']"));
    EXPECT_TRUE(by_pattern.count("[file:hashes.MD5 = 'D41D8CD98F00B204E9800998ECF8427E']"));

    const auto& url = by_pattern[R"([url:value = 'http://evil.example/a\'b\\c'])"];
    std::vector<std::string> keys;
    for (auto it = url.begin(); it != url.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"created", "id", "labels", "modified", "pattern",
                                              "pattern_type", "spec_version", "type", "valid_from"}));
    EXPECT_EQ(url.at("valid_from"), "2024-05-01T12:00:00.000Z");  // SQLite text converted
    EXPECT_EQ(url.at("labels"), json::array({"malicious-activity"}));
    EXPECT_EQ(url.at("pattern_type"), "stix");
    EXPECT_EQ(url.at("spec_version"), "2.1");

    std::set<std::string> ids;
    for (const auto& o : objects) {
        EXPECT_TRUE(is_stix_time(o.at("created"))) << o.dump();
        EXPECT_EQ(o.at("modified"), o.at("created"));
        EXPECT_TRUE(is_stix_time(o.at("valid_from"))) << o.dump();
        EXPECT_TRUE(std::regex_match(
            o.at("id").get<std::string>(),
            std::regex("indicator--[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        ids.insert(o.at("id"));
    }
    EXPECT_EQ(ids.size(), objects.size());
    // A numeric offset is turned into UTC; with no time at all, valid_from is the creation time.
    std::set<std::string> ip_valid_from;
    for (const auto& o : objects)
        if (o.at("pattern") == "[ipv4-addr:value = '10.0.0.1']") ip_valid_from.insert(o.at("valid_from"));
    EXPECT_EQ(ip_valid_from, (std::set<std::string>{"2024-05-01T12:00:00.000Z", "2024-06-01T00:00:00.000Z"}));
    const auto& hash = by_pattern
        ["[file:hashes.'SHA-256' = 'ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789']"];
    EXPECT_EQ(hash.at("valid_from"), hash.at("created"));

    // A new request gives new ids.
    auto again = objects_of(srv, "/taxii2/api/collections/orvik-public-iocs/objects");
    for (const auto& o : again) EXPECT_FALSE(ids.count(o.at("id")));
}

TEST_F(TaxiiObjectsTest, OsintServesStoredIndicatorsAndSkipsUnreadableRows) {
    RunningTaxii srv(path, std::nullopt);
    auto objects = objects_of(srv, "/taxii2/api/collections/osint-taxii-iocs/objects?next=zz");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].dump(), R"({"a":2,"b":1,"id":"indicator--1"})");
    EXPECT_NE(captured.take_err().find("not a JSON object"), std::string::npos);
}

TEST_F(TaxiiObjectsTest, LimitTable) {
    {
        auto c = store::open_connection(path);
        store::Transaction tx(c);
        for (int i = 0; i < 5100; ++i)
            c.execute("INSERT INTO stix_objects VALUES (?1, 'indicator', ?2)",
                      {"indicator--n" + std::to_string(i), "{\"n\":" + std::to_string(i) + "}"});
        c.execute("DELETE FROM stix_objects WHERE raw IS NULL OR raw NOT LIKE '{%'");
        tx.commit();
    }
    RunningTaxii srv(path, std::nullopt);
    struct Case {
        const char* query;
        std::size_t count;
    };
    const Case cases[] = {
        {"", 1000},
        {"?limit=0", 1},
        {"?limit=7", 7},
        {"?limit=5000", 5000},
        {"?limit=99999", 5000},
        {"?limit=4294967295", 5000},
        {"?other=1&limit=2", 2},
    };
    for (const auto& c : cases) {
        auto objects =
            objects_of(srv, std::string("/taxii2/api/collections/osint-taxii-iocs/objects") + c.query);
        EXPECT_EQ(objects.size(), c.count) << c.query;
    }
    for (const char* bad :
         {"?limit=-1", "?limit=abc", "?limit=", "?limit=4294967296", "?limit=1&limit=2", "?limit=%zz"}) {
        auto res = srv.get(std::string("/taxii2/api/collections/osint-taxii-iocs/objects") + bad);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << bad;
        EXPECT_EQ(res->body.rfind("Failed to deserialize query string: ", 0), 0u) << bad << ": " << res->body;
    }
}

TEST_F(TaxiiObjectsTest, CveRowsTakeNoPlaceUnderTheLimit) {
    std::string only = (dir / "cve-first.db").string();
    {
        auto c = store::open_connection(only);
        store::apply_schema(c);
        c.exec(R"SQL(
INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');
INSERT INTO iocs (item_id, type, value) VALUES (1, 'cve', 'CVE-2024-1234'), (1, 'ip', '10.9.9.9');
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('CVE-2024-1234', 'cve', 9), ('10.9.9.9', 'ip', 9);
)SQL");
    }
    RunningTaxii srv(only, std::nullopt);
    auto objects = objects_of(srv, "/taxii2/api/collections/orvik-public-iocs/objects?limit=1");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].at("pattern"), "[ipv4-addr:value = '10.9.9.9']");
}

TEST_F(TaxiiObjectsTest, MissingTablesAreEmptyCollectionsAndOtherFailuresUnavailable) {
    // A missing file is not created (read-only) and is reported.
    std::string missing = (dir / "missing.db").string();
    {
        RunningTaxii srv(missing, std::nullopt);
        for (const char* id : {"orvik-public-iocs", "osint-taxii-iocs"}) {
            auto res = srv.get(std::string("/taxii2/api/collections/") + id + "/objects");
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 503) << id;
        }
        EXPECT_FALSE(std::filesystem::exists(missing));
        EXPECT_NE(captured.take_err().find("[taxii] open failed err="), std::string::npos);
    }

    // Databases that lack the indicator tables, as one made only by pulling
    // objects: the curated query cannot be prepared, which is reported, and
    // the collection is empty; the OSINT collection is empty before the first pull.
    struct Case {
        const char* name;
        const char* sql;
        const char* missing_table;
    };
    const Case cases[] = {
        {"no tables of ours", "CREATE TABLE t (x)", "iocs"},
        {"pulled objects only", "CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)",
         "iocs"},
        {"indicators never enriched",
         "CREATE TABLE iocs (item_id INTEGER, type TEXT, value TEXT, "
         "first_seen_at TEXT, ingested_at TEXT)",
         "ioc_enrichment"},
    };
    for (const auto& c : cases) {
        std::string path_of_case = (dir / (std::string(c.name) + ".db")).string();
        store::open_connection(path_of_case).exec(c.sql);
        RunningTaxii srv(path_of_case, std::nullopt);
        EXPECT_EQ(objects_of(srv, "/taxii2/api/collections/orvik-public-iocs/objects"), json::array())
            << c.name;
        EXPECT_NE(captured.take_err().find(std::string("[taxii] prepare failed err=no such table: ") +
                                           c.missing_table + " (table/columns?)\n"),
                  std::string::npos)
            << c.name;
        EXPECT_EQ(objects_of(srv, "/taxii2/api/collections/osint-taxii-iocs/objects"), json::array())
            << c.name;
    }

    // A file that is no database is a real failure.
    std::string garbage = (dir / "garbage.db").string();
    { std::ofstream(garbage) << std::string(4096, 'x'); }
    RunningTaxii srv(garbage, std::nullopt);
    for (const char* id : {"orvik-public-iocs", "osint-taxii-iocs"}) {
        auto res = srv.get(std::string("/taxii2/api/collections/") + id + "/objects");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503) << id;
    }
    EXPECT_NE(captured.take_err().find("not a database"), std::string::npos);
}

TEST_F(TaxiiObjectsTest, ARowThatIsNotUtf8TextIsSkippedAndTheRestServed) {
    RunningTaxii srv(path, std::nullopt);
    const char* curated = "/taxii2/api/collections/orvik-public-iocs/objects";
    const char* osint = "/taxii2/api/collections/osint-taxii-iocs/objects";
    auto curated_before = objects_of(srv, curated).size();
    auto osint_before = objects_of(srv, osint).size();
    captured.take_err();
    {
        auto c = store::open_connection(path);
        c.exec(R"SQL(
INSERT INTO iocs (item_id, type, value) VALUES (2, 'domain', CAST(X'6261642EC328' AS TEXT));
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES (CAST(X'6261642EC328' AS TEXT), 'domain', 9);
INSERT INTO stix_objects VALUES ('indicator--5', 'indicator', CAST(X'7B2261223A22C328227D' AS TEXT));
)SQL");
    }
    ASSERT_GT(curated_before, 0u);
    EXPECT_EQ(objects_of(srv, curated).size(), curated_before);
    EXPECT_EQ(objects_of(srv, osint).size(), osint_before);
    // One line for each skipped row.
    std::string err = captured.take_err();
    const std::string line = "[taxii] skipped a row that is not valid UTF-8 text\n";
    std::size_t lines = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << err;
}

}  // namespace
}  // namespace orvik::testing
