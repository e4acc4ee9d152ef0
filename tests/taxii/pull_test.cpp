#include <gtest/gtest.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/text.h"
#include "store/stix_objects.h"
#include "taxii/media_types.h"
#include "taxii/pull.h"
#include "taxii/stix_check.h"
#include "taxii_fixture.h"

namespace orvik::testing {
namespace {

constexpr const char* kTaxiiJson = taxii::kTaxiiMediaType;
constexpr const char* kDiscovery = R"({"title":"fake","api_roots":["/whatever/"]})";

struct FakeTaxii {
    LoopbackServer srv;
    std::string discovery = kDiscovery;
    std::string collections =
        R"({"collections":[{"id":"c-1","title":"Other"},{"id":"c 2/x","title":"Enterprise ATT&CK"}]})";

    // Registers the discovery and collections answers; objects are left to the test.
    void basic() {
        srv.server().Get("/taxii/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(discovery, kTaxiiJson);
        });
        srv.server().Get("/taxii/api/collections/", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(collections, kTaxiiJson);
        });
    }
    std::string server_url() const { return srv.url("/taxii/"); }
};

struct TaxiiPullTest : ::testing::Test {
    TempDir dir;
    std::string db = (dir / "ti.db").string();
    Captured captured;
    FakeTaxii fake;

    taxii::TaxiiPullOptions options() {
        taxii::TaxiiPullOptions o;
        o.server = fake.server_url();
        o.collection = "Enterprise ATT&CK";
        o.db_path = db;
        return o;
    }
    std::vector<std::pair<std::string, std::string>> rows() {
        std::vector<std::pair<std::string, std::string>> out;
        auto c = store::open_connection(db);
        c.query("SELECT id, raw FROM stix_objects ORDER BY id", {},
                [&](const store::Row& r) { out.emplace_back(r.text(0), r.text(1)); });
        return out;
    }
    std::string pull_error(const taxii::TaxiiPullOptions& o, const taxii::TaxiiPullLimits& limits = {}) {
        try {
            taxii::taxii_pull(o, limits);
        } catch (const Error& e) {
            return e.message();
        }
        return "<no error>";
    }
};

TEST_F(TaxiiPullTest, PagesByTitleIntoStixObjects) {
    fake.basic();
    const std::string a = stix_id(1), b = stix_id(2, "malware");
    fake.srv.server().Get("/taxii/api/collections/c 2/x/objects/", [&](const httplib::Request& req,
                                                                       httplib::Response& res) {
        if (!req.has_param("next")) {
            res.set_content(R"({"more":true,"next":"p 2","objects":[)"
                            R"({"type":"indicator","id":")" +
                                a +
                                R"(","z":1,"a":[{"y":1,"b":2}]},)"
                                R"({"type":"malware","id":")" +
                                b +
                                R"("},)"
                                R"({"type":"note"},42]})",
                            kTaxiiJson);
        } else if (req.get_param_value("next") == "p 2") {
            res.set_content(R"({"more":false,"objects":[{"id":")" + a + R"(","type":"indicator","v":2}]})",
                            kTaxiiJson);
        } else {
            res.status = 500;
        }
    });
    fake.srv.start();
    auto o = options();
    o.api_key = "k";
    taxii::taxii_pull(o);
    EXPECT_EQ(captured.out, "[taxii] connected to " + fake.server_url() +
                                "\n[taxii] using collection: c 2/x\n"
                                "[taxii] pulled 5 objects (3 stored or replaced, 2 skipped)\n"
                                "[taxii] stored into " +
                                db + "\n");
    EXPECT_EQ(captured.err,
              "[taxii] skipped 2 objects that are not valid STIX (the first: `id` is not text)\n");
    // The later page replaced the object of the same id; keys are sorted.
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{
                          {a, R"({"id":")" + a + R"(","type":"indicator","v":2})"},
                          {b, R"({"id":")" + b + R"(","type":"malware"})"}}));
    // TAXII 2.1 URLs keep their final slash.
    auto reqs = fake.srv.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].target, "/taxii/api/collections/");  // one slash between the parts
    EXPECT_EQ(reqs[2].target, "/taxii/api/collections/c%202%2Fx/objects/?limit=1000");
    EXPECT_EQ(reqs[3].target, "/taxii/api/collections/c%202%2Fx/objects/?limit=1000&next=p%202");
    for (const auto& r : reqs) {
        auto auth = r.headers.find("Authorization");
        ASSERT_NE(auth, r.headers.end());
        EXPECT_EQ(auth->second, "Bearer k");
        EXPECT_EQ(r.headers.count("Accept"), 1u);
        EXPECT_EQ(r.headers.find("Accept")->second, kTaxiiJson);
        EXPECT_EQ(r.headers.find("User-Agent")->second.rfind("OrvIK-TI/0.9 (+", 0), 0u);
        // One connection serves the whole pull.
        EXPECT_EQ(r.remote_port, reqs[0].remote_port);
    }
}

