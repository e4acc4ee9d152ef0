#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "base/error.h"
#include "support/support.h"
#include "taxii/server.h"
#include "taxii_fixture.h"

namespace orvik::testing {
namespace {

using taxii::RequestHeaders;

constexpr const char* kMedia = taxii::kTaxiiMediaType;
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
        {"localhost:8080", v4},
        {"127.0.0.1", "no port (expected address:port)"},
        {"127.0.0.1:", port},
        {"127.0.0.1:65536", port},
        {"::1:80", v4},
        {"[::1]", "no port after the IPv6 address"},
        {"[::1:80", "'[' without its ']'"},
        {"[::g]:80", "not a numeric IPv6 address"},
        {"1.2.3:80", v4},
        {"127.0.0.1:8o", port},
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
        if (c.status == 401 || c.status == 404 || c.status == 405) {
            EXPECT_TRUE(res->body.empty()) << c.target;
        }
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

// A plain socket to the server, for what an HTTP client library never does:
// dripping a request head, pipelining.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(testing::connect_to_loopback(port)) {
        if (fd_ < 0) ADD_FAILURE() << "connect";
    }
    ~RawConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool send(const std::string& s) {
        return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
    }
    // Appends what arrives within `wait`; false once the server has closed.
    bool receive(std::string& into, std::chrono::milliseconds wait) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        into.append(buf, static_cast<std::size_t>(n));
        return true;
    }

private:
    int fd_ = -1;
};

struct Answer {
    int status = 0;
    std::string body;
};

// Splits complete answers off the front of `data` (no body for HEAD).
std::vector<Answer> take_answers(std::string& data, const std::vector<bool>& head_requests) {
    std::vector<Answer> out;
    while (out.size() < head_requests.size()) {
        auto end = data.find("\r\n\r\n");
        if (end == std::string::npos) break;
        std::string head = data.substr(0, end);
        std::size_t length = 0;
        auto cl = head.find("Content-Length: ");
        if (cl != std::string::npos) length = std::stoul(head.substr(cl + 16));
        if (head_requests[out.size()]) length = 0;
        if (data.size() < end + 4 + length) break;
        out.push_back({std::stoi(head.substr(9, 3)), data.substr(end + 4, length)});
        data.erase(0, end + 4 + length);
    }
    return out;
}

using Ms = std::chrono::milliseconds;
constexpr const char* kApiRootBody =
    R"({"description":"STIX indicators from local OrvIK TI DB","max_content_length":10000000,"title":"OrvIK TAXII API Root","versions":["2.1","2.0"]})";

