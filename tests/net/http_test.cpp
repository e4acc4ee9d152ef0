#include "net/http.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/url.h"
#include "support/support.h"

namespace orvik {
namespace {

std::string testing_encode(const std::string& s) { return percent_encode(s); }

HttpClientOptions opts(std::function<void(HttpClientOptions&)> f) {
    HttpClientOptions o;
    f(o);
    return o;
}

class HttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = srv.server();
        // The server would close a connection after its fifth request, which
        // would make the reuse tests depend on how requests share connections.
        s.set_keep_alive_max_count(1000);
        s.Get("/hello", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("X-Thing", "yes");
            r.set_content("hello", "text/plain");
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("nope", "text/plain");
        });
        s.Get("/broken", [](const httplib::Request&, httplib::Response& r) { r.status = 503; });
        s.Get("/gz", [](const httplib::Request&, httplib::Response& r) {
            // The server compresses text itself when the client accepts gzip.
            r.set_content(std::string(5000, 'a') + "end", "text/plain");
        });
        s.Get("/bomb", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(1 << 20, 'z'), "text/plain");
        });
        s.Get("/badgz", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Content-Encoding", "gzip");
            r.set_content("this is not gzip at all, not at all", "application/octet-stream");
        });
        s.Get("/big", [](const httplib::Request&, httplib::Response& r) {
            r.set_content(std::string(1000, 'b'), "application/octet-stream");
        });
        s.Get("/cut", [](const httplib::Request&, httplib::Response& r) {
            // Promises 1000 bytes, sends 10 and closes.
            r.set_content_provider(1000, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset > 0) return false;
                sink.write("0123456789", 10);
                return true;
            });
        });
        s.Get("/r1", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/r2"); });
        s.Get("/r2", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/hello"); });
        s.Get("/loop", [](const httplib::Request&, httplib::Response& r) { r.set_redirect("/loop"); });
        s.Get("/tofile",
              [](const httplib::Request&, httplib::Response& r) { r.set_redirect("file:///etc/passwd"); });
        s.Get("/slow", [](const httplib::Request&, httplib::Response& r) {
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            r.set_content("late", "text/plain");
        });
        s.Get("/port", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content(std::to_string(q.remote_port), "text/plain");  // the client's end of the connection
        });
        s.Post("/form", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content(q.get_header_value("Content-Type") + "|" + q.body, "text/plain");
        });
        s.Get("/held", [this](const httplib::Request&, httplib::Response& r) {
            // The headers and a first piece go out; the rest waits for the client's headers hook.
            r.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                sink.write("head", 4);
                std::unique_lock lock(mu);
                hook_seen_in_time = cv.wait_for(lock, std::chrono::seconds(5), [this] { return hook_ran; });
                lock.unlock();
                sink.write("tail", 4);
                sink.done();
                return true;
            });
        });
        // Response heads over what libcurl takes: one long line, many lines.
        const auto long_line = [](const httplib::Request&, httplib::Response& r) {
            r.set_header("X-Long", std::string(200 * 1024, 'h'));
            r.set_content("body", "text/plain");
        };
        s.Get("/long-head", long_line);
        s.Post("/long-head", long_line);
        s.Get("/many-head", [](const httplib::Request&, httplib::Response& r) {
            for (int i = 0; i < 2000; ++i) r.set_header("X-Many-" + std::to_string(i), std::string(200, 'm'));
            r.set_content("body", "text/plain");
        });
        s.Get("/long-redirect", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("X-Long", std::string(200 * 1024, 'h'));
            r.set_redirect("/hello");
        });
        s.Get("/large-head", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("X-Large", std::string(90 * 1024, 'h'));
            r.set_content("body", "text/plain");
        });
        s.Put("/put", [](const httplib::Request& q, httplib::Response& r) {
            r.set_content("put:" + q.body, "text/plain");
        });
        srv.start();
    }
    testing::LoopbackServer srv;
    std::mutex mu;
    std::condition_variable cv;
    bool hook_ran = false;
    bool hook_seen_in_time = false;
};

