#include "taxii/server.h"

#include <arpa/inet.h>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <unordered_set>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/mutex.h"
#include "base/text.h"
#include "base/url.h"
#include "store/db.h"
#include "taxii/objects.h"

namespace orvik::taxii {

namespace {

using ojson = nlohmann::ordered_json;

std::string dump(const ojson& j) { return j.dump(); }

// Serialises or answers 500 alone.
template <typename F>
TaxiiReply json_or_500(int status, F&& build) {
    try {
        return taxii_json_reply(status, dump(build()));
    } catch (const nlohmann::json::exception&) {
        return taxii_status_only(500);
    }
}

ojson collection_json(const CollectionInfo& c) {
    ojson j = ojson::object();
    j["id"] = c.id;
    j["title"] = c.title;
    j["description"] = c.description;
    j["can_read"] = c.can_read;
    j["can_write"] = c.can_write;
    j["media_types"] = c.media_types;
    return j;
}

// Equal length and bytes, in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b) {
    std::size_t n = std::max(a.size(), b.size());
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= static_cast<unsigned char>(x ^ y);
    }
    return diff == 0;
}

}  // namespace

const std::vector<CollectionInfo>& taxii_collection_table() {
    static const std::vector<CollectionInfo> table = {
        {kCuratedCollectionId,
         "OrvIK Curated IOCs",
         "Indicators curated by OrvIK CTI ingestion",
         true,
         false,
         {kStixMediaType}},
        {kOsintCollectionId,
         "OSINT TAXII IOCs",
         "Indicators pulled from external TAXII feeds",
         true,
         false,
         {kStixMediaType}},
    };
    return table;
}

bool check_bearer(const RequestHeaders& headers, const std::optional<std::string>& key) {
    if (!key) return true;
    const std::string* value = nullptr;
    for (const auto& [name, v] : headers) {
        if (text::iequals_ascii(name, "authorization")) {
            value = &v;
            break;
        }
    }
    if (!value) return false;
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    std::string_view v = *value;
    if (v.size() < 7) return false;
    std::string_view prefix = v.substr(0, 7);
    if (prefix != "Bearer " && prefix != "bearer ") return false;
    return constant_time_equal(v.substr(7), *key);
}

TaxiiReply taxii_json_reply(int status, std::string body) {
    TaxiiReply r;
    r.status = status;
    r.content_type = kTaxiiMediaType;
    r.body = std::move(body);
    return r;
}

TaxiiReply taxii_status_only(int status) {
    TaxiiReply r;
    r.status = status;
    return r;
}

TaxiiReply taxii_bad_request(std::string reason) {
    TaxiiReply r;
    r.status = 400;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(reason);
    return r;
}

TaxiiReply taxii_empty_envelope() { return taxii_json_reply(200, R"({"objects":[],"more":false})"); }

TaxiiReply taxii_discovery(const TaxiiState& state, const RequestHeaders& headers) {
    if (!check_bearer(headers, state.api_key)) return taxii_status_only(401);
    return json_or_500(200, [&] {
        std::string root = state.base_url;
        while (!root.empty() && root.back() == '/') root.pop_back();
        root += "/taxii2/api/";
        ojson j = ojson::object();
        j["title"] = "OrvIK TAXII Discovery";
        j["description"] = "OrvIK TI internal TAXII 2.1 service";
        j["default"] = root;
        j["api_roots"] = ojson::array({root});
        return j;
    });
}

TaxiiReply taxii_api_root() {
    return json_or_500(200, [] {
        ojson j = ojson::object();
        j["description"] = "STIX indicators from local OrvIK TI DB";
        j["max_content_length"] = 10000000;
        j["title"] = "OrvIK TAXII API Root";
        j["versions"] = ojson::array({"2.1", "2.0"});
        return j;
    });
}

TaxiiReply taxii_collections(const TaxiiState& state, const RequestHeaders& headers) {
    if (!check_bearer(headers, state.api_key)) return taxii_status_only(401);
    return json_or_500(200, [] {
        ojson list = ojson::array();
        for (const auto& c : taxii_collection_table()) list.push_back(collection_json(c));
        ojson j = ojson::object();
        j["collections"] = std::move(list);
        return j;
    });
}

