#pragma once
// The read-only TAXII 2.1 server: discovery, one API root, two fixed
// collections and their objects endpoints, over plain HTTP.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "taxii/media_types.h"

namespace orvik::taxii {

inline constexpr const char* kCuratedCollectionId = "orvik-public-iocs";
inline constexpr const char* kOsintCollectionId = "osint-taxii-iocs";

// Built once at start; shared read-only by every request.
struct TaxiiState {
    std::string db_path;
    std::optional<std::string> api_key;  // absent: nothing is guarded
    std::string base_url;                // "http://" + the --bind text as given
};

// Request headers in the order received (names as sent).
using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

struct TaxiiReply {
    int status = 200;
    std::string content_type;  // empty: no Content-Type of ours
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
};

struct CollectionInfo {
    std::string id;
    std::string title;
    std::string description;
    bool can_read = true;
    bool can_write = false;
    std::vector<std::string> media_types;
};
// The two collections, curated first.
const std::vector<CollectionInfo>& taxii_collection_table();

// True when the request may pass: no key configured, or the first
// Authorization header is "Bearer <key>" / "bearer <key>" exactly.
bool check_bearer(const RequestHeaders& headers, const std::optional<std::string>& key);

TaxiiReply taxii_json_reply(int status, std::string body);
TaxiiReply taxii_status_only(int status);
// 400 with the reason as plain text.
TaxiiReply taxii_bad_request(std::string reason);
TaxiiReply taxii_empty_envelope();

TaxiiReply taxii_discovery(const TaxiiState& state, const RequestHeaders& headers);
TaxiiReply taxii_api_root();
TaxiiReply taxii_collections(const TaxiiState& state, const RequestHeaders& headers);
TaxiiReply taxii_collection(const TaxiiState& state, const RequestHeaders& headers, const std::string& id);

// The whole routing on the raw request target: split, percent-decode and
// check each path segment (400 on failure), 404 for unknown paths, 405 for
// methods other than GET and HEAD on a route.
TaxiiReply route_taxii_request(const TaxiiState& state, std::string_view method, std::string_view target,
                               const RequestHeaders& headers);

// A numeric socket address: "1.2.3.4:80" or "[::1]:80".
struct BindAddress {
    std::string host;  // canonical address text, without brackets
    std::uint16_t port = 0;
    bool ipv6 = false;
    std::string text() const;  // canonical "host:port" / "[host]:port"
};
// Throws Error("invalid --bind: <reason>").
BindAddress parse_bind_address(std::string_view text);

// How long a client may take: its whole request, however steadily the bytes
// come, and the silence of a kept-alive connection.
struct TaxiiServerOptions {
    std::chrono::milliseconds request_deadline{10000};
    unsigned idle_timeout_seconds = 5;
};

// The HTTP server over a state: event-driven, so a slow client never holds a
// thread; pipelined requests are answered in order. bind() throws Error with
// the system's text.
class TaxiiServer {
public:
    explicit TaxiiServer(TaxiiState state, TaxiiServerOptions options = {});
    ~TaxiiServer();
    TaxiiServer(const TaxiiServer&) = delete;
    TaxiiServer& operator=(const TaxiiServer&) = delete;

    // Binds the listener; returns the bound port (useful with port 0).
    int bind(const BindAddress& address);
    // Serves until stop(); throws when the serving loop fails.
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The taxii-serve start-up: base URL, bind parse, the start line, bind,
// serve. Returns only if serving ends; throws on any start-up failure.
void serve_taxii(const std::string& bind, std::optional<std::string> api_key, const std::string& db_path);

}  // namespace orvik::taxii
