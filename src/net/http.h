#pragma once
// The one HTTP client (libcurl). Only http and https, also on redirects;
// at most 10 redirects; gzip/brotli/deflate decoded; body size capped;
// connections reused across the requests of a client.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
    std::string user_agent;
    // Whole-request time-out. Zero or negative is taken as the default (never "none").
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds connect_timeout{30000};
    std::size_t max_body_bytes = 20u * 1024 * 1024;  // decoded bytes
    long max_redirects = 10;
    bool follow_redirects = true;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    // Run once, on the sending thread, when the status and headers of the
    // final response (no redirect that is followed, no 1xx) are in, before
    // its body is read. An exception from it ends the request with that
    // exception.
    std::function<void(long status, const HttpHeaders& headers)> on_headers;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;    // of the final response, names as received
    std::string body;       // decoded bytes, as received (not repaired)
    std::string final_url;  // after redirects
    // First header with this name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    bool ok() const { return status >= 200 && status < 300; }
};

enum class HttpErrorKind {
    Transport,  // connect, DNS, TLS, time-out, refused scheme, too many redirects
    Body,       // the body could not be read whole (cut off, decode error, over the cap)
    Status,     // a 4xx/5xx answer, only from the *_checked calls
};

class HttpError : public Error {
public:
    HttpError(HttpErrorKind kind, std::string message, long status = 0)
        : Error(std::move(message)), kind_(kind), status_(status) {}
    HttpErrorKind kind() const { return kind_; }
    long status() const { return status_; }
    bool is_timeout() const { return timeout_; }
    void set_timeout(bool t) { timeout_ = t; }

private:
    HttpErrorKind kind_;
    long status_;
    bool timeout_ = false;
};

// "OK", "Not Found", ...; empty for an unknown code.
std::string_view reason_phrase(long status);
// "404 Not Found"
std::string status_text(long status);

// A client and its copies keep one cache of open connections (with DNS
// answers and TLS sessions): requests to a host reuse an idle connection to
// it. The cache is safe to use from many threads at once.
class HttpClient {
public:
    explicit HttpClient(HttpClientOptions options = {});
    const HttpClientOptions& options() const { return options_; }
    // A copy with other time-outs that keeps this client's connection cache.
    HttpClient with_timeouts(std::chrono::milliseconds timeout, std::chrono::milliseconds connect_timeout) const;

    // Any status is returned; throws HttpError (Transport or Body) otherwise.
    HttpResponse send(const HttpRequest& request) const;
    HttpResponse get(const std::string& url, const HttpHeaders& headers = {}) const;
    HttpResponse post(const std::string& url, std::string body, const HttpHeaders& headers = {}) const;
    HttpResponse post_form(const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& fields,
                           const HttpHeaders& headers = {}) const;
    // As get(), but a 4xx/5xx status throws HttpError(Status) naming the status.
    HttpResponse get_checked(const std::string& url, const HttpHeaders& headers = {}) const;

private:
    struct Share;
    HttpClientOptions options_;
    std::shared_ptr<Share> share_;
};

using SharedHttpClient = std::shared_ptr<const HttpClient>;

}  // namespace orvik