TEST_F(TaxiiPullTest, NoTitleMatchUsesTheFirstAndAMissingListStoresNothing) {
    fake.collections = R"({"collections":[{"id":"first","title":null},{"id":"second"}]})";
    fake.basic();
    fake.srv.server().Get(
        "/taxii/api/collections/first/objects/",
        [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", kTaxiiJson); });
    fake.srv.start();
    auto o = options();
    o.api_root = "api";  // no slashes: still joined with exactly one
    taxii::taxii_pull(o);
    EXPECT_NE(captured.out.find("[taxii] using collection: first\n"
                                "[taxii] pulled 0 objects (0 stored or replaced, 0 skipped)\n"
                                "[taxii] stored into "),
              std::string::npos);
    EXPECT_TRUE(rows().empty());  // the table exists, empty
    for (const auto& r : fake.srv.requests()) EXPECT_EQ(r.headers.count("Authorization"), 0u);
}

// A title the user names, even the default's, must be there: the pull then
// ends naming the titles offered, before it touches the database.
TEST_F(TaxiiPullTest, ANamedTitleThatNoCollectionHasIsAnError) {
    fake.collections =
        R"({"collections":[{"id":"a","title":"Alpha"},{"id":"u"},{"id":"b","title":"Beta\u001b[1m"}]})";
    fake.basic();
    fake.srv.start();
    auto o = options();
    o.collection_required = true;
    EXPECT_EQ(pull_error(o),
              "no collection titled \"Enterprise ATT&CK\"; the API root offers \"Alpha\", "
              "\"Beta\\u{1B}[1m\"");
    o.collection = "Gamma";
    EXPECT_EQ(pull_error(o),
              "no collection titled \"Gamma\"; the API root offers \"Alpha\", \"Beta\\u{1B}[1m\"");
    EXPECT_FALSE(std::filesystem::exists(db));
    EXPECT_EQ(fake.srv.count("/taxii/api/collections/a/objects/"), 0u);
    // With no title at all, the error says so.
    fake.collections = R"({"collections":[{"id":"u"}]})";
    EXPECT_EQ(pull_error(o), "no collection titled \"Gamma\"; the API root offers no titled collection");
}

// The collections document: each entry is read for its id and title, as a
// tree of the document would give them (of a repeated member the last,
// escapes decoded); one of the wrong shape ends the pull.
TEST_F(TaxiiPullTest, CollectionsDocumentsAreReadEntryByEntry) {
    fake.basic();
    fake.srv.server().Get(
        R"(/taxii/api/collections/[^/]+/objects/)",
        [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", kTaxiiJson); });
    fake.srv.start();
    struct Case {
        std::string document, outcome;  // the collection used, or the error
    } cases[] = {
        {R"({"collections":[{"id":"a"},{"id":"b","title":"Enterprise ATT&CK"}]})", "b"},
        {R"({"collections":[{"id":"a","title":"Other"}]})", "a"},
        {R"({"collections":[{"id":"x","title":"Enterprise ATT&CK","id":"b"}]})", "b"},
        {R"({"collections":[{"id":"\u0063","title":"Enterprise ATT\u0026CK"}]})", "c"},
        {R"({"collections":[],"collections":[{"id":"d"}]})", "d"},
        {R"([])", "invalid type: expected a collections document (a JSON object)"},
        {R"({"collections":{}})", "invalid type: `collections` is not a list"},
        {R"({"collections":null})", "invalid type: `collections` is not a list"},
        {R"({"collections":[{"id":"a"},1]})", "invalid type: collection 1 is not an object"},
        {R"({"collections":[{"id":"a","title":"Enterprise ATT&CK"},{"id":5}]})",
         "invalid type: `id` of collection 1 is not a string"},
        {R"({"collections":[{"id":"a","title":3}]})",
         "invalid type: `title` of collection 0 is not a string"},
    };
    for (const Case& c : cases) {
        fake.collections = c.document;
        captured.out.clear();
        const std::string error = pull_error(options());
        if (error == "<no error>")
            EXPECT_NE(captured.out.find("[taxii] using collection: " + c.outcome + "\n"), std::string::npos)
                << c.document << "\n"
                << captured.out;
        else
            EXPECT_EQ(error, c.outcome) << c.document;
    }
}

// The chosen collection's id is taken up to 4,096 bytes of its text
// (escapes decoded); a longer one ends the pull before it is printed or
// asked for. Ids of the collections not chosen are not looked at.
TEST_F(TaxiiPullTest, ACollectionIdBeyondTheBoundIsRefused) {
    fake.basic();
    fake.srv.server().Get(
        R"(/taxii/api/collections/[^/]+/objects/)",
        [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", kTaxiiJson); });
    fake.srv.start();
    auto times = [](std::string_view part, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += part;
        return out;
    };
    auto listing = [](const std::string& other_id, const std::string& chosen_id) {
        return R"({"collections":[{"id":")" + other_id + R"(","title":"Other"},{"id":")" + chosen_id +
               R"(","title":"Enterprise ATT&CK"}]})";
    };
    const std::string huge(8u << 20, 'h');
    struct Case {
        std::string name, collections;
        std::string used;     // the id printed, when the pull goes on
        std::string refusal;  // else the error
    } cases[] = {
        {"AtTheBound", listing("o", std::string(4096, 'a')), std::string(4096, 'a'), {}},
        {"OneByteBeyond",
         listing("o", std::string(4097, 'a')),
         {},
         "the id of collection 1 is 4,097 bytes long, beyond the 4,096-byte bound"},
        {"EscapesCountAsTheirText", listing("o", times("\\u0061", 4096)), std::string(4096, 'a'), {}},
        {"ASurrogatePairIsFourBytes",
         listing("o", std::string(4092, 'a') + "\\ud83d\\ude00"),
         std::string(4092, 'a') + "\U0001F600",
         {}},
        {"ATwoByteCharacterAtTheEnd",
         listing("o", std::string(4095, 'a') + "\u00e9"),
         {},
         "the id of collection 1 is 4,097 bytes long, beyond the 4,096-byte bound"},
        {"ALongIdNotChosen", listing(huge, "c"), "c", {}},
        {"TheFirstStandingInForNoMatch",
         R"({"collections":[{"id":")" + huge + R"("}]})",
         {},
         "the id of collection 0 is 8,388,608 bytes long, beyond the 4,096-byte bound"},
        {"SixMegabytesOfEscapes",
         listing("o", times("\\u0068", 1u << 20)),
         {},
         "the id of collection 1 is 1,048,576 bytes long, beyond the 4,096-byte bound"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.collections = c.collections;
        captured.out.clear();
        const std::size_t objects_before = fake.srv.requests().size();
        auto o = options();
        o.db_path = (dir / (c.name + ".db")).string();
        const std::string error = pull_error(o);
        const std::size_t objects_asked = fake.srv.requests().size() - objects_before - 2;
        if (c.refusal.empty()) {
            EXPECT_EQ(error, "<no error>");
            EXPECT_NE(captured.out.find("[taxii] using collection: " + c.used + "\n"), std::string::npos);
            EXPECT_EQ(objects_asked, 1u);
            continue;
        }
        EXPECT_EQ(error, c.refusal);
        // Nothing of the id was printed or sent, and no database was made.
        EXPECT_EQ(captured.out, "[taxii] connected to " + fake.server_url() + "\n");
        EXPECT_EQ(objects_asked, 0u);
        EXPECT_FALSE(std::filesystem::exists(o.db_path));
    }
}

TEST_F(TaxiiPullTest, FailuresEndThePullWithClearErrors) {
    fake.srv.server().Get(R"(/(empty|nokey|noid)/)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", kTaxiiJson);
    });
    fake.srv.server().Get("/empty/collections/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"collections":[]})", kTaxiiJson);
    });
    // TAXII 2.1 lets an API root without collections leave the list out.
    fake.srv.server().Get("/nokey/collections/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({})", kTaxiiJson);
    });
    fake.srv.server().Get("/noid/collections/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"collections":[{"title":"x"}]})", kTaxiiJson);
    });
    fake.srv.server().Get("/gone/", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("no such\x1b[31m page " + std::string(5000, 'x'), "text/plain");
    });
    fake.srv.server().Get("/html/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<html>hi</html>", "text/html");
    });
    fake.srv.start();
    auto o = options();
    auto with = [&](const std::string& server_path, const std::string& root) {
        auto x = o;
        x.server = fake.srv.url(server_path);
        x.api_root = root;
        return x;
    };
    // Collections documents of the wrong shape.
    EXPECT_EQ(pull_error(with("/empty/", "")), "no collection found");
    EXPECT_EQ(pull_error(with("/nokey/", "")), "no collection found");
    EXPECT_EQ(pull_error(with("/noid/", "/")), "missing field `id` in collection 0");
    // A 404 carries its body, capped and with control characters escaped.
    std::string gone = pull_error(with("/gone/", "/api/"));
    EXPECT_EQ(
        gone.rfind("HTTP 404 Not Found for " + fake.srv.url("/gone/") + ": no such\\u{1B}[31m page xxx", 0),
        0u)
        << gone;
    EXPECT_NE(gone.find(" bytes in all)"), std::string::npos);
    EXPECT_LT(gone.size(), 4300u);
    // A success that is not JSON.
    std::string html = pull_error(with("/html/", "/api/"));
    EXPECT_EQ(html.rfind("JSON decode failed for " + fake.srv.url("/html/") + ": ", 0), 0u) << html;
    EXPECT_NE(html.find("\nBody: <html>hi</html>"), std::string::npos) << html;
    // Nothing listening.
    auto dead = o;
    dead.server = "http://127.0.0.1:1/taxii/";
    EXPECT_NE(pull_error(dead), "<no error>");
    EXPECT_FALSE(std::filesystem::exists(db));
}

TEST_F(TaxiiPullTest, FollowsRedirects) {
    fake.srv.server().Get(
        "/old/", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/taxii/"); });
    fake.basic();
    fake.srv.server().Get("/old/api/collections/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/taxii/api/collections/");
    });
    fake.srv.server().Get(
        "/old/api/collections/c 2/x/objects/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"objects":[{"id":")" + stix_id(1) + R"(","type":"indicator"}]})", kTaxiiJson);
        });
    fake.srv.start();
    auto o = options();
    o.server = fake.srv.url("/old/");
    taxii::taxii_pull(o);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(fake.srv.count("/taxii/"), 1u);
}