TaxiiReply taxii_collection(const TaxiiState& state, const RequestHeaders& headers, const std::string& id) {
    if (!check_bearer(headers, state.api_key)) return taxii_status_only(401);
    for (const auto& c : taxii_collection_table()) {
        if (c.id == id) return json_or_500(200, [&] { return collection_json(c); });
    }
    return json_or_500(404, [] {
        ojson j = ojson::object();
        j["detail"] = "collection id not found";
        j["title"] = "Not Found";
        return j;
    });
}

TaxiiReply route_taxii_request(const TaxiiState& state, std::string_view method, std::string_view target,
                               const RequestHeaders& headers) {
    std::string_view path = target;
    std::optional<std::string_view> query;
    if (auto q = target.find('?'); q != std::string_view::npos) {
        path = target.substr(0, q);
        query = target.substr(q + 1);
    }
    if (auto h = path.find('#'); h != std::string_view::npos) path = path.substr(0, h);
    if (path.empty() || path.front() != '/') return taxii_status_only(404);

    // Split after the leading '/', decode each segment.
    std::vector<std::string> segs;
    std::string_view rest = path.substr(1);
    while (true) {
        auto slash = rest.find('/');
        std::string_view raw = rest.substr(0, slash);
        auto decoded = percent_decode(raw);
        if (!decoded) return taxii_bad_request("Invalid percent-encoding in path");
        if (!text::is_valid_utf8(*decoded)) return taxii_bad_request("Invalid UTF-8 in path");
        segs.push_back(std::move(*decoded));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }

    enum class Route { None, Discovery, ApiRoot, Collections, Collection, Objects };
    Route route = Route::None;
    std::string id;
    // A trailing empty segment is the optional trailing slash.
    auto n = segs.size();
    bool trailing = n > 0 && segs.back().empty();
    std::size_t m = trailing ? n - 1 : n;  // meaningful segments
    auto is = [&](std::size_t i, const char* s) { return i < m && segs[i] == s; };
    if (m == 1 && trailing && is(0, "taxii2")) {
        route = Route::Discovery;
    } else if (m == 2 && trailing && is(0, "taxii2") && is(1, "api")) {
        route = Route::ApiRoot;
    } else if (m >= 3 && is(0, "taxii2") && is(1, "api") && is(2, "collections")) {
        bool ids_ok = true;
        for (std::size_t i = 3; i < m; ++i) ids_ok = ids_ok && !segs[i].empty();
        if (ids_ok) {
            if (m == 3) {
                route = Route::Collections;
            } else if (m == 4) {
                route = Route::Collection;
                id = segs[3];
            } else if (m == 5 && segs[4] == "objects") {
                route = Route::Objects;
                id = segs[3];
            }
        }
    }
    if (route == Route::None) return taxii_status_only(404);
    if (method != "GET" && method != "HEAD") {
        TaxiiReply r = taxii_status_only(405);
        r.headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    switch (route) {
        case Route::Discovery: return taxii_discovery(state, headers);
        case Route::ApiRoot: return taxii_api_root();
        case Route::Collections: return taxii_collections(state, headers);
        case Route::Collection: return taxii_collection(state, headers, id);
        case Route::Objects: {
            TaxiiObjectsQuery q;
            try {
                if (query) q = parse_objects_query(*query);
            } catch (const Error& e) {
                return taxii_bad_request("Failed to deserialize query string: " + e.message());
            }
            return taxii_objects(state, headers, id, q);
        }
        case Route::None: break;
    }
    return taxii_status_only(404);
}

// ---- bind address ----

std::string BindAddress::text() const {
    std::string p = std::to_string(port);
    return ipv6 ? "[" + host + "]:" + p : host + ":" + p;
}

BindAddress parse_bind_address(std::string_view text) {
    auto fail = [](const std::string& reason) { return Error("invalid --bind: " + reason); };
    std::string_view host, port;
    bool v6 = false;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) throw fail("'[' without its ']'");
        if (close + 1 >= text.size() || text[close + 1] != ':') throw fail("no port after the IPv6 address");
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
        v6 = true;
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) throw fail("no port (expected address:port)");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const std::string port_reason = "the port is not a number from 0 to 65535";
    if (port.empty() || port.size() > 5) throw fail(port_reason);
    unsigned long p = 0;
    for (char c : port) {
        if (c < '0' || c > '9') throw fail(port_reason);
        p = p * 10 + static_cast<unsigned long>(c - '0');
    }
    if (p > 65535) throw fail(port_reason);
    std::string h(host);
    char buf[INET6_ADDRSTRLEN] = {};
    BindAddress out;
    out.port = static_cast<std::uint16_t>(p);
    out.ipv6 = v6;
    if (v6) {
        in6_addr a{};
        if (inet_pton(AF_INET6, h.c_str(), &a) != 1) throw fail("not a numeric IPv6 address");
        inet_ntop(AF_INET6, &a, buf, sizeof buf);
    } else {
        in_addr a{};
        // inet_pton takes only the dotted-quad form of four decimal numbers.
        if (inet_pton(AF_INET, h.c_str(), &a) != 1)
            throw fail("not a numeric IPv4 address (host names are not accepted; IPv6 goes in brackets)");
        inet_ntop(AF_INET, &a, buf, sizeof buf);
    }
    out.host = buf;
    return out;
}