TEST_F(HttpTest, GetReturnsBodyHeadersAndAnyStatus) {
    HttpClient client(opts([](auto& o) { o.user_agent = "orvik-test/1"; }));
    const auto r = client.get(srv.url("/hello"), {{"X-Api-Key", "k1"}});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.header("x-thing"), "yes");
    EXPECT_FALSE(r.header("x-none"));
    const auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers.find("X-Api-Key")->second, "k1");
    EXPECT_EQ(reqs[0].headers.find("User-Agent")->second, "orvik-test/1");

    const auto missing = client.get(srv.url("/missing"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "nope");
    EXPECT_FALSE(missing.ok());
}

TEST_F(HttpTest, CheckedGetNamesTheStatus) {
    HttpClient client;
    struct Case {
        std::string path;
        long status;
        std::string text;
    };
    for (const Case& c :
         {Case{"/missing", 404, "404 Not Found"}, Case{"/broken", 503, "503 Service Unavailable"}}) {
        try {
            client.get_checked(srv.url(c.path) + "?key=SECRET");
            ADD_FAILURE() << c.path;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Status);
            EXPECT_EQ(e.status(), c.status);
            EXPECT_NE(e.message().find(c.text), std::string::npos) << e.message();
            EXPECT_EQ(e.message().find("SECRET"), std::string::npos) << e.message();
        }
    }
    EXPECT_EQ(client.get_checked(srv.url("/hello")).body, "hello");
}

TEST_F(HttpTest, DecodesGzipAndCapsDecodedBytes) {
    HttpClient client;
    const auto r = client.get(srv.url("/gz"));
    EXPECT_EQ(r.body.size(), 5003u);
    EXPECT_EQ(r.body.substr(5000), "end");
    EXPECT_TRUE(r.header("Content-Encoding"));  // gzip or br: it was compressed
    EXPECT_NE(srv.requests().back().headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);

    HttpClient capped(opts([](auto& o) { o.max_body_bytes = 64 * 1024; }));
    struct Case {
        std::string path;
        HttpErrorKind kind;
    };
    for (const Case& c : {Case{"/bomb", HttpErrorKind::Body}, Case{"/badgz", HttpErrorKind::Body},
                          Case{"/cut", HttpErrorKind::Body}}) {
        try {
            capped.get(srv.url(c.path));
            ADD_FAILURE() << c.path;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.path << ": " << e.message();
            EXPECT_FALSE(e.is_timeout());
        }
    }
    HttpClient tiny(opts([](auto& o) { o.max_body_bytes = 999; }));
    EXPECT_THROW(tiny.get(srv.url("/big")), HttpError);
    HttpClient exact(opts([](auto& o) { o.max_body_bytes = 1000; }));
    EXPECT_EQ(exact.get(srv.url("/big")).body.size(), 1000u);
}

// A response head larger than libcurl takes is named as such (libcurl
// itself calls a long header line running out of memory), whichever
// request and whichever response of a redirect it comes with.
TEST_F(HttpTest, AnOversizedResponseHeadIsNamedAsSuch) {
    HttpClient client;
    struct Case {
        const char* method;
        std::string path;
        std::string bound;
    };
    for (const Case& c : {Case{"GET", "/long-head", "100 KiB"}, Case{"POST", "/long-head", "100 KiB"},
                          Case{"GET", "/long-redirect", "100 KiB"}, Case{"GET", "/many-head", "300 KiB"}}) {
        SCOPED_TRACE(c.method + std::string(" ") + c.path);
        HttpRequest request;
        request.method = c.method;
        request.url = srv.url(c.path);
        try {
            client.send(request);
            ADD_FAILURE() << "no error";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Transport);
            EXPECT_EQ(e.message(), "error sending request for url (" + srv.url(c.path) +
                                       "): response headers larger than " + c.bound);
        }
    }
    // Under the bound the head is kept whole.
    const HttpResponse r = client.get(srv.url("/large-head"));
    EXPECT_EQ(r.header("X-Large"), std::string(90 * 1024, 'h'));
    EXPECT_EQ(r.body, "body");
}