TEST_F(TaxiiPullTest, AnInsertFailureLeavesTheTableAsItWas) {
    const std::string old_id = stix_id(1), new_id = stix_id(2), bad_id = stix_id(3);
    {
        auto c = store::open_connection(db);
        c.exec(R"SQL(
CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
INSERT INTO stix_objects VALUES (')SQL" +
               old_id + R"SQL(', 'indicator', '{"id":"old"}');
CREATE TRIGGER refuse BEFORE INSERT ON stix_objects WHEN NEW.id = ')SQL" +
               bad_id + R"SQL('
BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;
)SQL");
    }
    fake.basic();
    fake.srv.server().Get("/taxii/api/collections/c 2/x/objects/", [&](const httplib::Request&,
                                                                       httplib::Response& res) {
        res.set_content(R"({"objects":[{"id":")" + new_id + R"(","type":"indicator"},{"id":")" + old_id +
                            R"(","type":"indicator","v":1},{"id":")" + bad_id + R"(","type":"indicator"}]})",
                        kTaxiiJson);
    });
    fake.srv.start();
    EXPECT_EQ(pull_error(options()), "refused by trigger");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{old_id, R"({"id":"old"})"}}));
    EXPECT_NE(captured.out.find("[taxii] pulled 0 objects (0 stored or replaced, 0 skipped)\n"),
              std::string::npos);
    EXPECT_EQ(captured.out.find("stored into"), std::string::npos);
}

TEST_F(TaxiiPullTest, AnotherProgramsDatabaseIsLeftByteIdentical) {
    {
        auto c = store::open_connection(db);
        c.exec(
            "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT); INSERT INTO notes VALUES (1, 'keep');");
    }
    const std::string before = read_file(db);
    fake.basic();
    fake.srv.server().Get(
        "/taxii/api/collections/c 2/x/objects/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"objects":[{"id":")" + stix_id(1) + R"(","type":"indicator"}]})", kTaxiiJson);
        });
    fake.srv.start();
    EXPECT_EQ(pull_error(options()), "not an orvik-ti database: " + db);
    EXPECT_EQ(read_file(db), before);
    EXPECT_EQ(captured.out.find("stored into"), std::string::npos);
}

// A server as strict as the standard allows: the TAXII media type or 406,
// its Basic credentials or 401, and a `next` only together with `limit`.
// Its credentials come inside the URL and must never be printed.
TEST_F(TaxiiPullTest, AStrictServerWithBasicCredentialsIsPulledCompletely) {
    const std::string basic = "Basic cmVhZGVyOnMzY3IldA==";  // reader:s3cr%t
    auto strict = [basic](const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Accept") != kTaxiiJson) {
            res.status = 406;
            return false;
        }
        if (req.get_header_value("Authorization") != basic) {
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"taxii\"");
            return false;
        }
        return true;
    };
    auto& srv = fake.srv.server();
    srv.Get("/taxii/", [strict](const httplib::Request& req, httplib::Response& res) {
        if (strict(req, res))
            res.set_content(R"({"title":"strict","api_roots":["/taxii/api/"]})", kTaxiiJson);
    });
    srv.Get("/taxii/api/collections/", [strict](const httplib::Request& req, httplib::Response& res) {
        if (strict(req, res))
            res.set_content(R"({"collections":[{"id":"att","title":"Enterprise ATT&CK"}]})", kTaxiiJson);
    });
    // Three pages of two objects; the server would send more than asked for
    // when `limit` were missing, and fails a `next` without it.
    srv.Get("/taxii/api/collections/att/objects/",
            [strict](const httplib::Request& req, httplib::Response& res) {
                if (!strict(req, res)) return;
                if (!req.has_param("limit")) {
                    if (req.has_param("next"))
                        res.status = 500;
                    else
                        res.set_content(R"({"objects":[]})", kTaxiiJson);
                    return;
                }
                const std::string next = req.has_param("next") ? req.get_param_value("next") : "0";
                const int page = std::stoi(next);
                std::string body = R"({"objects":[)";
                for (int i = 0; i < 2; ++i) {
                    const int n = page * 2 + i;
                    body += std::string(i ? "," : "") + R"({"type":"attack-pattern","id":")" +
                            stix_id(n, "attack-pattern") + R"("})";
                }
                body += "]";
                if (page < 2) body += R"(,"more":true,"next":")" + std::to_string(page + 1) + "\"";
                res.set_content(body + "}", kTaxiiJson);
            });
    fake.srv.start();

    auto o = options();
    o.server = "http://reader:s3cr%25t@127.0.0.1:" + std::to_string(fake.srv.port()) + "/taxii/";
    taxii::taxii_pull(o);
    EXPECT_EQ(rows().size(), 6u);
    // The server's URL as printed: its user-info marked.
    const std::string shown = "http://***@" + fake.server_url().substr(std::string("http://").size());
    EXPECT_EQ(captured.out, "[taxii] connected to " + shown +
                                "\n[taxii] using collection: att\n"
                                "[taxii] pulled 6 objects (6 stored or replaced, 0 skipped)\n"
                                "[taxii] stored into " +
                                db + "\n");
    auto reqs = fake.srv.requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[4].target, "/taxii/api/collections/att/objects/?limit=1000&next=2");

    // Failures print the URL with its user-info marked, the HTTP status line too;
    // an empty body leaves no colon after the URL.
    auto wrong = o;
    wrong.server = "http://reader:wrong-pw@127.0.0.1:" + std::to_string(fake.srv.port()) + "/taxii/";
    EXPECT_EQ(pull_error(wrong), "HTTP 401 Unauthorized for " + shown);
    wrong.server = "http://reader:wrong-pw@127.0.0.1:1/taxii/";
    const std::string refused = pull_error(wrong);
    EXPECT_NE(refused, "<no error>");
    for (const std::string& text : {captured.out, captured.err, refused}) {
        EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
        EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;
        EXPECT_EQ(text.find("reader"), std::string::npos) << text;
    }
}

// Our own server, pulled twice with a restart between: every page is read
// (more objects than one page of the pull holds) and each object is stored
// once, under the id the server gives it every time.
TEST_F(TaxiiPullTest, OurOwnServerIsPulledWholeAndAgainWithoutDuplicates) {
    const std::string served = (dir / "served.db").string();
    {
        auto c = store::open_connection(served);
        store::apply_schema(c);
        c.exec(R"SQL(
INSERT INTO items (id, source, source_url, item_url) VALUES (1, 's', 'https://s/', 'https://s/1'),
                                                      (2, 's', 'https://s/', 'https://s/2');
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 2500)
INSERT INTO iocs (item_id, type, value, first_seen_at) SELECT 1, 'domain', 'host' || k || '.example', '2024-05-01 12:00:00' FROM n;
INSERT INTO iocs (item_id, type, value, first_seen_at) SELECT 2, type, value, '2024-06-01 12:00:00' FROM iocs;
INSERT INTO ioc_enrichment (ioc, ioc_type, vt_hits) SELECT DISTINCT value, type, 5 FROM iocs;
CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 1500)
INSERT INTO stix_objects SELECT printf('indicator--00000000-0000-4000-8000-%012d', k), 'indicator',
  printf('{"id":"indicator--00000000-0000-4000-8000-%012d","type":"indicator"}', k) FROM n;
)SQL");
    }
    struct Case {
        const char* title;
        std::size_t count;
    };
    for (const Case& c : {Case{"OrvIK Curated IOCs", 2500}, Case{"OSINT TAXII IOCs", 1500}}) {
        const std::string into = (dir / (std::string(c.title) + ".db")).string();
        for (int run = 0; run < 2; ++run) {
            RunningTaxii srv(served, std::nullopt);
            taxii::TaxiiPullOptions o;
            o.server = "http://127.0.0.1:" + std::to_string(srv.port()) + "/taxii2/";
            o.collection = c.title;
            o.db_path = into;
            taxii::taxii_pull(o);
            EXPECT_NE(captured.out.find("[taxii] pulled " + std::to_string(c.count) + " objects (" +
                                        std::to_string(c.count) + " stored or replaced, 0 skipped)\n"),
                      std::string::npos)
                << c.title << captured.out;
            captured.out.clear();
            auto conn = store::open_connection(into);
            EXPECT_EQ(count_rows(conn, "SELECT COUNT(*) FROM stix_objects"),
                      static_cast<std::int64_t>(c.count))
                << c.title << " run " << run;
            EXPECT_EQ(count_rows(conn, "SELECT COUNT(*) FROM stix_objects WHERE type = 'indicator'"),
                      static_cast<std::int64_t>(c.count));
        }
    }
}