// ---- the HTTP server ----

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Binds and listens on a socket of our own, so that a failure is reported
// with the system's own text and the listen queue is as long as we want it;
// the HTTP library is handed the listening socket.
int open_listener(const BindAddress& address, int& port) {
    int family = address.ipv6 ? AF_INET6 : AF_INET;
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw Error(std::strerror(errno));
    // Address reuse without port sharing: a second server on the same port fails.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage ss{};
    socklen_t len;
    if (address.ipv6) {
        auto* sa = reinterpret_cast<sockaddr_in6*>(&ss);
        sa->sin6_family = AF_INET6;
        sa->sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &sa->sin6_addr);
        len = sizeof *sa;
    } else {
        auto* sa = reinterpret_cast<sockaddr_in*>(&ss);
        sa->sin_family = AF_INET;
        sa->sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &sa->sin_addr);
        len = sizeof *sa;
    }
    // A burst of connections waits in the kernel's queue instead of being dropped.
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&ss), len);
    if (rc == 0) rc = ::listen(fd, std::max(SOMAXCONN, 1024));
    if (rc == 0) rc = ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (rc != 0) {
        int err = errno;
        ::close(fd);
        throw Error(std::strerror(err));
    }
    port = ntohs(address.ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                              : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    return fd;
}

// One accepted connection. Until its current request is complete (its head,
// and its body when it announces one) or while a kept-alive connection waits
// for its next head, it is `awaiting`: the deadline and the closing under slot
// pressure act on such connections only, never on one whose reply is being
// built or sent.
struct Connection {
    int fd = -1;
    std::atomic<std::int64_t> wait_started_ns{0};
    std::atomic<bool> awaiting{true};
    bool cut = false;  // shut down by us; guarded by the connections' mutex
};

// One request: its raw target as received, what the worker needs, and the
// reply, whose body must outlive the response that points into it.
struct Request {
    std::string target;
    bool head_read = false;
    bool has_body = false;               // announced by Content-Length or Transfer-Encoding
    std::optional<std::string> refusal;  // refused before routing: 400 with this reason
    std::string method;
    RequestHeaders headers;
    std::optional<TaxiiReply> reply;  // set by the worker that built it
};