// A peer that reads one request's head whole, as a server with room for
// long heads does, then answers 414 and closes: what it read is known
// before the answer goes out. (The test server refuses a long request line
// as soon as it has read past its own limit and closes while the client
// still sends, so the client may see its send fail first.)
class WholeHeadReader {
public:
    WholeHeadReader() {
        if (listener_.fd < 0) ADD_FAILURE() << "no listening socket";
        thread_ = std::thread([this] { serve_one(); });
    }
    ~WholeHeadReader() {
        ::shutdown(listener_.fd, SHUT_RDWR);
        thread_.join();
        ::close(listener_.fd);
    }
    int port() const { return listener_.port; }
    // The bytes of the head read, once the answer has come.
    std::size_t head_bytes() const { return head_bytes_; }

private:
    void serve_one() {
        const int conn = ::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) return;
        std::string got;
        char buf[65536];
        while (got.find("\r\n\r\n") == std::string::npos && got.size() < 4 * 1024 * 1024) {
            const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        head_bytes_ = got.size();
        const std::string answer = "HTTP/1.1 414 URI Too Long\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::shutdown(conn, SHUT_WR);
        while (::recv(conn, buf, sizeof buf, 0) > 0) {}
        ::close(conn);
    }
    const testing::LoopbackListener listener_ = testing::listen_on_loopback(1);
    std::atomic<std::size_t> head_bytes_{0};
    std::thread thread_;
};

// A request larger than libcurl builds (its line and header lines) or a
// URL longer than it takes is named as such, not as a response head, and
// nothing of it is sent; a request just under the bound goes out.
TEST_F(HttpTest, AnOversizedRequestIsNamedAsSuch) {
    HttpClient client;
    const std::string hello = srv.url("/hello"), query = hello + "?next=";
    struct Case {
        const char* what;
        std::string url;
        HttpHeaders headers;
        std::string reason;
    };
    const std::string long_query = query + std::string(1024 * 1024, 'n');
    const Case cases[] = {
        {"a long query",
         long_query,
         {},
         "request larger than 1 MiB (its URL is " + std::to_string(long_query.size()) + " bytes)"},
        {"a long header line",
         hello,
         {{"X-Pad", std::string(1024 * 1024, 'p')}},
         "request larger than 1 MiB (its URL is " + std::to_string(hello.size()) + " bytes)"},
        {"a URL longer than libcurl takes",
         query + std::string(8000000, 'n'),
         {},
         "URL longer than 8000000 bytes, the most libcurl takes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            client.get(c.url, c.headers);
            ADD_FAILURE() << "no error";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Transport);
            EXPECT_EQ(e.message(), "error sending request for url (" + hello + "): " + c.reason);
        }
    }
    EXPECT_EQ(srv.count("/hello"), 0u);
    // Just under the bound, the request is sent whole.
    WholeHeadReader peer;
    const std::string near_bound =
        "http://127.0.0.1:" + std::to_string(peer.port()) + "/hello?next=" + std::string(1024 * 1024 - 4096, 'n');
    EXPECT_EQ(client.get(near_bound).status, 414);
    EXPECT_GT(peer.head_bytes(), near_bound.size());
}

TEST_F(HttpTest, RedirectsOnlyToHttpAndAtMostTen) {
    HttpClient client;
    const auto r = client.get(srv.url("/r1"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "hello");
    EXPECT_EQ(r.final_url, srv.url("/hello"));
    EXPECT_EQ(r.header("X-Thing"), "yes");  // headers of the final answer only

    for (const std::string path : {"/tofile", "/loop"}) {
        try {
            client.get(srv.url(path));
            ADD_FAILURE() << path;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Transport) << e.message();
        }
    }
    EXPECT_LE(srv.count("/loop"), 11u);

    HttpClient no_follow(opts([](auto& o) { o.follow_redirects = false; }));
    EXPECT_EQ(no_follow.get(srv.url("/r1")).status, 302);
}

TEST_F(HttpTest, RefusesOtherSchemesBeforeSending) {
    HttpClient client;
    for (const std::string url :
         {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "not a url"}) {
        try {
            client.get(url);
            ADD_FAILURE() << url;
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Transport) << url;
        }
    }
}

