#include <gtest/gtest.h>

#include "base/error.h"
#include "taxii/server.h"
#include "taxii_fixture.h"

namespace orvik::testing {
namespace {

using taxii::RequestHeaders;

constexpr const char* kMedia = "application/taxii+json;version=2.1";
constexpr const char* kCollections =
    R"({"collections":[{"id":"orvik-public-iocs","title":"OrvIK Curated IOCs","description":"Indicators curated by OrvIK CTI ingestion","can_read":true,"can_write":false,"media_types":["application/stix+json; version=2.1"]},)"
    R"({"id":"osint-taxii-iocs","title":"OSINT TAXII IOCs","description":"Indicators pulled from external TAXII feeds","can_read":true,"can_write":false,"media_types":["application/stix+json; version=2.1"]}]})";

TEST(TaxiiBearer, TableOfAuthorizationValues) {
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> header;
        bool pass;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {"k3y", std::nullopt, false},
        {"k3y", "Bearer k3y", true},
        {"k3y", "bearer k3y", true},
        {"k3y", "BEARER k3y", false},
        {"k3y", "Bearer k3y ", false},
        {"k3y", "Bearer k3", false},
        {"k3y", "Bearer K3Y", false},
        {"k3y", "Bearer  k3y", false},
        {"k3y", "Basic k3y", false},
        {"k3y", "Bearer", false},
        {"k\xc3\xa9y", "Bearer k\xc3\xa9y", false},  // only visible ASCII and TAB are accepted
        {"a\tb", "Bearer a\tb", true},
    };
    for (const auto& c : cases) {
        RequestHeaders h;
        if (c.header) h.emplace_back("AUTHORIZATION", *c.header);
        EXPECT_EQ(taxii::check_bearer(h, c.key), c.pass) << (c.header ? *c.header : "<none>");
    }
    // Only the first Authorization header counts.
    RequestHeaders two{{"authorization", "Bearer wrong"}, {"Authorization", "Bearer k3y"}};
    EXPECT_FALSE(taxii::check_bearer(two, std::string("k3y")));
}

TEST(TaxiiBind, ParsesNumericAddressesOnly) {
    EXPECT_EQ(taxii::parse_bind_address("127.0.0.1:8080").text(), "127.0.0.1:8080");
    EXPECT_EQ(taxii::parse_bind_address("[::1]:9000").text(), "[::1]:9000");
    EXPECT_EQ(taxii::parse_bind_address("[0:0:0:0:0:0:0:1]:1").text(), "[::1]:1");
    const std::string v4 = "not a numeric IPv4 address (host names are not accepted; IPv6 goes in brackets)";
    const std::string port = "the port is not a number from 0 to 65535";
    const std::pair<const char*, std::string> bad[] = {
        {"localhost:8080", v4},   {"127.0.0.1", "no port (expected address:port)"},
        {"127.0.0.1:", port},     {"127.0.0.1:65536", port},
        {"::1:80", v4},           {"[::1]", "no port after the IPv6 address"},
        {"[::1:80", "'[' without its ']'"}, {"[::g]:80", "not a numeric IPv6 address"},
        {"1.2.3:80", v4},         {"127.0.0.1:8o", port},
        {"", "no port (expected address:port)"},
    };
    for (const auto& [text, reason] : bad) {
        try {
            taxii::parse_bind_address(text);
            ADD_FAILURE() << text;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "invalid --bind: " + reason) << text;
        }
    }
}

struct TaxiiServerTest : ::testing::Test {
    TempDir dir;
    std::string db = (dir / "missing.db").string();
    Captured captured;
};