// ---- peers that are broken or hostile ----

// A peer whose objects pages are made by `page(n, next)` for the n-th
// request (from 1) and the `next` it carries (empty for the first).
struct HostilePeer : TaxiiPullTest {
    static constexpr const char* kCollections = R"({"collections":[{"id":"c","title":"Enterprise ATT&CK"}]})";
    std::function<std::string(int, const std::string&)> page;
    // The status of the n-th objects request, when given; else 200.
    std::function<int(int)> status;
    std::atomic<int> requests{0};
    // When above zero, the pages after the first come a byte at a time, this
    // many milliseconds apart.
    std::atomic<int> drip_ms{0};
    void SetUp() override {
        fake.collections = kCollections;
        fake.basic();
        fake.srv.server().Get(
            "/taxii/api/collections/c/objects/", [this](const httplib::Request& req, httplib::Response& res) {
                const std::string next = req.has_param("next") ? req.get_param_value("next") : "";
                const int n = ++requests;
                std::string body = page(n, next);
                if (status) res.status = status(n);
                const int drip = drip_ms;
                if (drip == 0 || n == 1) return res.set_content(body, kTaxiiJson);
                res.set_content_provider(body.size(), kTaxiiJson,
                                         [body, pause = std::chrono::milliseconds(drip)](
                                             std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                             std::this_thread::sleep_for(pause);
                                             return sink.write(body.data() + offset, 1);
                                         });
            });
    }
    void start() { fake.srv.start(); }
};

// Objects `from` to `to` - 1, each valid.
std::string valid_objects(int from, int to, const std::string& extra = {}) {
    std::string out;
    for (int n = from; n < to; ++n)
        out += (n > from ? "," : "") + std::string(R"({"type":"indicator","id":")") + stix_id(n) + "\"" +
               extra + "}";
    return out;
}

std::string envelope(const std::string& objects, const std::string& next = {}) {
    std::string out = R"({"objects":[)" + objects + "]";
    if (!next.empty()) out += R"(,"more":true,"next":")" + next + "\"";
    return out + "}";
}

TEST_F(HostilePeer, NestingBeyondTheBoundIsThatPagesErrorAndEarlierPagesStay) {
    page = [](int n, const std::string&) {
        if (n == 1) return envelope(valid_objects(1, 3), "2");
        // 100,000 levels inside one object of 200 KB.
        return envelope(valid_objects(3, 4) + R"(,{"type":"indicator","deep":)" + std::string(100000, '[') +
                        std::string(100000, ']') + "}");
    };
    start();
    const std::string error = pull_error(options());
    EXPECT_EQ(error,
              "JSON decode failed for " + fake.srv.url("/taxii/api/collections/c/objects/") +
                  "?limit=1000&next=2: nested deeper than 512 levels; 2 objects stored from page 1 are "
                  "kept");
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_NE(captured.out.find("[taxii] pulled 2 objects (2 stored or replaced, 0 skipped)\n"),
              std::string::npos);
    EXPECT_EQ(captured.out.find("stored into"), std::string::npos);
}

// An object nested right up to the bound is an object like any other.
TEST_F(HostilePeer, NestingUpToTheBoundIsStored) {
    // The envelope, its list and the object take three of the 512 levels.
    page = [](int, const std::string&) {
        return envelope(valid_objects(1, 2, R"(,"deep":)" + std::string(509, '[') + std::string(509, ']')));
    };
    start();
    taxii::taxii_pull(options());
    ASSERT_EQ(rows().size(), 1u);
    const std::string raw = rows()[0].second;
    EXPECT_EQ(std::count(raw.begin(), raw.end(), '['), 509);
}

bool built_with_address_sanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// The process's resident size and its peak, in bytes, from /proc.
std::pair<std::size_t, std::size_t> resident_and_peak() {
    std::ifstream status("/proc/self/status");
    std::size_t rss = 0, hwm = 0;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) rss = std::stoul(line.substr(6)) * 1024;
        if (line.rfind("VmHWM:", 0) == 0) hwm = std::stoul(line.substr(6)) * 1024;
    }
    return {rss, hwm};
}

// Pages for ever: each is stored before the next is asked for, the pull
// stops at its page bound, which is its error, and its memory stays within
// one page's worth (64 MiB and three times the page), not the sum of all pages.
TEST_F(HostilePeer, PagesForEverAreStoredAsReadWithinThePageBoundAndBoundedMemory) {
    // Fewer under the sanitizers, which make the peak meaningless anyway.
    const int kPerPage = built_with_address_sanitizer() ? 250 : 2500, kPages = 8;
    // Objects whose trees take several times their text.
    std::string filler;
    for (int i = 0; i < 40; ++i) filler += i ? ",0" : "0";
    std::vector<std::int64_t> stored_before;  // rows when page n was asked for
    std::size_t page_bytes = 0;
    page = [&](int n, const std::string&) {
        if (n == 1) {
            stored_before.push_back(0);  // the pull makes its table after the collection is chosen
        } else {
            auto c = store::open_connection(db);
            stored_before.push_back(count_rows(c, "SELECT COUNT(*) FROM stix_objects"));
        }
        std::string body =
            envelope(valid_objects(n * kPerPage, (n + 1) * kPerPage, R"(,"x":[)" + filler + "]"),
                     "p" + std::to_string(n));
        page_bytes = std::max(page_bytes, body.size());
        return body;
    };
    start();
    taxii::TaxiiPullLimits limits;
    limits.max_pages = kPages;
    // The peak from here on: the pull's own memory.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const auto [rss_before, peak_reset] = resident_and_peak();
    const std::string error = pull_error(options(), limits);
    const auto [rss_after, peak] = resident_and_peak();
    (void)rss_after;

    const std::string all_grouped = kPerPage == 2500 ? "20,000" : "2,000";
    EXPECT_EQ(error, "the pull stopped before the end of the collection (8-page bound); " + all_grouped +
                         " objects stored, " + all_grouped + " received");
    EXPECT_EQ(requests, kPages);
    ASSERT_EQ(stored_before.size(), static_cast<std::size_t>(kPages));
    for (int n = 2; n <= kPages; ++n) EXPECT_EQ(stored_before[n - 1], (n - 1) * kPerPage) << "page " << n;
    EXPECT_EQ(rows().size(), static_cast<std::size_t>(kPages * kPerPage));
    const std::string all = std::to_string(kPages * kPerPage);
    EXPECT_NE(
        captured.out.find("[taxii] pulled " + all + " objects (" + all + " stored or replaced, 0 skipped)\n"),
        std::string::npos)
        << captured.out;
    EXPECT_EQ(captured.out.find("stored into"), std::string::npos);
    EXPECT_EQ(captured.err, "");
    // Under the sanitizers the resident size is mostly theirs; where the
    // kernel cannot reset the peak it says nothing of this pull.
    const bool peak_is_the_pulls = !built_with_address_sanitizer() && peak_reset <= rss_before + (1u << 20);
    if (peak_is_the_pulls) {
        EXPECT_LT(peak - rss_before, (64u << 20) + 3 * page_bytes) << "page of " << page_bytes << " bytes";
    }
}