// libcurl's message with the time it names ("after 0 ms") as "after N".
std::string without_elapsed_time(std::string message) {
    for (std::size_t at = message.find("after "); at != std::string::npos;
         at = message.find("after ", at + 1)) {
        std::size_t end = at + 6;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
        if (end > at + 6) message.replace(at + 6, end - at - 6, "N");
    }
    return message;
}

// `message` as it names a request for the same URL with a user-info: the
// URL it quotes ("for url (http://...)") has "***@" for it.
std::string with_userinfo_marked(std::string message) {
    const std::string quoted = "(http://";
    if (const std::size_t at = message.find(quoted); at != std::string::npos)
        message.insert(at + quoted.size(), "***@");
    return message;
}

// The message of a failed request, or "" when it did not fail.
std::string failure_of(const HttpClient& client, const std::string& url) {
    try {
        client.get(url);
    } catch (const HttpError& e) {
        return e.message();
    }
    return "";
}

// A listening socket that never accepts, its queue of connections full: a
// connection to it never gets through, so a request times out while it
// connects.
class FullListener {
public:
    FullListener() {
        if (listener_.fd < 0) ADD_FAILURE() << "no listening socket";
        // The one connection its queue holds.
        queued_ = testing::connect_to_loopback(listener_.port);
        if (queued_ < 0) ADD_FAILURE() << "no connection";
    }
    ~FullListener() {
        ::close(queued_);
        ::close(listener_.fd);
    }
    int port() const { return listener_.port; }

private:
    const testing::LoopbackListener listener_ = testing::listen_on_loopback(0);
    int queued_ = -1;
};