// The threads that build the replies, apart from the threads that read and
// write the sockets: a page of thousands of objects then delays no other
// connection. push() refuses once the pool is stopping.
class WorkerPool {
public:
    void start(unsigned n) {
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
    }
    bool push(std::function<void()> job) {
        {
            MutexLock lk(mu_);
            if (stopping_) return false;
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
        return true;
    }
    // Runs `f` once on every thread of the pool (each job holds its thread
    // until all have started) and waits until all have run.
    void run_on_each(const std::function<void()>& f) {
        struct Meeting {
            Mutex mu;
            CondVar cv;
            std::size_t started ORVIK_GUARDED_BY(mu) = 0;
            std::size_t finished ORVIK_GUARDED_BY(mu) = 0;
        } meeting;
        const std::size_t n = threads_.size();
        for (std::size_t i = 0; i < n; ++i) {
            push([&] {
                f();
                MutexLock lk(meeting.mu);
                ++meeting.started;
                meeting.cv.notify_all();
                while (meeting.started != n) meeting.cv.wait(meeting.mu);
                ++meeting.finished;
                meeting.cv.notify_all();
            });
        }
        MutexLock lk(meeting.mu);
        while (meeting.finished != n) meeting.cv.wait(meeting.mu);
    }
    // Runs what is queued, then ends the threads.
    void stop() {
        {
            MutexLock lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    void work() {
        MutexLock lk(mu_);
        while (true) {
            while (!stopping_ && jobs_.empty()) cv_.wait(mu_);
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lk.unlock();
            job();
            lk.lock();
        }
    }
    Mutex mu_;
    CondVar cv_;
    std::deque<std::function<void()>> jobs_ ORVIK_GUARDED_BY(mu_);
    std::vector<std::thread> threads_;  // of the thread that starts and stops the pool
    bool stopping_ ORVIK_GUARDED_BY(mu_) = false;
};

TaxiiReply build_reply(const TaxiiState& state, const Request& r) {
    try {
        return route_taxii_request(state, r.method, r.target, r.headers);
    } catch (const std::exception& e) {
        // One request's fault, on a worker: it gets a 500 and a line, and
        // the server goes on.
        err_line(std::string("[taxii] request failed err=") + e.what());
        return taxii_status_only(500);
    }
}

// Each connection's buffer in the library; it also bounds the request head,
// beyond which the library answers on its own (414, 431).
constexpr std::size_t kConnectionMemory = 64 * 1024;

// The query parameters a request may carry. The query is read from the
// target we keep, never by the library, whose per-connection buffer a few
// hundred parameters would overflow without an answer.
constexpr std::size_t kMaxQueryParameters = 512;

// The connections served at once for a descriptor limit: what is left once
// the listener, the library's own descriptors and the database files of the
// workers' connections are set aside.
std::size_t connection_slots(rlim_t descriptors) {
    rlim_t reserve = std::min<rlim_t>(256, descriptors / 2);
    return static_cast<std::size_t>(std::clamp<rlim_t>(descriptors - reserve, 16, 65536));
}

// Every descriptor the system allows this process is one more connection
// slot for clients.
void raise_descriptor_limit() {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur >= files.rlim_max) return;
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);  // kept as it was when the system refuses
}

// A request that says it carries a body. The library has already refused a
// Content-Length that is no number.
bool announces_body(const RequestHeaders& headers) {
    for (const auto& [name, value] : headers) {
        if (text::iequals_ascii(name, "transfer-encoding")) return true;
        if (text::iequals_ascii(name, "content-length") &&
            value.find_first_not_of("0 \t") != std::string::npos)
            return true;
    }
    return false;
}

std::size_t query_parameter_count(std::string_view query) {
    if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
    return static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')) + 1;
}

// Whether the bytes of `fd` that the library has not read yet end a
// request head: a blank line, at their start (the head's other lines read
// already) or after a line. Only looks (MSG_PEEK); `buffer` is scratch.
bool holds_request_end(int fd, std::string& buffer) {
    buffer.resize(kConnectionMemory);
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;
    const std::string_view unread(buffer.data(), static_cast<std::size_t>(n));
    return unread.starts_with("\r\n") || unread.starts_with("\n") ||
           unread.find("\r\n\r\n") != std::string_view::npos || unread.find("\n\n") != std::string_view::npos;
}

Connection* connection_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection*>(info->socket_context) : nullptr;
}

}  // namespace

struct TaxiiServer::Impl {
    std::shared_ptr<const TaxiiState> state;
    TaxiiServerOptions options;
    int listen_fd = -1;
    MHD_Daemon* daemon = nullptr;
    WorkerPool workers;

    Mutex mu;
    CondVar wake;
    bool stopping ORVIK_GUARDED_BY(mu) = false;

