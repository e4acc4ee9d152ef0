#include "taxii/server.h"

#include <chrono>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "base/url.h"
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

TaxiiReply bad_request(std::string body) {
    TaxiiReply r;
    r.status = 400;
    r.content_type = "text/plain; charset=utf-8";
    r.body = std::move(body);
    return r;
}

}  // namespace

const std::vector<CollectionInfo>& taxii_collection_table() {
    static const std::vector<CollectionInfo> table = {
        {kCuratedCollectionId, "OrvIK Curated IOCs", "Indicators curated by OrvIK CTI ingestion", true,
         false, {kStixMediaType}},
        {kOsintCollectionId, "OSINT TAXII IOCs", "Indicators pulled from external TAXII feeds", true,
         false, {kStixMediaType}},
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

TaxiiReply taxii_empty_envelope() {
    return taxii_json_reply(200, R"({"objects":[],"more":false})");
}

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

TaxiiReply taxii_collection(const TaxiiState& state, const RequestHeaders& headers,
                            const std::string& id) {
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

TaxiiReply route_taxii_request(const TaxiiState& state, std::string_view method,
                               std::string_view target, const RequestHeaders& headers) {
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
        if (!decoded) return bad_request("Invalid percent-encoding in path");
        if (!text::is_valid_utf8(*decoded)) return bad_request("Invalid UTF-8 in path");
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
                return bad_request("Failed to deserialize query string: " + e.message());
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

// Tries the bind on a socket of our own first, so that a failure is reported
// with the system's own text; the library's bind then takes the address.
void probe_bind(const BindAddress& address) {
    int family = address.ipv6 ? AF_INET6 : AF_INET;
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Error(std::strerror(errno));
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    int rc;
    if (address.ipv6) {
        sockaddr_in6 sa{};
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(address.port);
        inet_pton(AF_INET6, address.host.c_str(), &sa.sin6_addr);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } else {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(address.port);
        inet_pton(AF_INET, address.host.c_str(), &sa.sin_addr);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    if (rc == 0) rc = ::listen(fd, 1);
    int err = errno;
    ::close(fd);
    if (rc != 0) throw Error(std::strerror(err));
}

}  // namespace

struct TaxiiServer::Impl {
    std::shared_ptr<const TaxiiState> state;
    httplib::Server server;
    std::atomic<bool> stopping{false};
    std::atomic<bool> serving{false};  // run() has been entered and not left
};

TaxiiServer::TaxiiServer(TaxiiState state) : impl_(std::make_unique<Impl>()) {
    impl_->state = std::make_shared<const TaxiiState>(std::move(state));
    auto& srv = impl_->server;
    // Address reuse without port sharing: a second server on the same port fails.
    srv.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    srv.set_payload_max_length(64 * 1024);
    srv.set_read_timeout(10, 0);
    srv.set_write_timeout(10, 0);
    srv.set_keep_alive_timeout(5);
    // Small answers go out at once instead of waiting for delayed ACKs.
    srv.set_tcp_nodelay(true);
    // More workers than the library's default, so a few slow clients cannot
    // hold every worker until their read time-out.
    srv.new_task_queue = [] { return new httplib::ThreadPool(64); };
    std::shared_ptr<const TaxiiState> st = impl_->state;
    srv.set_pre_routing_handler([st](const httplib::Request& req, httplib::Response& res) {
        RequestHeaders headers;
        headers.reserve(req.headers.size());
        for (const auto& [k, v] : req.headers) headers.emplace_back(k, v);
        TaxiiReply reply;
        try {
            reply = route_taxii_request(*st, req.method, req.target, headers);
        } catch (const std::exception& e) {
            err_line(std::string("[taxii] request failed err=") + e.what());
            reply = taxii_status_only(500);
        }
        res.status = reply.status;
        for (auto& [k, v] : reply.headers) res.set_header(k, v);
        if (!reply.content_type.empty()) {
            res.body = std::move(reply.body);  // not copied: an envelope may be megabytes
            res.set_header("Content-Type", reply.content_type);
        } else {
            res.body.clear();
        }
        return httplib::Server::HandlerResponse::Handled;
    });
}

TaxiiServer::~TaxiiServer() { stop(); }

int TaxiiServer::bind(const BindAddress& address) {
    probe_bind(address);
    int port;
    if (address.port == 0) {
        port = impl_->server.bind_to_any_port(address.host);
    } else {
        port = impl_->server.bind_to_port(address.host, address.port) ? address.port : -1;
    }
    if (port < 0) throw Error(std::strerror(errno ? errno : EADDRINUSE));
    return port;
}

void TaxiiServer::run() {
    impl_->serving = true;
    bool ok = impl_->stopping.load() ? true : impl_->server.listen_after_bind();
    impl_->serving = false;
    if (!ok && !impl_->stopping.load()) throw Error("the TAXII server stopped serving");
}

void TaxiiServer::stop() {
    impl_->stopping = true;
    // The library's stop only takes effect once its accept loop runs; a stop
    // that comes just after run() started waits for that moment.
    for (int i = 0; i < 2000 && impl_->serving.load() && !impl_->server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    impl_->server.stop();
}

void serve_taxii(const std::string& bind, std::optional<std::string> api_key,
                 const std::string& db_path) {
    TaxiiState state{db_path, std::move(api_key), "http://" + bind};
    BindAddress address = parse_bind_address(bind);
    TaxiiServer server(std::move(state));
    out_line("Orvik TAXII listening on http://" + address.text());
    server.bind(address);
    server.run();
}

}  // namespace orvik::taxii