// Whatever the shape of an answer, the pull takes no more than that bound:
// many tiny elements or members, one object of them; a tree is made of no
// part of it. Each shape is large enough for a tree or a list of its parts
// to pass the bound.
struct ShapedAnswer : HostilePeer, ::testing::WithParamInterface<int> {
    struct Shape {
        std::string name, discovery, collections, page;
        std::size_t read;
        std::optional<std::string> stored;  // the object as stored, when one is
    };
    static constexpr int kShapes = 6;

    // `part` (which ends in a comma) `times` over, without the last comma.
    static std::string repeated(std::string_view part, std::size_t times) {
        std::string out(part);
        out.reserve(part.size() * times);
        while (out.size() < part.size() * times)
            out.append(out, 0, std::min(out.size(), part.size() * times - out.size()));
        out.pop_back();
        return out;
    }

    // Under the sanitizers, which make the peak meaningless, small ones.
    static Shape shape(int k) {
        const std::size_t m = built_with_address_sanitizer() ? 1 : 256;  // of 16 Ki tiny parts
        const std::string object = valid_objects(1, 2), head = object.substr(0, object.size() - 1) + ",";
        const std::string stored = R"({"id":")" + stix_id(1) + R"(","type":"indicator")";
        Shape s{"", kDiscovery, kCollections, envelope(object), 1, stored + "}"};
        switch (k) {
            case 0: {
                const std::size_t n = m * (20u << 10);
                s = {"TinyElements", kDiscovery, kCollections, envelope(repeated("0,", n)), n, {}};
                break;
            }
            case 1:
                s.name = "AnEnvelopeOfTinyMembers";
                s.page = "{" + repeated("\"\":0,", m * (10u << 10)) + R"(,"objects":[)" + object + "]}";
                break;
            case 2: {
                const std::string zeros = repeated("0,", m * (16u << 10));
                s.name = "AnObjectOfTinyElements";
                s.page = envelope(head + R"("x":[)" + zeros + "]}");
                s.stored = stored + R"(,"x":[)" + zeros + "]}";
                break;
            }
            case 3: {
                // Distinct keys in their order, all before "id".
                constexpr std::string_view kDigits =
                    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
                std::string members;
                for (std::size_t i = 0; i < m * (4u << 10); ++i) {
                    const char key[] = {'"',
                                        kDigits[i / (62 * 62 * 62)],
                                        kDigits[i / (62 * 62) % 62],
                                        kDigits[i / 62 % 62],
                                        kDigits[i % 62],
                                        '"',
                                        ':',
                                        '0',
                                        ','};
                    members.append(key, sizeof key);
                }
                members.pop_back();
                s.name = "AnObjectOfMembers";
                s.page = envelope(head + members + "}");
                s.stored = "{" + members + "," + stored.substr(1) + "}";
                break;
            }
            case 4:
                s.name = "ADiscoveryAnswerOfTinyElements";
                s.discovery = "[" + repeated("0,", m * (20u << 10)) + "]";
                break;
            case 5:
                s.name = "ACollectionsDocumentOfTinyEntries";
                s.collections = R"({"collections":[)" + repeated(R"({"id":""},)", m * (2u << 10)) +
                                R"(,{"id":"c","title":"Enterprise ATT&CK"}]})";
                break;
        }
        return s;
    }
};

TEST_P(ShapedAnswer, StaysWithinTheMemoryBound) {
    const Shape answer = shape(GetParam());
    fake.discovery = answer.discovery;
    fake.collections = answer.collections;
    page = [&](int, const std::string&) { return answer.page; };
    start();
    const std::size_t largest =
        std::max({answer.discovery.size(), answer.collections.size(), answer.page.size()});
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const auto [rss_before, peak_reset] = resident_and_peak();
    taxii::taxii_pull(options());
    const auto [rss_after, peak] = resident_and_peak();
    (void)rss_after;

    const std::size_t stored = answer.stored ? 1 : 0;
    EXPECT_NE(captured.out.find("[taxii] pulled " + std::to_string(answer.read) + " objects (" +
                                std::to_string(stored) + " stored or replaced"),
              std::string::npos)
        << captured.out;
    const auto stored_rows = rows();
    ASSERT_EQ(stored_rows.size(), stored);
    // Written as the JSON library writes a tree of the object.
    if (answer.stored) {
        EXPECT_TRUE(stored_rows[0].second == *answer.stored);
    }
    if (!built_with_address_sanitizer() && peak_reset <= rss_before + (1u << 20)) {
        EXPECT_LT(peak - rss_before, (64u << 20) + 3 * largest) << "largest answer " << largest << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, ShapedAnswer, ::testing::Range(0, ShapedAnswer::kShapes),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return ShapedAnswer::shape(info.param).name;
                         });

// Numbers written out in full make an object longer than its text: it is
// stored as long as that fits the answer up to its end or is not much; an
// object that grows beyond both is skipped.
TEST_F(HostilePeer, ObjectsLongerWrittenOutThanSentAreStoredWithinBounds) {
    auto with_numbers = [](int n, std::size_t count) {
        std::string numbers(5 * count - 1, ',');
        for (std::size_t i = 0; i < count; ++i) numbers.replace(5 * i, 4, "1e14");
        return R"({"type":"indicator","id":")" + stix_id(n) + R"(","n":[)" + numbers + "]}";
    };
    auto written = [](int n, std::size_t count) {
        std::string numbers;
        for (std::size_t i = 0; i < count; ++i) numbers += (i ? "," : "") + std::string("100000000000000.0");
        return R"({"id":")" + stix_id(n) + R"(","n":[)" + numbers + R"(],"type":"indicator"})";
    };
    const std::size_t grows = (17u << 20) / 13;  // by 13 bytes each
    page = [&](int n, const std::string&) {
        // The first grows beyond the answer before its end, the second fits there.
        if (n == 1) return envelope(with_numbers(1, 8) + "," + with_numbers(2, 8), "2");
        return envelope(with_numbers(3, grows) + "," + valid_objects(4, 5));
    };
    start();
    taxii::taxii_pull(options());
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].second, written(1, 8));
    EXPECT_EQ(stored[1].second, written(2, 8));
    EXPECT_EQ(stored[2].first, stix_id(4));
    EXPECT_NE(captured.out.find("[taxii] pulled 4 objects (3 stored or replaced, 1 skipped)\n"),
              std::string::npos)
        << captured.out;
    EXPECT_EQ(
        captured.err,
        "[taxii] skipped 1 objects that are not valid STIX (the first: written out it is longer than the "
        "answer up to its end)\n");
}

// A page token goes into the next request however long, unless no request
// can carry it: one longer than a URL may be is refused before it is
// encoded, one that makes the request larger than libcurl sends is named
// so; what the pages before stored is kept.
TEST_F(HostilePeer, APageTokenTooLongForARequestEndsThePull) {
    start();
    const std::string objects_url = fake.srv.url("/taxii/api/collections/c/objects/");
    const std::size_t request_token = 3u << 19;  // 1.5 MiB
    struct Case {
        std::size_t token;
        std::string error;
    } cases[] = {
        {8000000, "the server's page token is too long to ask for the next page with (8000000 bytes)"},
        {request_token,
         "error sending request for url (" + objects_url + "): request larger than 1 MiB (its URL is " +
             std::to_string((objects_url + "?limit=1000&next=").size() + request_token) + " bytes)"},
    };
    const Case* current = nullptr;
    page = [&](int n, const std::string&) {
        if (n == 1) return envelope(valid_objects(1, 2), std::string(4000, 'a'));
        return envelope(valid_objects(2, 3), std::string(current->token, 'b'));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        current = &c;
        requests = 0;
        std::filesystem::remove(db);
        EXPECT_EQ(pull_error(options()), c.error + "; 2 objects stored from pages 1-2 are kept");
        EXPECT_EQ(requests, 2);
        EXPECT_EQ(rows().size(), 2u);
    }
}