    // Every open connection; `cut` ones are shut down and about to be closed
    // by the library. Beyond `crowded` live connections, the oldest awaiting
    // ones are closed until `room` slots more are free.
    Mutex connections_mu;
    std::unordered_set<Connection*> connections ORVIK_GUARDED_BY(connections_mu);
    std::size_t cut_connections ORVIK_GUARDED_BY(connections_mu) = 0;
    std::size_t crowded ORVIK_GUARDED_BY(connections_mu) = 0;
    std::size_t room ORVIK_GUARDED_BY(connections_mu) = 0;

    // Replies queued or being built, and when the last one was done.
    std::atomic<int> building{0};
    std::atomic<std::int64_t> last_built_ns{0};
    std::atomic<bool> trim_due{false};

    static void* on_uri(void*, const char* uri, MHD_Connection*) {
        auto* r = new Request;
        r->target = uri;
        if (auto q = r->target.find('?'); q != std::string::npos) {
            if (query_parameter_count(std::string_view(r->target).substr(q + 1)) > kMaxQueryParameters)
                r->refusal =
                    "Too many query parameters: at most " + std::to_string(kMaxQueryParameters) + " are read";
            // Right after this call the library parses what follows the
            // first '?' of the target it holds as parameters; emptied here,
            // it parses none and our own reading of the query is the only one.
            const_cast<char*>(uri)[q + 1] = '\0';
        }
        return r;
    }

    // Shuts the connection down; the library then sees the end and closes it.
    void cut(Connection* conn) ORVIK_REQUIRES(connections_mu) {
        conn->cut = true;
        ++cut_connections;
        ::shutdown(conn->fd, SHUT_RDWR);
    }

    // Closes the oldest connections that are awaiting a request until `room`
    // slots more than the crowded mark are free again. A connection whose
    // request has come whole but is not read yet (a busy machine) is not
    // awaiting one: it is passed over, as its request would be lost.
    void make_room() ORVIK_REQUIRES(connections_mu) {
        std::vector<Connection*> waiting;
        waiting.reserve(connections.size());
        for (Connection* conn : connections) {
            if (!conn->cut && conn->awaiting.load()) waiting.push_back(conn);
        }
        std::size_t live = connections.size() - cut_connections;
        std::size_t target = crowded > room ? crowded - room : 0;
        std::size_t n = std::min(waiting.size(), live > target ? live - target : 0);
        auto older = [](const Connection* a, const Connection* b) {
            return a->wait_started_ns.load() < b->wait_started_ns.load();
        };
        std::sort(waiting.begin(), waiting.end(), older);
        std::string unread;
        for (std::size_t i = 0; i < waiting.size() && n > 0; ++i) {
            if (holds_request_end(waiting[i]->fd, unread)) continue;
            cut(waiting[i]);
            --n;
        }
    }

