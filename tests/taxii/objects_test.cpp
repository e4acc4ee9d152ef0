#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "base/text.h"
#include "base/time.h"
#include "ioc/stix_export.h"
#include "taxii/objects.h"
#include "taxii_fixture.h"

namespace orvik::testing {
namespace {

using json = nlohmann::json;

struct Envelope {
    json objects = json::array();
    bool more = false;
    std::optional<std::string> next;
};

struct TaxiiObjectsTest : ::testing::Test {
    TempDir dir;
    std::string path = (dir / "ti.db").string();
    Captured captured;

    void SetUp() override {
        auto c = store::open_connection(path);
        store::apply_schema(c);
        c.exec(R"SQL(
INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1'),
                                                      (2, 's', 'https://s/', 'https://s/2'),
                                                      (3, 's', 'https://s/', 'https://s/3');
INSERT INTO iocs (item_id, type, value, first_seen_at, ingested_at) VALUES
  (1, 'url', 'http://evil.example/a''b\c', '2024-05-01 12:00:00', NULL),
  (1, 'sha256', 'ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789', NULL, NULL),
  (1, 'md5', 'D41D8CD98F00B204E9800998ECF8427E', '2024-05-02 00:00:00', NULL),
  (2, 'md5', 'd41d8cd98f00b204e9800998ecf8427e', NULL, NULL),
  (1, 'domain', 'two-hits.example', NULL, NULL),
  (1, 'domain', 'no-hits.example', NULL, NULL),
  (2, 'ip', '10.0.0.1', NULL, '2024-06-01 00:00:00'),
  (1, 'ip', '10.0.0.1', '2024-05-01T14:00:00+02:00', NULL),
  (3, 'ip', '10.0.0.1', 'not a time', NULL),
  (1, 'weird', 'x', NULL, NULL);
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits, first_seen, enriched_at) VALUES
  ('http://evil.example/a''b\c', 'url', 3, NULL, '2020-01-01 00:00:00'),
  ('ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789', 'sha256', 10, NULL, NULL),
  ('D41D8CD98F00B204E9800998ECF8427E', 'md5', 4, NULL, '2024-07-01 08:00:00.250'),
  ('two-hits.example', 'domain', 2, NULL, '2020-01-01 00:00:00'),
  ('no-hits.example', 'domain', NULL, NULL, '2020-01-01 00:00:00'),
  ('10.0.0.1', 'ip', 50, NULL, NULL),
  ('x', 'weird', 50, NULL, NULL),
  ('d41d8cd98f00b204e9800998ecf8427e', 'md5', 7, '2023-01-01T00:00:00Z', '2023-02-01 00:00:00');
CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
)SQL");
        put_object(c, stix_id(1), R"({"b":1,"a":2,"id":")" + stix_id(1) + R"(","type":"indicator"})");
        put_object(c, stix_id(2), "not json");
        put_object(c, stix_id(3), std::nullopt);
        put_object(c, stix_id(4), "[1,2]");
        put_object(c, stix_id(1, "malware"), indicator_raw(stix_id(1, "malware"), "malware"), "malware");
    }

    static std::string indicator_raw(const std::string& id, const std::string& type = "indicator") {
        return R"({"id":")" + id + R"(","type":")" + type + "\"}";
    }
    static void put_object(store::Connection& c, const std::string& id, std::optional<std::string> raw,
                           const std::string& type = "indicator") {
        c.execute("INSERT INTO stix_objects VALUES (?1, ?2, ?3)", {id, type, store::sql_text(raw)});
    }

    // One page; the envelope holds `objects`, `more` and, only when more
    // objects remain, `next`, in this order.
    Envelope page_of(RunningTaxii& srv, const std::string& target) {
        auto res = srv.get(target);
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << target << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/taxii+json;version=2.1");
        auto env = nlohmann::ordered_json::parse(res->body, nullptr, false);
        if (env.is_discarded() || !env.is_object()) {
            ADD_FAILURE() << res->body;
            return {};
        }
        Envelope out;
        out.objects = json::parse(env.at("objects").dump());
        out.more = env.at("more");
        std::vector<std::string> keys;
        for (auto it = env.begin(); it != env.end(); ++it) keys.push_back(it.key());
        if (out.more) {
            EXPECT_EQ(keys, (std::vector<std::string>{"objects", "more", "next"})) << res->body;
            out.next = env.at("next");
        } else {
            EXPECT_EQ(keys, (std::vector<std::string>{"objects", "more"})) << res->body;
        }
        return out;
    }
    json objects_of(RunningTaxii& srv, const std::string& target) { return page_of(srv, target).objects; }