// How the pull follows `next`: a server that keeps one token for its whole
// paging session and moves a cursor of its own is read to its end; one that
// serves the same page for ever, or goes round a cycle of pages, loops, and
// the pull ends at the first page under a token given before that brings
// nothing new. A bound or a loop is the pull's error, naming it and the
// count stored; what was stored stays.
TEST_F(HostilePeer, PagingEndsByProgressNotByToken) {
    constexpr const char* kLoop =
        "the pull stopped before the end of the collection (the server repeated a page token and its page "
        "brought nothing new); ";
    auto at_version = [](int day) {
        return R"(,"modified":"2024-01-0)" + std::to_string(day) + R"(T00:00:00Z")";
    };
    struct Case {
        const char* name;
        std::function<std::string(int, const std::string&)> page;
        int requests;
        std::size_t rows;
        std::string error;  // empty: a pull of the whole collection
        std::string err;    // standard error
    } cases[] = {
        // A reference server: ten objects, three a page, the same token on
        // every page but the last, which has `more` false and no `next`.
        {"cursor",
         [](int n, const std::string&) {
             const int from = 3 * (n - 1), to = std::min(3 * n, 10);
             return envelope(valid_objects(from, to), to < 10 ? "session" : "");
         },
         4, 10, "", ""},
        {"the same page for ever",
         [](int, const std::string&) { return envelope(valid_objects(1, 3), "same"); }, 2, 2,
         std::string(kLoop) + "2 objects stored, 4 received", ""},
        {"a cycle of pages",
         [](int, const std::string& next) {
             if (next.empty()) return envelope(valid_objects(1, 3), "A");
             if (next == "A") return envelope(valid_objects(3, 5), "B");
             return envelope(valid_objects(5, 7), "A");
         },
         4, 6, std::string(kLoop) + "6 objects stored, 8 received", ""},
        // The same objects at a later version on every page are new each
        // time: the page bound ends them, the objects stored counted once.
        {"new versions under one token",
         [&](int n, const std::string&) { return envelope(valid_objects(1, 4, at_version(n)), "same"); }, 5,
         3, "the pull stopped before the end of the collection (5-page bound); 3 objects stored, 15 received",
         ""},
        // An end the server gives early is the server's end.
        {"more without next",
         [](int, const std::string&) {
             return R"({"objects":[)" + valid_objects(1, 3) + R"(],"more":true})";
         },
         1, 2, "", "[taxii] the server says more objects remain but gives no next page; stopping\n"},
    };
    const Case* current = nullptr;
    std::vector<std::string> tokens;
    page = [&](int n, const std::string& next) {
        tokens.push_back(next);
        return current->page(n, next);
    };
    start();
    taxii::TaxiiPullLimits limits;
    limits.max_pages = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        requests = 0;
        tokens.clear();
        captured.out.clear();
        captured.err.clear();
        std::filesystem::remove(db);
        const std::string error = pull_error(options(), limits);
        EXPECT_EQ(error, c.error.empty() ? "<no error>" : c.error);
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(rows().size(), c.rows);
        EXPECT_EQ(captured.err, c.err);
        EXPECT_EQ(captured.out.find("[taxii] stored into ") != std::string::npos, c.error.empty())
            << captured.out;
    }
    // The cursor session sent its one token on every page after the first.
    current = &cases[0];
    requests = 0;
    tokens.clear();
    pull_error(options(), limits);
    EXPECT_EQ(tokens, (std::vector<std::string>{"", "session", "session", "session"}));
}

// STIX versioning: of one id the newest `modified` is kept, within a page
// and against the row stored before; an object or a row without a
// readable `modified` replaces and is replaced as before. Times are
// compared as times, not as texts.
TEST_F(HostilePeer, TheNewestVersionOfAnIdIsKept) {
    const std::string id = stix_id(1);
    auto version = [&](const std::string& modified, const std::string& v) {
        return R"({"type":"indicator","id":")" + id + "\"" +
               (modified.empty() ? "" : R"(,"modified":")" + modified + "\"") + R"(,"v":")" + v + R"("})";
    };
    struct Case {
        const char* name;
        std::string stored;  // the row's raw before the pull; none when empty
        std::vector<std::string> pulled;
        std::string kept;  // the "v" of the row after it
        int older;         // objects left out
    } cases[] = {
        {"a newer then an older one in a page",
         "",
         {version("2024-01-02T00:00:00Z", "new"), version("2024-01-01T00:00:00Z", "old")},
         "new",
         1},
        {"an older then a newer one in a page",
         "",
         {version("2024-01-01T00:00:00Z", "old"), version("2024-01-02T00:00:00Z", "new")},
         "new",
         0},
        {"an older one than stored",
         version("2024-01-02T00:00:00.000Z", "stored"),
         {version("2024-01-01T00:00:00.000Z", "pulled")},
         "stored",
         1},
        {"a newer one than stored",
         version("2024-01-01T00:00:00Z", "stored"),
         {version("2024-01-02T00:00:00Z", "pulled")},
         "pulled",
         0},
        {"the stored version again",
         version("2024-01-02T00:00:00Z", "stored"),
         {version("2024-01-02T00:00:00Z", "pulled")},
         "pulled",
         0},
        {"a fraction later than a whole second",
         version("2024-01-01T00:00:00.5Z", "stored"),
         {version("2024-01-01T00:00:00Z", "pulled")},
         "stored",
         1},
        {"an offset",
         version("2024-01-01T01:00:00+02:00", "stored"),
         {version("2024-01-01T00:00:00Z", "pulled")},
         "pulled",
         0},
        {"a pulled one without modified",
         version("2024-01-02T00:00:00Z", "stored"),
         {version("", "pulled")},
         "pulled",
         0},
        {"a pulled modified that is no time",
         version("2024-01-02T00:00:00Z", "stored"),
         {version("yesterday", "pulled")},
         "pulled",
         0},
        {"a stored row without modified",
         version("", "stored"),
         {version("2024-01-01T00:00:00Z", "pulled")},
         "pulled",
         0},
        {"a stored row that is no JSON",
         R"({"v":"stored",)",
         {version("2024-01-01T00:00:00Z", "pulled")},
         "pulled",
         0},
        // Earlier versions stored what any peer sent: a row that is not
        // UTF-8, or not a valid STIX object, has no version to keep, however
        // new its modified reads.
        {"a stored row that is not UTF-8",
         version("2024-01-02T00:00:00Z", "st\xFF"),
         {version("2024-01-01T00:00:00Z", "pulled")},
         "pulled",
         0},
        {"a stored row that is not a valid STIX object",
         R"({"type":"malware","id":")" + id + R"(","modified":"2024-01-02T00:00:00Z","v":"stored"})",
         {version("2024-01-01T00:00:00Z", "pulled")},
         "pulled",
         0},
    };
    const Case* current = nullptr;
    page = [&](int, const std::string&) {
        std::string objects;
        for (const std::string& o : current->pulled) objects += (objects.empty() ? "" : ",") + o;
        return envelope(objects);
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        captured.out.clear();
        std::filesystem::remove(db);
        if (!c.stored.empty()) {
            auto conn = store::open_connection(db);
            store::create_stix_objects_table(conn);
            conn.execute("INSERT INTO stix_objects VALUES (?1, 'indicator', ?2)", {id, c.stored});
        }
        EXPECT_EQ(pull_error(options()), "<no error>");
        const auto stored = rows();
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(nlohmann::json::parse(stored[0].second)["v"], c.kept) << stored[0].second;
        const std::string left_out = "[taxii] left out " + std::to_string(c.older) +
                                     " objects older than the version stored under their id\n";
        EXPECT_EQ(captured.out.find(left_out) != std::string::npos, c.older > 0) << captured.out;
    }
}