    static void on_connection(void* cls, MHD_Connection* c, void** socket_context,
                              MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* conn = new Connection;
            conn->fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
            conn->wait_started_ns = now_ns();
            *socket_context = conn;
            MutexLock lk(self->connections_mu);
            self->connections.insert(conn);
            if (self->connections.size() - self->cut_connections > self->crowded) self->make_room();
        } else {
            auto* conn = static_cast<Connection*>(*socket_context);
            if (!conn) return;
            {
                // Taken before the library closes the socket, so that no
                // shutdown ever reaches a descriptor that was reused.
                MutexLock lk(self->connections_mu);
                self->connections.erase(conn);
                if (conn->cut) --self->cut_connections;
            }
            delete conn;
            *socket_context = nullptr;
        }
    }

    static void on_completed(void*, MHD_Connection* c, void** req_cls, MHD_RequestTerminationCode) {
        delete static_cast<Request*>(*req_cls);
        *req_cls = nullptr;
        // A kept-alive connection waits for its next head from now on.
        if (Connection* conn = connection_of(c)) {
            conn->wait_started_ns = now_ns();
            conn->awaiting = true;
        }
    }

    static MHD_Result on_request(void* cls, MHD_Connection* c, const char*, const char* method, const char*,
                                 const char*, std::size_t* upload_size, void** req_cls) {
        auto* self = static_cast<Impl*>(cls);
        auto* r = static_cast<Request*>(*req_cls);
        if (!r->head_read) {
            r->head_read = true;
            r->method = method;
            MHD_get_connection_values(
                c, MHD_HEADER_KIND,
                [](void* out, MHD_ValueKind, const char* k, const char* v) {
                    static_cast<RequestHeaders*>(out)->emplace_back(k, v ? v : "");
                    return MHD_YES;
                },
                &r->headers);
            r->has_body = announces_body(r->headers);
            // No route takes a body: one is never waited for, the request is
            // answered now and the connection closed after the answer. A
            // request without one is answered once the library has seen its
            // end, which keeps the connection readable for the requests
            // pipelined behind it.
            if (!r->has_body && !r->refusal) return MHD_YES;
        } else if (*upload_size != 0) {
            *upload_size = 0;  // request bodies are ignored
            return MHD_YES;
        }

        if (!r->reply) {
            // The request is complete: the deadline no longer applies.
            if (Connection* conn = connection_of(c)) conn->awaiting = false;
            if (r->refusal) {
                r->reply = taxii_bad_request(*r->refusal);
            } else {
                // The connection waits, without a thread, until a worker has
                // built the reply; the library then calls here again.
                MHD_suspend_connection(c);
                const TaxiiState* state = self->state.get();
                self->building.fetch_add(1);
                bool queued = self->workers.push([self, state, r, c] {
                    r->reply = build_reply(*state, *r);
                    self->last_built_ns = now_ns();
                    self->trim_due = true;
                    self->building.fetch_sub(1);
                    MHD_resume_connection(c);
                });
                if (queued) return MHD_YES;
                self->building.fetch_sub(1);
                MHD_resume_connection(c);  // stopping: built here
                r->reply = build_reply(*self->state, *r);
            }
        }
        TaxiiReply& reply = *r->reply;
        // The body stays in the request, which outlives the response: not copied.
        if (reply.content_type.empty()) reply.body.clear();
        MHD_Response* res =
            MHD_create_response_from_buffer(reply.body.size(), reply.body.data(), MHD_RESPMEM_PERSISTENT);
        if (!res) return MHD_NO;
        for (const auto& [k, v] : reply.headers) MHD_add_response_header(res, k.c_str(), v.c_str());
        if (!reply.content_type.empty())
            MHD_add_response_header(res, MHD_HTTP_HEADER_CONTENT_TYPE, reply.content_type.c_str());
        // The unread body (or the rest of a refused request) would be read
        // as the next request: the connection ends with this answer.
        if (r->has_body || r->refusal) MHD_add_response_header(res, MHD_HTTP_HEADER_CONNECTION, "close");
        MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(reply.status), res);
        MHD_destroy_response(res);
        return ok;
    }

    static std::size_t keep_escapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

    // Closes every connection whose request has not been complete within the
    // deadline, however steadily its bytes trickle in, head or body.
    void close_overdue_requests() {
        std::int64_t limit = now_ns() - std::chrono::nanoseconds(options.request_deadline).count();
        MutexLock lk(connections_mu);
        for (Connection* conn : connections) {
            if (!conn->cut && conn->awaiting.load() && conn->wait_started_ns.load() < limit) cut(conn);
        }
    }

    // Hands the freed memory of a burst back to the system once no reply has
    // been built for a moment, never between the requests of a steady load;
    // clients that only hold their connections open do not delay it. Trimming
    // gives back the free pages inside every heap but the free top of the
    // main heap only; each worker's own heap gives back its top when the
    // worker frees a large block under a low threshold.
    void trim_when_idle() {
        // Taken before the checks: a reply built from here on asks again,
        // so no burst goes untrimmed.
        if (!trim_due.exchange(false)) return;
        const std::int64_t quiet_ns = std::chrono::nanoseconds(std::chrono::milliseconds(500)).count();
        if (building.load() != 0 || now_ns() - last_built_ns.load() < quiet_ns) {
            trim_due = true;
            return;
        }
        mallopt(M_TRIM_THRESHOLD, 128 * 1024);
        workers.run_on_each([] {
            void* block = std::malloc(256 * 1024);
            if (block) *static_cast<volatile char*>(block) = 0;  // a real allocation, not elided
            std::free(block);
        });
        mallopt(M_TRIM_THRESHOLD, store::kHeapTrimThreshold);
        malloc_trim(0);
    }
};