// A time-out is a transport error, whether it came while the request
// connected or while it waited for the answer: on a busy machine a request
// to the slow page may run out of time in either.
TEST_F(HttpTest, TimeoutIsATransportErrorAndZeroMeansTheDefault) {
    HttpClient quick(opts([](auto& o) { o.timeout = std::chrono::milliseconds(150); }));
    // The message of a request that failed by its time-out, with the time
    // it names as "after N"; the error otherwise.
    const auto timed_out = [&quick](const std::string& url) {
        try {
            quick.get(url);
        } catch (const HttpError& e) {
            if (e.kind() == HttpErrorKind::Transport && e.is_timeout())
                return without_elapsed_time(e.message());
            return "not a transport time-out: " + e.message();
        }
        return std::string("no time-out");
    };
    const std::string slow = "127.0.0.1:" + std::to_string(srv.port()) + "/slow";
    // The two messages, the one while connecting from a listener that never
    // lets a connection through, each for the slow page's URL.
    FullListener full;
    const std::string full_host = "127.0.0.1:" + std::to_string(full.port());
    std::string in_connect = timed_out("http://" + full_host + "/slow");
    ASSERT_NE(in_connect.find(full_host), std::string::npos) << in_connect;
    in_connect.replace(in_connect.find(full_host), full_host.size(), slow.substr(0, slow.find('/')));
    std::string in_transfer;
    for (int attempt = 0; attempt < 10 && (in_transfer.empty() || in_transfer == in_connect); ++attempt)
        in_transfer = timed_out("http://" + slow);
    ASSERT_NE(in_transfer, in_connect) << "every request to the slow page timed out while it connected";
    for (const std::string& message : {in_connect, in_transfer})
        ASSERT_NE(message.find("timed out after N milliseconds"), std::string::npos) << message;

    // A password, user name or query equal to a word of the time-out's
    // message leaves the message as it is without them, the user-info
    // marked in the URL it quotes (a few at a time: each waits for the
    // time-out, and the server takes a short queue of connections).
    std::vector<std::string> urls;
    for (const std::string word : {"0", "1", "to", "out", "with", "bytes", "milliseconds"}) {
        urls.push_back("http://u:" + word + "@" + slow + "?" + word);
        urls.push_back("http://" + word + "@" + slow + "?k=" + word);
    }
    std::vector<std::string> got(urls.size());
    for (std::size_t first = 0; first < urls.size(); first += 4) {
        std::vector<std::thread> requests;
        for (std::size_t i = first; i < std::min(urls.size(), first + 4); ++i)
            requests.emplace_back([&, i] { got[i] = timed_out(urls[i]); });
        for (std::thread& t : requests) t.join();
    }
    const std::string transfer = with_userinfo_marked(in_transfer);
    const std::string connect = with_userinfo_marked(in_connect);
    for (std::size_t i = 0; i < urls.size(); ++i)
        EXPECT_TRUE(got[i] == transfer || got[i] == connect) << urls[i] << "\n" << got[i];
    HttpClient zero(opts([](auto& o) {
        o.timeout = std::chrono::milliseconds(0);
        o.connect_timeout = std::chrono::milliseconds(-1);
    }));
    EXPECT_EQ(zero.options().timeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(zero.options().connect_timeout, std::chrono::milliseconds(30000));
    EXPECT_EQ(zero.get(srv.url("/slow")).body, "late");
}

TEST_F(HttpTest, ErrorsNeverShowUserInfoOrQuery) {
    // A port nobody listens on: take one from the server and stop it.
    testing::LoopbackServer closed;
    closed.start();
    const int port = closed.port();
    closed.stop();
    HttpClient client;
    const std::string url =
        "http://alice:hunter2@127.0.0.1:" + std::to_string(port) + "/path?apikey=SECRET123#frag";
    try {
        client.get(url);
        ADD_FAILURE() << "connected";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.kind(), HttpErrorKind::Transport);
        EXPECT_EQ(e.message().find("SECRET123"), std::string::npos) << e.message();
        EXPECT_EQ(e.message().find("hunter2"), std::string::npos) << e.message();
        EXPECT_EQ(e.message().find("alice"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find("/path"), std::string::npos) << e.message();
    }
}

// A password, user name or query that equals a word of libcurl's message
// leaves that word as it is, and the credential is never shown: the
// message is the one of the same request without them.
TEST_F(HttpTest, ErrorsKeepTheirWordsWhateverTheCredentials) {
    testing::LoopbackServer closed;
    closed.start();
    const std::string port = std::to_string(closed.port());
    closed.stop();
    testing::LoopbackServer redirecting;  // made before the client, so it ends after its connections
    redirecting.server().Get("/to-closed", [&port](const httplib::Request&, httplib::Response& r) {
        r.set_redirect("http://bob:s3cr%40t@127.0.0.1:" + port + "/x?tok=QQ");
    });
    redirecting.start();
    HttpClient client;
    const std::string plain = "http://127.0.0.1:" + port + "/x";
    const std::string want = without_elapsed_time(failure_of(client, plain));
    ASSERT_NE(want.find("Failed to connect to 127.0.0.1 port " + port), std::string::npos) << want;
    for (const std::string& word : std::vector<std::string>{"0", "1", "9", "t", "to", "Failed", "connect",
                                                            "port", "127", "http", "ms", port}) {
        for (const std::string& url : {"http://u:" + word + "@127.0.0.1:" + port + "/x",
                                       "http://" + word + "@127.0.0.1:" + port + "/x",
                                       "http://" + word + ":" + word + "@127.0.0.1:" + port + "/x"})
            EXPECT_EQ(without_elapsed_time(failure_of(client, url)), with_userinfo_marked(want)) << url;
        for (const std::string& url : {plain + "?" + word, plain + "?k=" + word})
            EXPECT_EQ(without_elapsed_time(failure_of(client, url)), want) << url;
    }
    // Raw or percent-encoded, in the request or in the target of a redirect.
    for (const std::string& url :
         {"http://alice:p%40ss%20w@127.0.0.1:" + port + "/x",
          "http://alice:p\xC3\xA4ss@127.0.0.1:" + port + "/x", redirecting.url("/to-closed")}) {
        const std::string message = failure_of(client, url);
        EXPECT_NE(message.find("Failed to connect"), std::string::npos) << message;
        for (const char* secret : {"alice", "p%40ss", "p@ss", "p\xC3\xA4ss", "%C3%A4", "bob", "s3cr", "QQ"})
            EXPECT_EQ(message.find(secret), std::string::npos) << secret << " in " << message;
    }
}

TEST_F(HttpTest, PostFormPutAndHeaderInjection) {
    HttpClient client;
    const auto r = client.post_form(srv.url("/form"), {{"a b", "c&d"}, {"e", "é"}});
    EXPECT_EQ(r.body, "application/x-www-form-urlencoded|a+b=c%26d&e=%C3%A9");
    const auto j = client.post(srv.url("/form"), "{\"x\":1}", {{"Content-Type", "application/json"}});
    EXPECT_EQ(j.body, "application/json|{\"x\":1}");
    HttpRequest put;
    put.method = "PUT";
    put.url = srv.url("/put");
    put.body = "data";
    EXPECT_EQ(client.send(put).body, "put:data");
    EXPECT_THROW(client.get(srv.url("/hello"), {{"X-A", "1\r\nX-Injected: 2"}}), HttpError);
}

// A client, its copies and the threads using them reuse open connections;
// a transfer cut off mid-body or refused by a rule leaves the next request sound.
TEST_F(HttpTest, ConnectionsAreReusedAcrossRequestsCopiesAndThreads) {
    HttpClient client;
    const std::string first = client.get(srv.url("/port")).body;
    EXPECT_EQ(client.get(srv.url("/port")).body, first);
    const HttpClient copy = client;
    EXPECT_EQ(copy.get(srv.url("/port")).body, first);
    EXPECT_EQ(client.get(srv.url("/r1")).body, "hello");  // redirects on a reused connection

    EXPECT_THROW(client.get(srv.url("/cut")), HttpError);
    EXPECT_THROW(client.get(srv.url("/tofile")), HttpError);
    HttpClient capped(opts([](auto& o) { o.max_body_bytes = 1000; }));
    EXPECT_THROW(capped.get(srv.url("/bomb")), HttpError);
    EXPECT_EQ(capped.get(srv.url("/big")).body.size(), 1000u);
    EXPECT_FALSE(client.get(srv.url("/port")).body.empty());

    const auto shared = std::make_shared<const HttpClient>();
    std::mutex m;
    std::set<std::string> ports;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, mine = shared] {
            for (int i = 0; i < 5; ++i) {
                const std::string p = mine->get(srv.url("/port")).body;
                std::lock_guard<std::mutex> lock(m);
                ports.insert(p);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_LE(ports.size(), 4u);  // at most one connection per thread at a time, 20 requests
}

TEST_F(HttpTest, HeadersHookRunsOnceForTheFinalAnswerBeforeItsBody) {
    struct Seen {
        int calls = 0;
        long status = 0;
        std::optional<std::string> thing;
    };
    const auto send = [](const HttpClient& c, const std::string& url, Seen& seen) {
        HttpRequest req;
        req.url = url;
        req.on_headers = [&seen](long status, const HttpHeaders& headers) {
            ++seen.calls;
            seen.status = status;
            HttpResponse view;
            view.headers = headers;
            seen.thing = view.header("X-Thing");
        };
        return c.send(req);
    };
    HttpClient client;
    Seen followed;
    EXPECT_EQ(send(client, srv.url("/r1"), followed).body, "hello");
    EXPECT_EQ(followed.calls, 1);  // not for the two redirects
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.thing, "yes");
    Seen missing;
    EXPECT_EQ(send(client, srv.url("/missing"), missing).status, 404);
    EXPECT_EQ(missing.calls, 1);
    EXPECT_EQ(missing.status, 404);
    HttpClient no_follow(opts([](auto& o) { o.follow_redirects = false; }));
    Seen redirect;
    EXPECT_EQ(send(no_follow, srv.url("/r1"), redirect).status, 302);
    EXPECT_EQ(redirect.calls, 1);
    EXPECT_EQ(redirect.status, 302);

    // The hook runs while the body is still coming.
    HttpRequest held;
    held.url = srv.url("/held");
    held.on_headers = [this](long, const HttpHeaders&) {
        std::lock_guard lock(mu);
        hook_ran = true;
        cv.notify_all();
    };
    EXPECT_EQ(client.send(held).body, "headtail");
    EXPECT_TRUE(hook_seen_in_time);

    // An exception from the hook ends the request with it.
    HttpRequest refused;
    refused.url = srv.url("/bomb");
    refused.on_headers = [](long, const HttpHeaders&) { throw std::runtime_error("not wanted"); };
    EXPECT_THROW(client.send(refused), std::runtime_error);
}

// Sets an environment variable for the life of the object.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        if (const char* v = std::getenv(name.c_str())) old = v;
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// A public site reached through a proxy on loopback (the test stays
// offline): its redirects into this machine's services are refused, its
// redirects to other public hosts followed.
TEST(RedirectGuard, APublicHostNeverLeadsIntoLocalAddresses) {
    testing::LoopbackServer secret;
    secret.server().Get(".*", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("local secrets", "text/plain");
    });
    secret.start();
    testing::LoopbackServer proxy;
    proxy.server().Get(".*", [&](const httplib::Request& req, httplib::Response& r) {
        const std::string host = req.get_header_value("Host");
        if (host == "news.example") {
            const std::string to = req.get_param_value("to");
            r.status = 302;
            r.set_header("Location", to == "public" ? "http://other.example/page" : to);
            return;
        }
        r.set_content("public page from " + host, "text/plain");
    });
    proxy.start();
    for (const char* var : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(var);
    ScopedEnv via("http_proxy", proxy.url(""));
    HttpClient client;

    const std::string into_loopback = "http://127.0.0.1:" + std::to_string(secret.port()) + "/secret";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {into_loopback, "a loopback"},
        {"http://localhost:" + std::to_string(secret.port()) + "/secret", "a loopback"},
        {"http://[::1]:" + std::to_string(secret.port()) + "/", "a loopback"},
        {"http://10.1.2.3/", "a private"},
        {"http://192.168.0.1/admin", "a private"},
        {"http://169.254.169.254/latest/meta-data/", "a link-local"},
        {"http://0.0.0.0:" + std::to_string(secret.port()) + "/", "a loopback"},
    };
    for (const auto& [target, kind] : refused) {
        SCOPED_TRACE(target);
        const std::string from = "http://news.example/feed?to=" + testing_encode(target);
        try {
            client.get(from);
            ADD_FAILURE() << "followed";
        } catch (const HttpError& e) {
            EXPECT_EQ(e.kind(), HttpErrorKind::Transport);
            const std::string shown_target = Url::parse(target)->serialize();
            EXPECT_EQ(e.message(),
                      "error sending request for url (http://news.example/feed): redirect to url (" +
                          shown_target.substr(0, shown_target.find('?')) +
                          ") refused: from a public host into " + kind + " address");
        }
    }
    EXPECT_EQ(secret.requests().size(), 0u);

    HttpResponse r = client.get("http://news.example/feed?to=public");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "public page from other.example");
}

