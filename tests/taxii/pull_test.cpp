#include <gtest/gtest.h>

#include <httplib.h>

#include "base/error.h"
#include "taxii/media_types.h"
#include "taxii/pull.h"
#include "taxii_fixture.h"

namespace orvik::testing {
namespace {

constexpr const char* kTaxiiJson = taxii::kTaxiiMediaType;

struct FakeTaxii {
    LoopbackServer srv;
    std::string collections =
        R"({"collections":[{"id":"c-1","title":"Other"},{"id":"c 2/x","title":"Enterprise ATT&CK"}]})";

    // Registers the discovery and collections answers; objects are left to the test.
    void basic() {
        srv.server().Get("/taxii/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"title":"fake","api_roots":["/whatever/"]})", kTaxiiJson);
        });
        srv.server().Get("/taxii/api/collections", [this](const httplib::Request&, httplib::Response& res) {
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
    std::string pull_error(const taxii::TaxiiPullOptions& o) {
        try {
            taxii::taxii_pull(o);
        } catch (const Error& e) {
            return e.message();
        }
        return "<no error>";
    }
};

TEST_F(TaxiiPullTest, PagesByTitleIntoStixObjects) {
    fake.basic();
    fake.srv.server().Get("/taxii/api/collections/c 2/x/objects", [](const httplib::Request& req,
                                                                     httplib::Response& res) {
        if (!req.has_param("next")) {
            res.set_content(R"({"more":true,"next":"p 2","objects":[)"
                            R"({"type":"indicator","id":"indicator--a","z":1,"a":[{"y":1,"b":2}]},)"
                            R"({"type":"malware","id":"malware--b"},)"
                            R"({"type":"note"},42]})",
                            kTaxiiJson);
        } else if (req.get_param_value("next") == "p 2") {
            res.set_content(R"({"more":false,"objects":[{"id":"indicator--a","type":"indicator","v":2}]})",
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
                                "\n[taxii] using collection: c 2/x\n[taxii] pulled 5 objects\n"
                                "[taxii] stored into " +
                                db + "\n");
    EXPECT_NE(captured.err.find("skipped 2 objects without a string id"), std::string::npos);
    // The later page replaced the object of the same id; keys are sorted.
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{
                          {"indicator--a", R"({"id":"indicator--a","type":"indicator","v":2})"},
                          {"malware--b", R"({"id":"malware--b","type":"malware"})"}}));
    auto reqs = fake.srv.requests();
    ASSERT_EQ(reqs.size(), 4u);
    EXPECT_EQ(reqs[1].target, "/taxii/api/collections");  // one slash between the parts
    EXPECT_EQ(reqs[2].target, "/taxii/api/collections/c%202%2Fx/objects?limit=1000");
    EXPECT_EQ(reqs[3].target, "/taxii/api/collections/c%202%2Fx/objects?limit=1000&next=p%202");
    for (const auto& r : reqs) {
        auto auth = r.headers.find("Authorization");
        ASSERT_NE(auth, r.headers.end());
        EXPECT_EQ(auth->second, "Bearer k");
        EXPECT_EQ(r.headers.count("Accept"), 1u);
        EXPECT_EQ(r.headers.find("Accept")->second, kTaxiiJson);
        EXPECT_EQ(r.headers.find("User-Agent")->second.rfind("OrvIK-TI/0.9 (+", 0), 0u);
    }
}

TEST_F(TaxiiPullTest, NoTitleMatchUsesTheFirstAndAMissingListStoresNothing) {
    fake.collections = R"({"collections":[{"id":"first","title":null},{"id":"second"}]})";
    fake.basic();
    fake.srv.server().Get(
        "/taxii/api/collections/first/objects",
        [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", kTaxiiJson); });
    fake.srv.start();
    auto o = options();
    o.api_root = "api";  // no slashes: still joined with exactly one
    taxii::taxii_pull(o);
    EXPECT_NE(
        captured.out.find("[taxii] using collection: first\n[taxii] pulled 0 objects\n[taxii] stored into "),
        std::string::npos);
    EXPECT_TRUE(rows().empty());  // the table exists, empty
    for (const auto& r : fake.srv.requests()) EXPECT_EQ(r.headers.count("Authorization"), 0u);
}

TEST_F(TaxiiPullTest, FailuresEndThePullWithClearErrors) {
    fake.srv.server().Get(R"(/(empty|nokey|noid)/)", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", kTaxiiJson);
    });
    fake.srv.server().Get("/empty/collections", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"collections":[]})", kTaxiiJson);
    });
    fake.srv.server().Get("/nokey/collections", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"other":[]})", kTaxiiJson);
    });
    fake.srv.server().Get("/noid/collections", [](const httplib::Request&, httplib::Response& res) {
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
    EXPECT_EQ(pull_error(with("/nokey/", "")), "missing field `collections`");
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
    fake.srv.server().Get("/old/api/collections", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/taxii/api/collections");
    });
    fake.srv.server().Get(
        "/old/api/collections/c 2/x/objects", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"objects":[{"id":"x--1","type":"indicator"}]})", kTaxiiJson);
        });
    fake.srv.start();
    auto o = options();
    o.server = fake.srv.url("/old/");
    taxii::taxii_pull(o);
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(fake.srv.count("/taxii/"), 1u);
}