    // Every page from the first, following `next` with the same limit.
    std::vector<Envelope> all_pages(RunningTaxii& srv, const std::string& collection, unsigned limit) {
        const std::string base =
            "/taxii2/api/collections/" + collection + "/objects/?limit=" + std::to_string(limit);
        std::vector<Envelope> pages{page_of(srv, base)};
        while (pages.back().more && pages.size() < 100)
            pages.push_back(page_of(srv, base + "&next=" + *pages.back().next));
        return pages;
    }
};

const char* const kCurated = "/taxii2/api/collections/orvik-public-iocs/objects/";

TEST_F(TaxiiObjectsTest, CuratedIndicatorsAreValidStixWithEscapedPatterns) {
    RunningTaxii srv(path, std::nullopt);
    auto objects = objects_of(srv, kCurated);
    std::map<std::string, json> by_pattern;
    for (const auto& o : objects) by_pattern[o.at("pattern")] = o;
    // vt_hits of 2 or NULL and the unknown type are left out; the IP stored
    // for three items comes once.
    EXPECT_EQ(objects.size(), 5u);
    ASSERT_EQ(by_pattern.size(), 5u);
    const std::string url_pattern = R"([url:value = 'http://evil.example/a\'b\\c'])";
    const std::string sha256_pattern =
        "[file:hashes.'SHA-256' = 'ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789']";
    ASSERT_TRUE(by_pattern.count(url_pattern));
    ASSERT_TRUE(by_pattern.count(sha256_pattern));
    ASSERT_TRUE(by_pattern.count("[ipv4-addr:value = '10.0.0.1']"));
    ASSERT_TRUE(by_pattern.count("[file:hashes.MD5 = 'D41D8CD98F00B204E9800998ECF8427E']"));
    ASSERT_TRUE(by_pattern.count("[file:hashes.MD5 = 'd41d8cd98f00b204e9800998ecf8427e']"));

    const auto& url = by_pattern[url_pattern];
    std::vector<std::string> keys;
    for (auto it = url.begin(); it != url.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"confidence", "created", "description", "id", "labels",
                                              "modified", "name", "pattern", "pattern_type", "spec_version",
                                              "type", "valid_from"}));
    EXPECT_EQ(url.at("name"), R"(IOC url: http://evil.example/a'b\c)");
    EXPECT_EQ(url.at("labels"), json::array({"malicious-activity", "c2"}));
    EXPECT_EQ(url.at("confidence"), 30);
    EXPECT_EQ(url.at("description"), "VT hits: 3");
    EXPECT_EQ(url.at("pattern_type"), "stix");
    EXPECT_EQ(url.at("spec_version"), "2.1");

    // created and valid_from: the earliest sighting over the IOC's rows (an
    // offset turned into UTC, a text that is no time passed over); modified:
    // the enrichment time when it is later; the Unix epoch when no time is known.
    struct Times {
        std::string pattern, created, modified;
    };
    const Times times[] = {
        {url_pattern, "2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00.000Z"},
        {"[ipv4-addr:value = '10.0.0.1']", "2024-05-01T12:00:00.000Z", "2024-05-01T12:00:00.000Z"},
        {"[file:hashes.MD5 = 'D41D8CD98F00B204E9800998ECF8427E']", "2024-05-02T00:00:00.000Z",
         "2024-07-01T08:00:00.250Z"},
        {"[file:hashes.MD5 = 'd41d8cd98f00b204e9800998ecf8427e']", "2023-01-01T00:00:00.000Z",
         "2023-02-01T00:00:00.000Z"},
        {sha256_pattern, "1970-01-01T00:00:00.000Z", "1970-01-01T00:00:00.000Z"},
    };
    for (const auto& t : times) {
        const auto& o = by_pattern[t.pattern];
        EXPECT_EQ(o.at("created"), t.created) << t.pattern;
        EXPECT_EQ(o.at("valid_from"), t.created) << t.pattern;
        EXPECT_EQ(o.at("modified"), t.modified) << t.pattern;
    }

    std::set<std::string> ids;
    for (const auto& o : objects) {
        EXPECT_TRUE(std::regex_match(
            o.at("id").get<std::string>(),
            std::regex("indicator--[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
        ids.insert(o.at("id"));
    }
    EXPECT_EQ(ids.size(), objects.size());  // the two MD5 values that differ in case included
}

// An IOC is one object wherever it comes from: the bundle export holds the
// very objects the server serves, ids included, but for a digest in a
// pattern, which the bundle writes in lower case and the server as stored;
// two exports of one database hold the same.
TEST_F(TaxiiObjectsTest, TheBundleExportHoldsTheServedObjects) {
    RunningTaxii srv(path, std::nullopt);
    std::map<std::string, json> served;
    for (const auto& o : objects_of(srv, kCurated)) served[o.at("id")] = o;
    ASSERT_EQ(served.size(), 5u);
    int digests = 0;
    for (auto& [id, o] : served) {
        const std::string name = o.at("name"), pattern = o.at("pattern");
        if (!name.starts_with("IOC md5: ") && !name.starts_with("IOC sha256: ")) continue;
        const std::size_t value = pattern.find("= '") + 3;
        o["pattern"] = pattern.substr(0, value) + text::ascii_lower(pattern.substr(value));
        digests += o["pattern"] != pattern;
    }
    EXPECT_EQ(digests, 2);  // the upper-case MD5 and SHA-256
    auto conn = store::open_connection(path);
    const json first = json::parse(ioc::build_stix_bundle(conn));
    const json second = json::parse(ioc::build_stix_bundle(conn));
    EXPECT_NE(first.at("id"), second.at("id"));
    EXPECT_EQ(first.at("objects"), second.at("objects"));
    std::map<std::string, json> exported;
    for (const auto& o : first.at("objects")) exported[o.at("id")] = o;
    EXPECT_EQ(exported.size(), first.at("objects").size());  // one object per IOC
    EXPECT_EQ(exported, served);
}

// A client that polls must get the same object each time: same id, same
// times, same order, whichever server process answers.
TEST_F(TaxiiObjectsTest, EachIndicatorKeepsItsIdentityAcrossRequestsAndRestarts) {
    json first;
    {
        RunningTaxii srv(path, std::nullopt);
        first = objects_of(srv, kCurated);
        EXPECT_EQ(objects_of(srv, kCurated), first);
    }
    ASSERT_EQ(first.size(), 5u);
    RunningTaxii restarted(path, std::nullopt);
    EXPECT_EQ(objects_of(restarted, kCurated), first);

    // One more sighting of a stored IOC adds no object and keeps its id.
    store::open_connection(path).exec(
        "INSERT INTO iocs (item_id, type, value, first_seen_at) VALUES (2, 'url', "
        "'http://evil.example/a''b\\c', '2024-04-01 00:00:00')");
    auto again = objects_of(restarted, kCurated);
    ASSERT_EQ(again.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(again[i].at("id"), first[i].at("id"));
}

TEST_F(TaxiiObjectsTest, PagesFollowNextToTheEndGivingEveryObjectOnce) {
    {
        auto c = store::open_connection(path);
        for (int n = 5; n <= 8; ++n) put_object(c, stix_id(n), indicator_raw(stix_id(n)));
    }
    RunningTaxii srv(path, std::nullopt);
    // Five objects in each collection; the OSINT one has unreadable rows
    // between them, which take no place on a page.
    for (const char* collection : {"orvik-public-iocs", "osint-taxii-iocs"}) {
        const json whole = objects_of(srv, std::string("/taxii2/api/collections/") + collection + "/objects");
        ASSERT_EQ(whole.size(), 5u) << collection;
        for (unsigned limit : {1u, 2u, 4u, 5u, 6u}) {
            auto pages = all_pages(srv, collection, limit);
            const std::size_t want_pages = limit >= 5 ? 1 : (5 + limit - 1) / limit;
            ASSERT_EQ(pages.size(), want_pages) << collection << " limit " << limit;
            json joined = json::array();
            for (std::size_t i = 0; i < pages.size(); ++i) {
                EXPECT_EQ(pages[i].more, i + 1 < pages.size()) << collection << " limit " << limit;
                EXPECT_EQ(pages[i].objects.size(), i + 1 < pages.size() ? limit : 5 - limit * i);
                for (const auto& o : pages[i].objects) joined.push_back(o);
            }
            EXPECT_EQ(joined, whole) << collection << " limit " << limit;
        }
    }
    // The same token gives the same page again.
    auto pages = all_pages(srv, "orvik-public-iocs", 2);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(page_of(srv, std::string(kCurated) + "?limit=2&next=" + *pages[0].next).objects,
              pages[1].objects);
}

TEST_F(TaxiiObjectsTest, ANextThatIsNoTokenOfTheCollectionIsRefused) {
    RunningTaxii srv(path, std::string("k"));
    const std::string osint = "/taxii2/api/collections/osint-taxii-iocs/objects";
    auto curated_page = [&] {
        auto res = srv.get(std::string(kCurated) + "?limit=1", "k");
        return json::parse(res->body).at("next").get<std::string>();
    };
    const std::string token = curated_page();
    std::string flipped = token;
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    const std::string malformed = "Invalid next: not a page token of this server";
    struct Case {
        std::string target;
        std::string body;
    };
    const Case cases[] = {
        {std::string(kCurated) + "?next=", malformed},
        {std::string(kCurated) + "?next=zz", malformed},
        {std::string(kCurated) + "?next=%27%3B%20DROP%20TABLE%20iocs%3B--", malformed},
        {std::string(kCurated) + "?next=" + token.substr(0, token.size() - 1), malformed},
        {std::string(kCurated) + "?next=" + token + "A", malformed},
        {std::string(kCurated) + "?next=" + flipped, malformed},
        {std::string(kCurated) + "?next=" + std::string(3000, 'A'), malformed},
        {osint + "?next=" + token, "Invalid next: the page token belongs to another collection"},
    };
    for (const auto& c : cases) {
        auto res = srv.get(c.target, "k");
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, 400) << c.target;
        EXPECT_EQ(res->body, c.body) << c.target;
    }
    // The key is checked first; an unknown collection still answers the empty envelope.
    auto unkeyed = srv.get(std::string(kCurated) + "?next=zz");
    ASSERT_TRUE(unkeyed);
    EXPECT_EQ(unkeyed->status, 401);
    auto unknown = srv.get("/taxii2/api/collections/nope/objects?next=zz", "k");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->body, R"({"objects":[],"more":false})");
}

// Objects that earlier versions stored as any peer sent them are not served
// unless they are valid STIX stored under their own id.
TEST_F(TaxiiObjectsTest, OsintServesOnlyValidStoredIndicators) {
    struct Case {
        std::string row_id, raw, reason;
    };
    const std::string uuid = stix_id(9).substr(std::string("indicator--").size());
    const Case cases[] = {
        {"", R"({"id":"","type":"indicator"})", "`id` is empty"},
        {"indicator--0", R"({"id":5,"type":"indicator"})", "`id` is not text"},
        {"indicator--" + std::string(5000, 'a'), indicator_raw("indicator--" + std::string(5000, 'a')),
         "`id` is longer than 288 bytes"},
        {"indicator--1", indicator_raw("indicator--1"), "`id` is not of the form <type>--<UUID>"},
        {"malware--" + uuid, indicator_raw("malware--" + uuid),
         "`id` does not begin with the object's `type`"},
        // Cut at the NUL when it was stored.
        {stix_id(10), R"({"id":")" + stix_id(10) + R"(\u0000x","type":"indicator"})",
         "`id` holds a control character"},
        {stix_id(11), indicator_raw(stix_id(12)), "its `id` is not the one it is stored under"},
        {stix_id(13), std::string(610, '[') + std::string(610, ']'), "not a JSON object"},
    };
    {
        auto c = store::open_connection(path);
        for (const Case& k : cases) put_object(c, k.row_id, k.raw);
    }
    RunningTaxii srv(path, std::nullopt);
    auto objects = objects_of(srv, "/taxii2/api/collections/osint-taxii-iocs/objects");
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].dump(), R"({"a":2,"b":1,"id":")" + stix_id(1) + R"(","type":"indicator"})");
    const std::string err = captured.take_err();
    for (const Case& k : cases)
        EXPECT_NE(err.find(k.reason + "\n"), std::string::npos) << k.reason << "\n" << err;
}