TEST(RedirectGuard, ARequestStartingOnLoopbackMayRedirectWithinIt) {
    for (const char* var : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(var);
    testing::LoopbackServer target;
    target.server().Get("/ok", [](const httplib::Request&, httplib::Response& r) {
        r.set_content("same machine", "text/plain");
    });
    target.start();
    testing::LoopbackServer start;
    start.server().Get("/go", [&](const httplib::Request& req, httplib::Response& r) {
        r.status = 302;
        r.set_header("Location", req.get_param_value("to"));
    });
    start.start();
    HttpClient client;
    const std::string port = std::to_string(target.port());
    for (const std::string& to : {"http://127.0.0.1:" + port + "/ok", "http://localhost:" + port + "/ok"}) {
        SCOPED_TRACE(to);
        HttpResponse r = client.get(start.url("/go") + "?to=" + testing_encode(to));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "same machine");
    }
    // Loopback is not the private network.
    try {
        client.get(start.url("/go") + "?to=" + testing_encode("http://10.1.2.3/"));
        ADD_FAILURE() << "followed";
    } catch (const HttpError& e) {
        EXPECT_EQ(e.message(),
                  "error sending request for url (" + start.url("/go") +
                      "): redirect to url (http://10.1.2.3/) refused: from a loopback address into "
                      "a private address");
    }
}

TEST(HttpReason, Table) {
    EXPECT_EQ(reason_phrase(200), "OK");
    EXPECT_EQ(reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(reason_phrase(799), "");
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(401), "401 Unauthorized");
    EXPECT_EQ(status_text(799), "799");
}

}  // namespace
}  // namespace orvik