TaxiiServer::TaxiiServer(TaxiiState state, TaxiiServerOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->state = std::make_shared<const TaxiiState>(std::move(state));
    impl_->options = options;
}

TaxiiServer::~TaxiiServer() {
    stop();
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

int TaxiiServer::bind(const BindAddress& address) {
    int port = 0;
    int fd = open_listener(address, port);
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    impl_->listen_fd = fd;
    return port;
}

void TaxiiServer::run() {
    Impl& d = *impl_;
    {
        MutexLock lk(d.mu);
        if (d.stopping) return;
    }
    if (d.listen_fd < 0) throw Error("the TAXII server stopped serving");
    // Connections beyond the descriptors we may open would fail at accept.
    // An eighth of the slots is kept free for new connections: when it is
    // taken, the oldest connections still awaiting a request are closed.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    std::size_t slots = connection_slots(files.rlim_cur);
    {
        MutexLock lk(d.connections_mu);
        d.room = std::max<std::size_t>(4, slots / 8);
        d.crowded = slots - d.room;
    }
    unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // Event-driven reading and writing on a few threads: a slow client costs
    // a descriptor, never a thread. More workers than cores, as a request
    // may wait on the database's locks.
    unsigned io_threads = std::clamp(cores / 2, 1u, 4u);
    d.workers.start(std::clamp(4 * cores, 8u, 64u));
    d.daemon = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr,
        &Impl::on_request, &d, MHD_OPTION_LISTEN_SOCKET, d.listen_fd, MHD_OPTION_THREAD_POOL_SIZE, io_threads,
        MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(slots), MHD_OPTION_CONNECTION_TIMEOUT,
        d.options.idle_timeout_seconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,
        MHD_OPTION_URI_LOG_CALLBACK, &Impl::on_uri, &d, MHD_OPTION_UNESCAPE_CALLBACK, &Impl::keep_escapes, &d,
        MHD_OPTION_NOTIFY_CONNECTION, &Impl::on_connection, &d, MHD_OPTION_NOTIFY_COMPLETED,
        &Impl::on_completed, &d, MHD_OPTION_END);
    if (!d.daemon) {
        d.workers.stop();
        throw Error("the TAXII server stopped serving");
    }
    auto tick = std::clamp<std::chrono::milliseconds>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d.options.request_deadline) / 8,
        std::chrono::milliseconds(10), std::chrono::milliseconds(250));
    {
        MutexLock lk(d.mu);
        while (!d.stopping) {
            d.wake.wait_for(d.mu, tick);
            lk.unlock();
            d.close_overdue_requests();
            d.trim_when_idle();
            lk.lock();
        }
    }
    // Every suspended connection is resumed before the library stops (a
    // request that comes meanwhile has its reply built on the library's
    // thread). The library closes the listening socket as it stops: taking
    // it back first (MHD_quiesce_daemon) races the library's own threads,
    // which remove it from their epoll sets too, and one of them then ends
    // the process ("Failed to remove listen FD from epoll set").
    d.workers.stop();
    MHD_stop_daemon(d.daemon);
    d.daemon = nullptr;
    d.listen_fd = -1;
}

void TaxiiServer::stop() {
    MutexLock lk(impl_->mu);
    impl_->stopping = true;
    impl_->wake.notify_all();
}

void serve_taxii(const std::string& bind, std::optional<std::string> api_key, const std::string& db_path) {
    TaxiiState state{db_path, std::move(api_key), "http://" + bind};
    BindAddress address = parse_bind_address(bind);
    TaxiiServer server(std::move(state));
    out_line("Orvik TAXII listening on http://" + address.text());
    server.bind(address);
    raise_descriptor_limit();
    server.run();
}

}  // namespace orvik::taxii