// Each object is judged alone: one that is not valid STIX is skipped and
// counted, never stored, and the rest of its page and later pages are.
TEST_F(HostilePeer, ObjectsThatAreNotValidStixAreSkippedAndTheRestStored) {
    const std::string uuid = stix_id(0).substr(std::string("indicator--").size());
    const std::string invalid[] = {
        R"("just text")",
        R"({"type":"indicator"})",
        R"({"type":"indicator","id":5})",
        R"({"type":"indicator","id":""})",
        R"({"type":"indicator","id":")" + std::string(5000, 'a') + R"("})",
        // Long, but of the right form: its type is as long as its id requires.
        R"({"type":")" + std::string(251, 'a') + R"(","id":")" + std::string(251, 'a') + "--" + uuid +
            R"("})",
        R"({"type":"indicator","id":"indicator--)" + uuid + R"(\u0000x"})",
        R"({"type":"indicator\u0001","id":"indicator\u0001--)" + uuid + R"("})",
        R"({"type":"indicator","id":"indicator--1"})",
        R"({"type":"indicator","id":"indicator--)" + uuid.substr(0, 35) + R"(g"})",
        R"({"type":"indicator","id":"indicator-)" + uuid + R"("})",
        R"({"type":"indicator","id":"malware--)" + uuid + R"("})",
        R"({"id":"indicator--)" + uuid + R"("})",
        R"({"type":"indicator","id":")" + stix_id(90) + R"(","name":"\ud800"})",
        R"({"type":"indicator","id":")" + stix_id(91) + R"(","name":"\udc00\ud800x"})",
        R"({"type":"indicator","id":")" + stix_id(92) + "\",\"name\":\"\xC3(\"}",
        R"({"type":"indicator","id":")" + stix_id(93) + R"(","n":1e999})",
        R"({"type":"indicator","id":")" + stix_id(94) + R"(","n":1e999,"n":1})",
    };
    std::string page_two;
    for (const std::string& o : invalid) page_two += o + ",";
    page_two += valid_objects(10, 12);
    page = [&](int n, const std::string&) {
        if (n == 1) return envelope(valid_objects(1, 3) + ",7", "2");
        return envelope(page_two);
    };
    start();
    taxii::taxii_pull(options());
    std::vector<std::string> ids;
    for (const auto& [id, raw] : rows()) ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<std::string>{stix_id(1), stix_id(2), stix_id(10), stix_id(11)}));
    const std::size_t skipped = std::size(invalid) + 1;
    EXPECT_NE(captured.out.find("[taxii] pulled " + std::to_string(4 + skipped) +
                                " objects (4 stored or replaced, " + std::to_string(skipped) + " skipped)\n"),
              std::string::npos)
        << captured.out;
    EXPECT_EQ(captured.err, "[taxii] skipped " + std::to_string(skipped) +
                                " objects that are not valid STIX (the first: not a JSON object)\n");
}

// The reasons, one kind at a time; of a repeated member the last counts.
TEST(StixObjectCheck, ReasonsForEachKindOfObject) {
    const std::string uuid = stix_id(0).substr(std::string("indicator--").size());
    struct Case {
        std::string json;
        std::optional<std::string> reason;
    } cases[] = {
        {R"({"type":"indicator","id":"indicator--)" + uuid + R"("})", std::nullopt},
        {R"({"type":"x-custom","id":"x-custom--ABCDEF00-0000-0000-0000-000000000000"})", std::nullopt},
        {R"( {"id":5,"type":"x","id":"indicator--)" + uuid +
             R"(","type":"indicator","type":"ind\u0069cator"})",
         std::nullopt},
        {R"({"type":"indicator","id":"indicator--)" + uuid + R"(","id":7})", "`id` is not text"},
        {"\"{}\"", "not a JSON object"},
        {"[]", "not a JSON object"},
        {R"({"type":"indicator","id":null})", "`id` is not text"},
        {R"({"type":"indicator","id":""})", "`id` is empty"},
        {R"({"type":"indicator","id":")" + std::string(289, 'a') + R"("})", "`id` is longer than 288 bytes"},
        {R"({"type":"indicator","id":"indicator--)" + uuid + R"(\u0085"})", "`id` holds a control character"},
        {R"({"type":"indicator","id":"indicator--)" + uuid + R"(\u007f"})", "`id` holds a control character"},
        {R"({"type":"indicator","id":"--)" + uuid + R"("})", "`id` is not of the form <type>--<UUID>"},
        {R"({"type":"indicator","id":"indicator--)" + uuid.substr(1) + R"(0"})",
         "`id` is not of the form <type>--<UUID>"},
        {R"({"type":"Indicator","id":"indicator--)" + uuid + R"("})",
         "`id` does not begin with the object's `type`"},
        {R"({"type":["indicator"],"id":"indicator--)" + uuid + R"("})",
         "`id` does not begin with the object's `type`"},
    };
    // The same from a tree of the object and from its text alone.
    for (const Case& c : cases) {
        EXPECT_EQ(taxii::stix_object_problem(nlohmann::ordered_json::parse(c.json)), c.reason) << c.json;
        const taxii::ScannedJson scan = taxii::scan_json(c.json);
        const taxii::StixObjectText text = taxii::check_stix_object_text(scan.root());
        EXPECT_EQ(text.problem, c.reason) << c.json;
        if (!c.reason) {
            const auto tree = nlohmann::json::parse(c.json);
            EXPECT_EQ(text.id, tree["id"]);
            EXPECT_EQ(text.type, tree["type"]);
        }
    }
}

// The pull's whole time is a bound like its page count, whether the next
// page never comes or comes a byte at a time: the pages stored stay, and
// the pull fails naming the bound and the count stored.
// Really waits for the bound (slow). The bound has to leave time for page 1
// (the connection, the discovery and collections documents and the page
// itself): when a busy machine took longer, page 2 was never asked for, and
// the pull is tried again with twice the bound.
TEST_F(HostilePeer, TheTimeBoundStopsThePullKeepingWhatWasStored) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    // The second page never comes, else it drips. Changed while the handler
    // of the pull before may still wait.
    std::atomic<bool> silent{true};
    page = [&](int n, const std::string&) {
        if (n == 1) return envelope(valid_objects(1, 3), "2");
        if (silent) {
            std::unique_lock lock(mu);
            cv.wait_for(lock, std::chrono::seconds(120), [&] { return done; });
        }
        // Dripped, it takes longer than the longest bound tried.
        return envelope(valid_objects(3, 4)) + std::string(400, ' ');
    };
    start();
    for (const bool drips : {false, true}) {
        SCOPED_TRACE(drips ? "a page that drips" : "a page that never comes");
        silent = !drips;
        if (drips) drip_ms = 100;
        taxii::TaxiiPullLimits limits;
        limits.total_timeout = std::chrono::milliseconds(1500);
        std::string error;
        for (int attempt = 1;; ++attempt) {
            requests = 0;
            captured.out.clear();
            std::filesystem::remove(db);
            error = pull_error(options(), limits);
            if (requests >= 2 || attempt == 4) break;
            limits.total_timeout *= 2;
        }
        EXPECT_EQ(error, "the pull stopped before the end of the collection (" +
                             text::duration_text(limits.total_timeout) +
                             " bound); 2 objects stored, 2 received");
        EXPECT_EQ(requests, 2);
        EXPECT_EQ(rows().size(), 2u);
        EXPECT_NE(captured.out.find("[taxii] pulled 2 objects (2 stored or replaced, 0 skipped)\n"),
                  std::string::npos)
            << captured.out;
        EXPECT_EQ(captured.out.find("stored into"), std::string::npos);
        EXPECT_EQ(captured.err, "");
    }
    {
        std::lock_guard lock(mu);
        done = true;
    }
    cv.notify_all();
    fake.srv.stop();  // the handler still waiting is done before `mu` and `cv` go
}