TEST_F(TaxiiPullTest, AnInsertFailureLeavesTheTableAsItWas) {
    {
        auto c = store::open_connection(db);
        c.exec(R"SQL(
CREATE TABLE stix_objects (id TEXT PRIMARY KEY, type TEXT, raw TEXT);
INSERT INTO stix_objects VALUES ('old--1', 'indicator', '{"id":"old--1"}');
CREATE TRIGGER refuse BEFORE INSERT ON stix_objects WHEN NEW.id = 'bad--1'
BEGIN SELECT RAISE(ABORT, 'refused by trigger'); END;
)SQL");
    }
    fake.basic();
    fake.srv.server().Get("/taxii/api/collections/c 2/x/objects", [](const httplib::Request&,
                                                                     httplib::Response& res) {
        res.set_content(
            R"({"objects":[{"id":"new--1","type":"indicator"},{"id":"old--1","type":"x"},{"id":"bad--1"}]})",
            kTaxiiJson);
    });
    fake.srv.start();
    EXPECT_EQ(pull_error(options()), "refused by trigger");
    EXPECT_EQ(rows(), (std::vector<std::pair<std::string, std::string>>{{"old--1", R"({"id":"old--1"})"}}));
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
        "/taxii/api/collections/c 2/x/objects", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"objects":[{"id":"x--1","type":"indicator"}]})", kTaxiiJson);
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
    srv.Get("/taxii/api/collections", [strict](const httplib::Request& req, httplib::Response& res) {
        if (strict(req, res))
            res.set_content(R"({"collections":[{"id":"att","title":"Enterprise ATT&CK"}]})", kTaxiiJson);
    });
    // Three pages of two objects; the server would send more than asked for
    // when `limit` were missing, and fails a `next` without it.
    srv.Get("/taxii/api/collections/att/objects",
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
                    body += std::string(i ? "," : "") + R"({"type":"attack-pattern","id":"attack-pattern--)" +
                            std::to_string(n) + R"("})";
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
    const std::string shown = fake.server_url();
    EXPECT_EQ(captured.out, "[taxii] connected to " + shown +
                                "\n[taxii] using collection: att\n[taxii] pulled 6 objects\n"
                                "[taxii] stored into " +
                                db + "\n");
    auto reqs = fake.srv.requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[4].target, "/taxii/api/collections/att/objects?limit=1000&next=2");

    // Failures print the URL without its user-info, the HTTP status line too;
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
INSERT INTO stix_objects SELECT printf('indicator--%05d', k), 'indicator', printf('{"id":"indicator--%05d","type":"indicator"}', k) FROM n;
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
            EXPECT_NE(captured.out.find("[taxii] pulled " + std::to_string(c.count) + " objects\n"),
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

TEST(TaxiiPullHelpers, JoinAndPrintableBody) {
    EXPECT_EQ(taxii::join_url("https://h/taxii/", "/api/"), "https://h/taxii/api/");
    EXPECT_EQ(taxii::join_url("https://h/taxii", "api"), "https://h/taxii/api");
    EXPECT_EQ(taxii::printable_remote_body("a\nb\tc\x7f\xff"), "a\\nb\\tc\\u{7F}\xef\xbf\xbd");
    EXPECT_EQ(taxii::printable_remote_body("\xe2\x80\xae"
                                           "abc"),
              "\\u{202E}abc");
    EXPECT_EQ(taxii::printable_remote_body("abcdef", 3), "abc... (6 bytes in all)");
}

}  // namespace
}  // namespace orvik::testing