// Closed at the deadline: never before it, and no later than the deadline
// plus what the server's check and two of this loop's rounds take (the
// slowest round measured, which grows on a busy machine).
TEST_F(TaxiiServerTest, AHeadStillDrippingAtTheDeadlineIsClosedWhileOthersAreServed) {
    const Ms deadline(1000);
    RunningTaxii srv(db, std::nullopt, "127.0.0.1:0", {deadline, 5});
    std::vector<std::unique_ptr<RawConnection>> drippers;
    for (int i = 0; i < 20; ++i) {
        drippers.push_back(std::make_unique<RawConnection>(srv.port()));
        ASSERT_TRUE(drippers.back()->send("GET /taxii2/api/ HTTP/1.1\r\nHost: x\r\n"));
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<bool> open(drippers.size(), true);
    std::vector<std::string> received(drippers.size());
    int asked = 0, served = 0, lines = 0;
    std::chrono::steady_clock::duration slowest_round{};
    while (std::chrono::steady_clock::now() - start < 6 * deadline) {
        const auto round_start = std::chrono::steady_clock::now();
        bool any_open = false;
        for (std::size_t i = 0; i < drippers.size(); ++i) {
            if (!open[i]) continue;
            drippers[i]->send("X-Drip-" + std::to_string(lines) + ": y\r\n");
            open[i] = drippers[i]->receive(received[i], Ms(1));
            any_open = any_open || open[i];
        }
        ++lines;
        if (!any_open) break;
        auto res = srv.get("/taxii2/api/");
        ++asked;
        if (res && res->status == 200) ++served;
        std::this_thread::sleep_for(Ms(100));
        slowest_round = std::max(slowest_round, std::chrono::steady_clock::now() - round_start);
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    for (std::size_t i = 0; i < drippers.size(); ++i) {
        EXPECT_FALSE(open[i]) << "dripping client " << i << " still open";
        EXPECT_EQ(received[i], "") << "a head never completed got an answer";
    }
    EXPECT_GE(elapsed, deadline * 9 / 10);
    EXPECT_LT(elapsed, deadline + deadline / 4 + 2 * slowest_round);
    EXPECT_GT(lines, 5);       // the clients did keep sending
    EXPECT_EQ(served, asked);  // every ordinary request meanwhile was answered
}

// The one answer to a request sent on `c`, waiting for it as long as
// `patience`; none once the server has closed the connection.
std::optional<Answer> answer_on(RawConnection& c, std::string& data, std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        if (!c.receive(data, Ms(100))) return std::nullopt;
        std::vector<Answer> one = take_answers(data, {false});
        if (!one.empty()) return one[0];
    }
    ADD_FAILURE() << "no answer within " << patience.count() << " ms";
    return std::nullopt;
}

// Pipelined requests are answered in order. Then, on servers whose other
// limits are far, the two limits of a kept-alive connection: the request
// deadline counts from the end of the previous request, never from the
// connection's start, and the idle time-out closes a silent connection.
TEST_F(TaxiiServerTest, PipelinedRequestsAreAnsweredInOrderAndTheConnectionStaysUsable) {
    {
        RunningTaxii srv(db, std::nullopt, "127.0.0.1:0", {Ms(60000), 60});
        RawConnection c(srv.port());
        std::string batch;
        std::vector<bool> head_requests;
        for (int i = 0; i < 20; ++i) {
            const char* method = i == 7 ? "HEAD" : "GET";
            const char* target = i % 2 == 0 ? "/taxii2/api/" : "/taxii2/api/collections/nope";
            batch += std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
            head_requests.push_back(i == 7);
        }
        ASSERT_TRUE(c.send(batch));
        std::string data;
        std::vector<Answer> answers;
        auto start = std::chrono::steady_clock::now();
        while (answers.size() < 20 && std::chrono::steady_clock::now() - start < Ms(30000)) {
            if (!c.receive(data, Ms(100))) break;
            auto more = take_answers(
                data, std::vector<bool>(head_requests.begin() + answers.size(), head_requests.end()));
            answers.insert(answers.end(), more.begin(), more.end());
        }
        ASSERT_EQ(answers.size(), 20u);
        for (std::size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(answers[i].status, i % 2 == 0 ? 200 : 404) << i;
            if (i == 7) continue;
            EXPECT_EQ(answers[i].body, i % 2 == 0
                                           ? std::string(kApiRootBody)
                                           : R"({"detail":"collection id not found","title":"Not Found"})")
                << i;
        }
        EXPECT_EQ(data, "");
        ASSERT_TRUE(c.send("GET /taxii2/api/ HTTP/1.1\r\nHost: x\r\n\r\n"));
        const std::optional<Answer> after = answer_on(c, data, Ms(30000));
        ASSERT_TRUE(after) << "closed after the pipelined requests";
        EXPECT_EQ(after->body, kApiRootBody);
    }

    // Requests one after the other for three deadlines. A connection the
    // server closes is a fault when its last answered request (or, before
    // any, the connection) was sent less than a deadline before the close
    // was seen: the server's wait for the next head began after that
    // request came, so it had not waited a whole deadline. A later close
    // can be a busy machine that let the connection wait that long; then a
    // new connection tries again.
    {
        const Ms deadline(1000);
        RunningTaxii srv(db, std::nullopt, "127.0.0.1:0", {deadline, 60});
        bool outlived = false, closed_early = false;
        for (int attempt = 0; attempt < 5 && !outlived && !closed_early; ++attempt) {
            const auto connected = std::chrono::steady_clock::now();
            RawConnection c(srv.port());
            std::string data;
            int answered = 0;
            auto last_answered_sent = connected;
            while (!outlived) {
                const auto sent = std::chrono::steady_clock::now();
                // A send fails, or its answer never comes, once the server has closed.
                const std::optional<Answer> one = c.send("GET /taxii2/api/ HTTP/1.1\r\nHost: x\r\n\r\n")
                                                      ? answer_on(c, data, Ms(30000))
                                                      : std::nullopt;
                if (!one) {
                    const auto seen = std::chrono::steady_clock::now();
                    closed_early = seen - last_answered_sent <= deadline;
                    EXPECT_FALSE(closed_early)
                        << "closed after " << answered << " answers, "
                        << std::chrono::duration_cast<Ms>(seen - connected).count()
                        << " ms after its start and less than a deadline after its last answered request";
                    break;
                }
                EXPECT_EQ(one->body, kApiRootBody);
                ++answered;
                last_answered_sent = sent;
                outlived = std::chrono::steady_clock::now() - connected > 3 * deadline;
                std::this_thread::sleep_for(Ms(50));
            }
        }
        EXPECT_TRUE(outlived || closed_early) << "no connection lived three deadlines";
    }

    // Silent past its idle time-out of 1 s, the connection is closed, long
    // before the request deadline of 60 s would close it.
    {
        RunningTaxii srv(db, std::nullopt, "127.0.0.1:0", {Ms(60000), 1});
        RawConnection c(srv.port());
        std::string data;
        const auto start = std::chrono::steady_clock::now();
        bool open = true;
        while (open && std::chrono::steady_clock::now() - start < Ms(30000)) open = c.receive(data, Ms(100));
        EXPECT_FALSE(open) << "still open after 30 s of silence";
        EXPECT_EQ(data, "");
    }
}

// No route takes a body, so none is ever waited for: the request is
// answered as soon as its head is in and the connection closed after the
// answer, however slowly the body would come.
// (The deadline is far: what counts is that each answer comes while its body
// is still being sent. Its first ten bytes come, the rest never does.)
TEST_F(TaxiiServerTest, ABodyIsNotWaitedForTheRequestIsAnsweredAndTheConnectionClosed) {
    RunningTaxii srv(db, std::nullopt, "127.0.0.1:0", {Ms(60000), 5});
    struct Case {
        const char* head;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"POST /taxii2/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", 405, ""},
        {"GET /taxii2/api/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", 200, kApiRootBody},
        {"GET /taxii2/api/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n", 200,
         kApiRootBody},
        {"PUT /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n", 404, ""},
    };
    std::vector<std::unique_ptr<RawConnection>> drippers;
    for (const auto& c : cases) {
        drippers.push_back(std::make_unique<RawConnection>(srv.port()));
        ASSERT_TRUE(drippers.back()->send(c.head));
    }
    std::vector<bool> open(drippers.size(), true);
    std::vector<std::string> received(drippers.size());
    std::vector<int> body_sent(drippers.size(), 0);
    int asked = 0, served = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < Ms(30000)) {
        bool any_open = false;
        for (std::size_t i = 0; i < drippers.size(); ++i) {
            if (!open[i]) continue;
            if (body_sent[i] < 10) {
                drippers[i]->send("a");  // one byte of body at a time
                ++body_sent[i];
            }
            open[i] = drippers[i]->receive(received[i], Ms(1));
            any_open = any_open || open[i];
        }
        if (!any_open) break;
        auto res = srv.get("/taxii2/api/");
        ++asked;
        if (res && res->status == 200) ++served;
        std::this_thread::sleep_for(Ms(50));
    }
    for (std::size_t i = 0; i < drippers.size(); ++i) {
        const std::string& head = cases[i].head;
        EXPECT_FALSE(open[i]) << head;
        auto answers = take_answers(received[i], {false});
        ASSERT_EQ(answers.size(), 1u) << head;
        EXPECT_EQ(answers[0].status, cases[i].status) << head;
        EXPECT_EQ(answers[0].body, cases[i].body) << head;
    }
    EXPECT_GT(asked, 0);
    EXPECT_EQ(served, asked);
}