TEST_F(TaxiiObjectsTest, LimitTable) {
    {
        auto c = store::open_connection(path);
        store::Transaction tx(c);
        for (int i = 0; i < 5100; ++i) put_object(c, stix_id(100 + i), indicator_raw(stix_id(100 + i)));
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
        auto page = page_of(srv, std::string("/taxii2/api/collections/osint-taxii-iocs/objects") + c.query);
        EXPECT_EQ(page.objects.size(), c.count) << c.query;
        EXPECT_TRUE(page.more) << c.query;  // 5101 objects in all
    }
    for (const char* bad :
         {"?limit=-1", "?limit=abc", "?limit=", "?limit=4294967296", "?limit=1&limit=2", "?limit=%zz"}) {
        auto res = srv.get(std::string("/taxii2/api/collections/osint-taxii-iocs/objects") + bad);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << bad;
        EXPECT_EQ(res->body.rfind("Failed to deserialize query string: ", 0), 0u) << bad << ": " << res->body;
    }
}

// A CVE has no pattern, and a value stored under a named type that cannot
// stand in that type's pattern (the store does not test it) makes none:
// such rows are left out and take no place under the limit.
TEST_F(TaxiiObjectsTest, RowsWithoutAValidPatternTakeNoPlaceUnderTheLimit) {
    std::string only = (dir / "cve-first.db").string();
    {
        auto c = store::open_connection(only);
        store::apply_schema(c);
        c.exec(R"SQL(
INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1');
INSERT INTO iocs (item_id, type, value) VALUES (1, 'cve', 'CVE-2024-1234'), (1, 'md5', 'abc'),
                                               (1, 'ip', '999.1.1.1'), (1, 'ip', '10.9.9.9');
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) VALUES ('CVE-2024-1234', 'cve', 9), ('abc', 'md5', 9),
                                                           ('999.1.1.1', 'ip', 9), ('10.9.9.9', 'ip', 9);
)SQL");
    }
    RunningTaxii srv(only, std::nullopt);
    for (const char* query : {"?limit=1", ""}) {
        auto objects =
            objects_of(srv, std::string("/taxii2/api/collections/orvik-public-iocs/objects") + query);
        ASSERT_EQ(objects.size(), 1u) << query;
        EXPECT_EQ(objects[0].at("pattern"), "[ipv4-addr:value = '10.9.9.9']");
    }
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
        {"no tables of ours", "CREATE TABLE t (x)", "ioc_enrichment"},
        {"pulled objects only", "CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT)",
         "ioc_enrichment"},
        {"indicators never enriched",
         "CREATE TABLE iocs (item_id INTEGER, type TEXT, value TEXT, "
         "first_seen_at TEXT, ingested_at TEXT)",
         "ioc_enrichment"},
        {"enrichment without indicators",
         "CREATE TABLE ioc_enrichment (id INTEGER PRIMARY KEY, ioc TEXT, ioc_type TEXT, vt_hits INTEGER, "
         "first_seen TEXT, enriched_at TEXT)",
         "iocs"},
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
INSERT INTO stix_objects VALUES (CAST(X'696E64696361746F722D2DC328' AS TEXT), 'indicator', '{"id":"x"}');
)SQL");
        c.execute("INSERT INTO stix_objects VALUES (?1, 'indicator', CAST(?2 AS TEXT))",
                  {stix_id(5), R"({"id":")" + stix_id(5) + "\",\"a\":\"\xC3(\"}"});
    }
    ASSERT_GT(curated_before, 0u);
    EXPECT_EQ(objects_of(srv, curated).size(), curated_before);
    // An id that is not valid UTF-8 is no id of the object stored under it.
    EXPECT_EQ(objects_of(srv, osint).size(), osint_before);
    // One line for each skipped row.
    std::string err = captured.take_err();
    const std::string line = "[taxii] skipped a row that is not valid UTF-8 text\n";
    std::size_t lines = 0;
    for (auto at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 2u) << err;
    EXPECT_NE(err.find("[taxii] skipped a stored object that is not valid STIX: "), std::string::npos) << err;
}

}  // namespace
}  // namespace orvik::testing