// The time bound holds while a page is stored: it is looked at between
// objects. Each insert is made slow by a trigger; the bound is a third of
// the CPU time a whole pull of the page takes here (the least of two), and
// a pull takes at least its CPU time however busy the machine is, so the
// pull stops within the page, with the objects stored so far kept. When
// the bound ran out before the page was there (a busy machine), nothing was
// stored and the pull is tried again.
TEST_F(HostilePeer, TheTimeBoundIsKeptWhileAPageIsStored) {
    constexpr int kObjects = 40;
    page = [](int, const std::string&) { return envelope(valid_objects(0, kObjects)); };
    start();
    auto slow_inserts = [&] {
        std::filesystem::remove(db);
        store::open_connection(db).exec(R"SQL(
CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
CREATE TRIGGER slow AFTER INSERT ON stix_objects BEGIN
  SELECT count(*) FROM (WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 100000)
                        SELECT k FROM n);
END;
)SQL");
    };
    std::chrono::nanoseconds whole = std::chrono::nanoseconds::max();
    for (int run = 0; run < 2; ++run) {
        slow_inserts();
        const auto started = thread_cpu_time();
        taxii::taxii_pull(options());
        whole = std::min(whole, thread_cpu_time() - started);
        ASSERT_EQ(rows().size(), static_cast<std::size_t>(kObjects));
    }

    taxii::TaxiiPullLimits limits;
    limits.total_timeout = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(whole / 3),
                                    std::chrono::milliseconds(1));
    std::string error;
    std::size_t stored = 0;
    for (int attempt = 0; attempt < 5 && stored == 0; ++attempt) {
        slow_inserts();
        error = pull_error(options(), limits);
        stored = rows().size();
    }
    EXPECT_GT(stored, 0u);
    EXPECT_LT(stored, static_cast<std::size_t>(kObjects));
    EXPECT_EQ(error, "the pull stopped before the end of the collection (" +
                         text::duration_text(limits.total_timeout) + " bound); " + std::to_string(stored) +
                         " objects stored, " + std::to_string(stored) + " received");
}

// Writing an object costs its size, however deep it is nested: three
// objects of 8 MB nested 500 deep are stored in about the time the same
// bytes take without the nesting (each level walked again took 20 times
// as long and more).
TEST_F(HostilePeer, DeeplyNestedObjectsCostWhatFlatOnesDo) {
    // Smaller under the sanitizers, which slow every byte alike.
    const std::size_t strings = (built_with_address_sanitizer() ? 2u : 8u) << 20 >> 4;
    std::string filler = "[";
    for (std::size_t i = 0; i < strings; ++i)
        filler += (i ? ",\"v" : "\"v") + std::to_string(10000000 + i) + "\"";
    filler += "]";
    auto objects = [&](std::size_t depth) {
        std::string out;
        for (int n = 1; n <= 3; ++n) {
            std::string open, close;
            for (std::size_t level = 0; level < depth; ++level) {
                open += R"({"a":)";
                close += "}";
            }
            out += (n > 1 ? "," : "") + std::string(R"({"type":"indicator","id":")") + stix_id(n) +
                   R"(","x":)" + open + filler + close + "}";
        }
        return envelope(out);
    };
    std::size_t depth = 0;
    page = [&](int, const std::string&) { return objects(depth); };
    start();
    // The CPU time of the pull, the least of two runs (the first also warms
    // up what any run needs): a busy machine does not add to it.
    auto timed_pull = [&] {
        std::chrono::nanoseconds least = std::chrono::nanoseconds::max();
        for (int run = 0; run < 2; ++run) {
            std::filesystem::remove(db);
            const auto started = thread_cpu_time();
            taxii::taxii_pull(options());
            least = std::min(least, thread_cpu_time() - started);
        }
        return least;
    };
    const auto flat = timed_pull();
    depth = 500;
    const auto deep = timed_pull();
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(std::count(stored[0].second.begin(), stored[0].second.end(), '{'), 501);
    EXPECT_LT(deep, 4 * flat) << "flat " << std::chrono::duration<double>(flat).count() << " s, deep "
                              << std::chrono::duration<double>(deep).count() << " s";
}

// A failing page ends the pull with its error, then the number of objects
// the pages before it stored, which stay; a first page that fails has
// nothing to keep and its error alone.
TEST_F(HostilePeer, ALaterPageThatFailsKeepsWhatCameBefore) {
    start();
    const std::string objects_url = fake.srv.url("/taxii/api/collections/c/objects/");
    struct Case {
        const char* name;
        int failing;  // the request that fails
        bool json;    // with a page that is no JSON, else HTTP 503
        std::size_t rows;
        std::string start, end;  // of the error
    } cases[] = {
        {"no JSON on page 2", 2, true, 3, "JSON decode failed for " + objects_url + "?limit=1000&next=p1: ",
         "; 3 objects stored from page 1 are kept"},
        // Page 2 brings a new version of page 1's objects: stored again, counted once.
        {"HTTP 503 on page 3", 3, false, 4,
         "HTTP 503 Service Unavailable for " + objects_url + "?limit=1000&next=p2: down for now",
         "; 4 objects stored from pages 1-2 are kept"},
        {"HTTP 503 on page 1", 1, false, 0, "HTTP 503 Service Unavailable for " + objects_url + "?limit=1000",
         ": down for now"},
    };
    const Case* current = nullptr;
    page = [&](int n, const std::string&) {
        if (n == current->failing)
            return current->json ? std::string(R"({"objects":[{"type":"indicator","id":"x"},)")
                                 : std::string("down for now");
        const std::string version = R"(,"modified":"2024-01-0)" + std::to_string(n) + R"(T00:00:00Z")";
        return envelope(valid_objects(1, 4, version) + (n == 2 ? "," + valid_objects(4, 5) : ""),
                        "p" + std::to_string(n));
    };
    status = [&](int n) { return n == current->failing && !current->json ? 503 : 200; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        current = &c;
        requests = 0;
        std::filesystem::remove(db);
        const std::string error = pull_error(options());
        EXPECT_EQ(error.rfind(c.start, 0), 0u) << error;
        EXPECT_TRUE(error.ends_with(c.end)) << error;
        EXPECT_EQ(requests, c.failing);
        EXPECT_EQ(rows().size(), c.rows);
        const std::string received = std::to_string(c.failing == 3 ? 7 : c.rows);
        EXPECT_NE(captured.out.find("[taxii] pulled " + received + " objects (" + received +
                                    " stored or replaced, 0 skipped)\n"),
                  std::string::npos)
            << captured.out;
        captured.out.clear();
    }
}

TEST(TaxiiPullHelpers, JoinUrl) {
    EXPECT_EQ(taxii::join_url("https://h/taxii/", "/api/"), "https://h/taxii/api/");
    EXPECT_EQ(taxii::join_url("https://h/taxii", "api"), "https://h/taxii/api");
}

}  // namespace
}  // namespace orvik::testing