// Requests the HTTP library cannot hold or will not take get a 4xx with a
// reason at once, never a silent close.
TEST_F(TaxiiServerTest, RequestsTooBigForTheLibraryGetAPromptRefusalWithAReason) {
    RunningTaxii srv(db, std::nullopt, "127.0.0.1:0", {Ms(10000), 5});
    auto params = [](int n, const std::string& last) {
        std::string q;
        for (int i = 0; i < n; ++i) q += "p" + std::to_string(i) + "=1&";
        return q + last;
    };
    std::string many_headers;
    for (int i = 0; i < 3000; ++i) many_headers += "X-" + std::to_string(i) + ": y\r\n";
    const std::string too_big = "Your HTTP header was too big for the memory constraints of this webserver.";
    struct Case {
        std::string name;
        std::string request;
        int status;
        std::string body_part;
    };
    const Case cases[] = {
        {"1000 query parameters",
         "GET /taxii2/api/collections/x/objects?" + params(999, "limit=2") + " HTTP/1.1\r\nHost: x\r\n\r\n",
         400, "Too many query parameters: at most 512 are read"},
        // Within the bound every parameter is read, the last one included.
        {"512 query parameters",
         "GET /taxii2/api/collections/x/objects?" + params(511, "limit=abc") + " HTTP/1.1\r\nHost: x\r\n\r\n",
         400, "Failed to deserialize query string: "},
        {"70 KB target", "GET /taxii2/" + std::string(70000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414,
         too_big},
        {"70 KB header", "GET /taxii2/ HTTP/1.1\r\nHost: x\r\nX-A: " + std::string(70000, 'a') + "\r\n\r\n",
         431, too_big},
        {"3000 headers", "GET /taxii2/ HTTP/1.1\r\nHost: x\r\n" + many_headers + "\r\n", 431, too_big},
    };
    for (const auto& c : cases) {
        RawConnection conn(srv.port());
        auto start = std::chrono::steady_clock::now();
        conn.send(c.request);  // the server may stop reading once it has refused
        std::string data;
        std::vector<Answer> answers;
        // Read until the answer or the close: one not refused at once would
        // be closed at the deadline, without an answer.
        while (answers.empty() && std::chrono::steady_clock::now() - start < Ms(20000)) {
            if (!conn.receive(data, Ms(50))) break;
            answers = take_answers(data, {false});
        }
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].status, c.status) << c.name;
        EXPECT_NE(answers[0].body.find(c.body_part), std::string::npos) << c.name << ": " << answers[0].body;
    }
}

}  // namespace
}  // namespace orvik::testing