TEST_F(TaxiiServerTest, ResourcesHaveExactBodiesAndMediaType) {
    RunningTaxii srv(db, std::nullopt, "0.0.0.0:8080/");
    struct Case {
        const char* target;
        const char* body;
    };
    const Case cases[] = {
        {"/taxii2/",
         R"({"title":"OrvIK TAXII Discovery","description":"OrvIK TI internal TAXII 2.1 service","default":"http://0.0.0.0:8080/taxii2/api/","api_roots":["http://0.0.0.0:8080/taxii2/api/"]})"},
        {"/taxii2/api/",
         R"({"description":"STIX indicators from local OrvIK TI DB","max_content_length":10000000,"title":"OrvIK TAXII API Root","versions":["2.1","2.0"]})"},
        {"/taxii2/api/collections", kCollections},
        {"/taxii2/api/collections/", kCollections},
        {"/taxii2/api/collections/osint-taxii-iocs/",
         R"({"id":"osint-taxii-iocs","title":"OSINT TAXII IOCs","description":"Indicators pulled from external TAXII feeds","can_read":true,"can_write":false,"media_types":["application/stix+json; version=2.1"]})"},
        {"/taxii2/api/collections/%6Frvik-public-iocs",
         R"({"id":"orvik-public-iocs","title":"OrvIK Curated IOCs","description":"Indicators curated by OrvIK CTI ingestion","can_read":true,"can_write":false,"media_types":["application/stix+json; version=2.1"]})"},
        {"/taxii2/api/collections/nope/objects", R"({"objects":[],"more":false})"},
    };
    for (const auto& c : cases) {
        auto res = srv.get(c.target);
        ASSERT_TRUE(res) << c.target;
        EXPECT_EQ(res->status, 200) << c.target;
        EXPECT_EQ(res->get_header_value("Content-Type"), kMedia) << c.target;
        EXPECT_EQ(res->body, c.body) << c.target;
    }
    // HEAD is answered like GET, without a body.
    auto head = srv.client().Head("/taxii2/api/");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Type"), kMedia);
    EXPECT_TRUE(head->body.empty());
}

TEST_F(TaxiiServerTest, StatusCodesForPathsMethodsAndKeys) {
    RunningTaxii srv(db, std::string("s3cret"));
    struct Case {
        const char* method;
        const char* target;
        const char* key;
        int status;
    };
    const Case cases[] = {
        {"GET", "/taxii2/api/", "", 200},  // the API root is never guarded
        {"GET", "/taxii2/", "", 401},
        {"GET", "/taxii2/", "wrong", 401},
        {"GET", "/taxii2/", "s3cret", 200},
        {"GET", "/taxii2/api/collections", "", 401},
        {"GET", "/taxii2/api/collections/osint-taxii-iocs", "", 401},
        {"GET", "/taxii2/api/collections/x/objects/", "", 401},
        {"GET", "/taxii2/api/collections/x/objects/", "s3cret", 200},
        {"GET", "/taxii2", "s3cret", 404},
        {"GET", "/taxii2/api", "s3cret", 404},
        {"GET", "/", "s3cret", 404},
        {"GET", "/taxii2/api/collections//", "s3cret", 404},
        {"GET", "/taxii2/api/collections/a/b", "s3cret", 404},
        {"GET", "/taxii2/api/collections/a/objects/x", "s3cret", 404},
        {"POST", "/taxii2/api/collections/unknown", "s3cret", 405},
        {"DELETE", "/taxii2/", "s3cret", 405},
        {"PUT", "/taxii2/api/", "", 405},
        {"POST", "/nothing", "s3cret", 404},
        {"GET", "/taxii2/api/collections/%zz", "s3cret", 400},
        {"GET", "/taxii2/api/collections/%C3%28", "s3cret", 400},
        {"GET", "/nothing/%zz", "s3cret", 400},
        // The query is read before the key is checked.
        {"GET", "/taxii2/api/collections/x/objects?limit=abc", "", 400},
    };
    for (const auto& c : cases) {
        httplib::Request req;
        req.method = c.method;
        req.path = c.target;
        if (*c.key) req.headers.emplace("Authorization", std::string("Bearer ") + c.key);
        auto res = srv.client().send(req);
        ASSERT_TRUE(res) << c.method << " " << c.target;
        EXPECT_EQ(res->status, c.status) << c.method << " " << c.target;
        if (c.status == 401 || c.status == 404 || c.status == 405)
            EXPECT_TRUE(res->body.empty()) << c.target;
    }
    auto missing = srv.get("/taxii2/api/collections/unknown/", "s3cret");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->get_header_value("Content-Type"), kMedia);
    EXPECT_EQ(missing->body, R"({"detail":"collection id not found","title":"Not Found"})");
}

TEST_F(TaxiiServerTest, SecondServerOnTheSamePortFails) {
    RunningTaxii first(db, std::nullopt);
    taxii::TaxiiServer second(taxii::TaxiiState{db, std::nullopt, "http://x"});
    try {
        second.bind(taxii::parse_bind_address("127.0.0.1:" + std::to_string(first.port())));
        FAIL() << "bound twice";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "Address already in use");
    }
}

}  // namespace
}  // namespace orvik::testing
