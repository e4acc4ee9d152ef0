// The HTTP client: one libcurl easy handle per request, all handles of a
// client joined to one libcurl share that holds the open connections, DNS
// answers and TLS sessions, so a request reuses an idle connection left by
// an earlier one. Every rule below is set on each request's own handle.
//
// Only http and https are allowed, on the first request and on every
// redirect. Bodies are decoded (gzip, brotli, deflate) by libcurl and the
// decoded bytes are counted against the cap as they arrive. Error messages
// name the URL without user-info, query or fragment, so keys passed in a
// query never reach a log; request headers are never part of a message.
#include "net/http.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "base/text.h"
#include "base/url.h"

namespace orvik {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};

// A time-out of zero or less means the default.
std::chrono::milliseconds timeout_or_default(std::chrono::milliseconds timeout) {
    return timeout <= std::chrono::milliseconds::zero() ? kDefaultTimeout : timeout;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Transfer {
    HttpResponse response;
    std::size_t cap = 0;
    bool over_cap = false;
    bool got_status = false;
    bool head_done = false;  // the final response's header block is in
    // The headers hook: when the current response's header block is complete,
    // it runs once for the response that is not followed further.
    const std::function<void(long, const HttpHeaders&)>* on_headers = nullptr;
    bool follow_redirects = true;
    long block_status = 0;
    bool reported = false;
    std::exception_ptr hook_error;

    // False when the hook failed, to stop the transfer.
    bool report(long status) {
        if (reported || !on_headers || !*on_headers) return true;
        reported = true;
        try {
            (*on_headers)(status, response.headers);
        } catch (...) {
            hook_error = std::current_exception();
            return false;
        }
        return true;
    }
};

// Whether a complete header block is the one the transfer ends with: not an
// interim 1xx answer, and not a redirect that libcurl goes on to follow.
bool is_final_block(const Transfer& t) {
    if (t.block_status < 200) return false;
    if (t.follow_redirects && t.block_status >= 300 && t.block_status < 400) {
        const std::optional<std::string> location = t.response.header("Location");
        if (location && !location->empty()) return false;
    }
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (t->response.body.size() + len > t->cap) {
        t->over_cap = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    t->response.body.append(data, len);
    return len;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new response (redirect, 100 Continue): keep only the last one's headers.
        t->response.headers.clear();
        t->got_status = true;
        // "HTTP/1.1 200 OK", "HTTP/2 200"
        t->block_status = 0;
        const std::size_t blank = line.find(' ');
        if (blank != std::string_view::npos) {
            for (char c : line.substr(blank + 1, 3)) {
                if (c < '0' || c > '9') break;
                t->block_status = t->block_status * 10 + (c - '0');
            }
        }
        return len;
    }
    if (line.empty()) {
        if (!t->got_status || !is_final_block(*t)) return len;
        t->head_done = true;
        return t->report(t->block_status) ? len : 0;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return len;
    t->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                     std::string(text::trim(line.substr(colon + 1))));
    return len;
}

// ---------- the redirect guard ----------
//
// A remote site must not use a redirect to make this machine read its own
// services or its network's: a request that starts at a public host is
// never led into a loopback, private or link-local address (nor the
// unspecified one, which reaches the local host). The redirect's host is
// checked, and, without a proxy, the address actually connected to, so a
// public name that resolves to 127.0.0.1 is caught too. A request that
// starts inside one of these classes (a feed on the user's own machine) may
// redirect within that class.

enum class AddressClass { Public, Loopback, Private, LinkLocal };

const char* class_name(AddressClass c) {
    switch (c) {
        case AddressClass::Loopback: return "a loopback";
        case AddressClass::Private: return "a private";
        case AddressClass::LinkLocal: return "a link-local";
        default: return "a public";
    }
}

AddressClass classify_v4(const unsigned char* a) {
    if (a[0] == 127 || a[0] == 0) return AddressClass::Loopback;
    if (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168))
        return AddressClass::Private;
    if (a[0] == 169 && a[1] == 254) return AddressClass::LinkLocal;
    return AddressClass::Public;
}

AddressClass classify_v6(const unsigned char* a) {
    static const unsigned char zero[16] = {};
    if (std::memcmp(a, zero, 15) == 0 && (a[15] == 1 || a[15] == 0)) return AddressClass::Loopback;
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, mapped, 12) == 0 || std::memcmp(a, zero, 12) == 0) return classify_v4(a + 12);
    if ((a[0] & 0xFE) == 0xFC) return AddressClass::Private;
    if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return AddressClass::LinkLocal;
    return AddressClass::Public;
}

AddressClass classify_ip_text(std::string ip) {
    if (ip.size() >= 2 && ip.front() == '[' && ip.back() == ']') ip = ip.substr(1, ip.size() - 2);
    if (const std::size_t zone = ip.find('%'); zone != std::string::npos) ip.resize(zone);
    unsigned char buf[16];
    if (inet_pton(AF_INET, ip.c_str(), buf) == 1) return classify_v4(buf);
    if (inet_pton(AF_INET6, ip.c_str(), buf) == 1) return classify_v6(buf);
    return AddressClass::Public;
}

AddressClass classify_host(const Url& url) {
    if (url.host_kind == HostKind::Ipv4 || url.host_kind == HostKind::Ipv6) return classify_ip_text(url.host);
    std::string_view host = url.host;
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    constexpr std::string_view kLocal = "localhost", kLocalSuffix = ".localhost";
    if (host == kLocal ||
        (host.size() > kLocalSuffix.size() && host.substr(host.size() - kLocalSuffix.size()) == kLocalSuffix))
        return AddressClass::Loopback;
    return AddressClass::Public;
}

AddressClass classify_sockaddr(const sockaddr* sa) {
    if (sa == nullptr) return AddressClass::Public;
    if (sa->sa_family == AF_INET)
        return classify_v4(
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr));
    if (sa->sa_family == AF_INET6)
        return classify_v6(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr);
    return AddressClass::Public;
}

// Whether libcurl may send requests through a proxy (it reads these
// variables itself). The address connected to is then the proxy's and
// tells nothing about the target, so only the hosts are checked.
bool proxy_configured() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return true;
    }
    return false;
}

struct RedirectGuard {
    CURL* handle = nullptr;
    bool proxy = false;
    int sent = 0;  // requests sent so far (the first, then each redirect)
    // The bytes of requests libcurl had written when the latest one was due.
    long written_before_latest = 0;
    AddressClass start = AddressClass::Public;
    std::string previous_url;  // the URL whose answer redirected
    std::optional<std::string> refusal;

    std::string current_url() const {
        char* effective = nullptr;
        if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            return effective;
        return {};
    }

    // False when the request now due (to `address`, when known) is refused.
    bool allow(AddressClass address) {
        const std::string url = current_url();
        const std::optional<Url> parsed = Url::parse(url);
        AddressClass target = parsed ? classify_host(*parsed) : AddressClass::Public;
        if (target == AddressClass::Public && !proxy) target = address;
        if (sent == 0) {
            if (start == AddressClass::Public) start = target;
            return true;
        }
        if (target == AddressClass::Public || target == start) return true;
        refusal = "error sending request for url (" + redacted_url(previous_url) + "): redirect to url (" +
                  redacted_url(url) + ") refused: " +
                  (start == AddressClass::Public ? "from a public host"
                                                 : std::string("from ") + class_name(start) + " address") +
                  " into " + class_name(target) + " address";
        return false;
    }

    static curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
        auto* g = static_cast<RedirectGuard*>(user);
        if (!g->allow(classify_sockaddr(&address->addr))) return CURL_SOCKET_BAD;
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    static int before_request(void* user, char* primary_ip, char*, int, int) {
        auto* g = static_cast<RedirectGuard*>(user);
        if (!g->allow(primary_ip ? classify_ip_text(primary_ip) : AddressClass::Public))
            return CURL_PREREQFUNC_ABORT;
        g->previous_url = g->current_url();
        ++g->sent;
        g->written_before_latest = g->written();
        return CURL_PREREQFUNC_OK;
    }

    // The bytes of all requests libcurl has written so far.
    long written() const {
        long bytes = 0;
        return curl_easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &bytes) == CURLE_OK ? bytes : 0;
    }
};

// libcurl builds a request (its line and header lines, and a small body
// with them) in a buffer of at most this size (DYN_HTTP_REQUEST); a larger
// one fails as running out of memory before any of it is written.
constexpr std::size_t kMaxRequestHead = 1024 * 1024;
// A body up to this size goes into that buffer (MAX_INITIAL_POST_SIZE).
constexpr std::size_t kMaxBodyInHead = 64 * 1024;
// Room for the header lines libcurl adds (Host, Accept, Accept-Encoding, ...).
constexpr std::size_t kLibcurlHeadLines = 4096;
// The longest URL libcurl takes (CURL_MAX_INPUT_LENGTH).
constexpr std::size_t kMaxUrl = 8000000;

// The bytes of a request's line and header lines that this client knows of
// (the URL, the header lines it was given and the user agent), and its body
// when libcurl sends it with them.
std::size_t known_head_bytes(const std::string& url, const HttpRequest& request, const HttpClientOptions& o) {
    std::size_t bytes = url.size() + o.user_agent.size();
    for (const auto& [name, value] : request.headers) bytes += name.size() + value.size() + 4;
    if (request.body.size() <= kMaxBodyInHead) bytes += request.body.size();
    return bytes;
}

// Whether libcurl ended the transfer for a request larger than it builds:
// out of memory with nothing of the latest request written, and what is
// known of that request near the bound (else memory really ran out).
bool request_bound_crossed(CURLcode code, bool request_written, std::size_t known_bytes) {
    return code == CURLE_OUT_OF_MEMORY && !request_written &&
           known_bytes + kLibcurlHeadLines > kMaxRequestHead;
}

// libcurl's detail text without anything of the URL that must not show.
std::string scrubbed_detail(const char* errbuf, CURLcode code, const Url& url) {
    const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    return text::repair_utf8(without_credentials(detail, url));
}

// The bound, when libcurl ended the transfer for a response head larger than
// it takes: a header line over CURL_MAX_HTTP_HEADER fails as running out of
// memory (once the request is written: before, no response has come), all
// header lines together over its total limit as a receive error that names
// that limit ("Too large response headers: {got} > {limit}").
std::optional<std::size_t> head_bound_crossed(CURLcode code, const char* errbuf, const Transfer& t,
                                              bool request_written) {
    if (t.head_done) return std::nullopt;
    if (code == CURLE_OUT_OF_MEMORY)
        return request_written ? std::optional<std::size_t>(CURL_MAX_HTTP_HEADER) : std::nullopt;
    if (code != CURLE_RECV_ERROR) return std::nullopt;
    const std::string_view detail(errbuf);
    constexpr std::string_view kTooLarge = "Too large response headers: ";
    const std::size_t limit_at = detail.find(" > ");
    if (detail.substr(0, kTooLarge.size()) != kTooLarge || limit_at == std::string_view::npos)
        return std::nullopt;
    std::size_t limit = 0;
    const std::string_view number = detail.substr(limit_at + 3);
    if (std::from_chars(number.data(), number.data() + number.size(), limit).ec != std::errc{})
        return std::nullopt;
    return limit;
}

bool is_body_error(CURLcode code, bool got_status) {
    switch (code) {
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_WRITE_ERROR:
        case CURLE_FILESIZE_EXCEEDED: return true;
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP2: return got_status;
        default: return false;
    }
}

}  // namespace

// The libcurl share of a client: one lock per kind of shared data.
struct HttpClient::Share {
    CURLSH* handle = nullptr;
    // locks[kind] guards the share's data of that kind (connections, DNS, ...);
    // libcurl takes and gives it back through lock() and unlock().
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Share() {
        handle = curl_share_init();
        if (handle == nullptr) return;  // requests then run without a shared cache
        curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() {
        if (handle != nullptr) curl_share_cleanup(handle);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
    }
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (text::iequals_ascii(k, name)) return v;
    return std::nullopt;
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

std::string status_text(long status) {
    const std::string_view reason = reason_phrase(status);
    std::string out = std::to_string(status);
    if (!reason.empty()) {
        out += ' ';
        out += reason;
    }
    return out;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
    options_.timeout = timeout_or_default(options_.timeout);
    options_.connect_timeout = timeout_or_default(options_.connect_timeout);
    if (options_.max_redirects < 0) options_.max_redirects = 10;
    global_init();
    share_ = std::make_shared<Share>();
}

HttpClient HttpClient::with_timeouts(std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds connect_timeout) const {
    HttpClient copy = *this;
    copy.options_.timeout = timeout_or_default(timeout);
    copy.options_.connect_timeout = timeout_or_default(connect_timeout);
    return copy;
}

HttpResponse HttpClient::send(const HttpRequest& request) const {
    global_init();
    const std::optional<Url> url = Url::parse(request.url);
    const std::string shown = redacted_url(request.url);
    if (!url) throw HttpError(HttpErrorKind::Transport, "invalid URL (" + text::repair_utf8(shown) + ")");
    if (!url->is_http())
        throw HttpError(HttpErrorKind::Transport,
                        "error sending request for url (" + shown + "): URL scheme is not allowed");
    const std::string target = url->serialize();

    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) throw HttpError(HttpErrorKind::Transport, "could not create an HTTP request handle");
    CURL* h = easy.get();
    char errbuf[CURL_ERROR_SIZE];
    errbuf[0] = '\0';
    Transfer transfer;
    transfer.cap = options_.max_body_bytes;
    transfer.on_headers = &request.on_headers;
    transfer.follow_redirects = options_.follow_redirects;

    if (share_ && share_->handle != nullptr) curl_easy_setopt(h, CURLOPT_SHARE, share_->handle);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    if (const CURLcode set = curl_easy_setopt(h, CURLOPT_URL, target.c_str()); set != CURLE_OK)
        throw HttpError(HttpErrorKind::Transport,
                        "error sending request for url (" + shown + "): " +
                            (target.size() > kMaxUrl ? "URL longer than " + std::to_string(kMaxUrl) +
                                                           " bytes, the most libcurl takes"
                                                     : std::string(curl_easy_strerror(set))));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, options_.max_redirects);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(options_.connect_timeout, options_.timeout).count()));
    if (!options_.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is no response
    RedirectGuard guard;
    guard.handle = h;
    guard.proxy = proxy_configured();
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &RedirectGuard::open_socket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &guard);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &RedirectGuard::before_request);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &guard);

    std::unique_ptr<curl_slist, ListFree> list;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list.get(), line.c_str());
        if (next) {
            list.release();
            list.reset(next);
        }
    };
    for (const auto& [name, value] : request.headers) {
        // A line break in a header would start a new header: refuse it.
        if (name.find_first_of("\r\n:") != std::string::npos ||
            value.find_first_of("\r\n") != std::string::npos)
            throw HttpError(HttpErrorKind::Transport,
                            "error sending request for url (" + shown + "): invalid header " +
                                text::repair_utf8(name.substr(0, name.find_first_of("\r\n"))));
        add_header(value.empty() ? name + ";" : name + ": " + value);
    }
    add_header("Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.get());

    const std::string method = text::ascii_upper(request.method.empty() ? "GET" : request.method);
    if (method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    const CURLcode code = curl_easy_perform(h);
    if (transfer.hook_error) std::rethrow_exception(transfer.hook_error);
    if (guard.refusal) throw HttpError(HttpErrorKind::Transport, *guard.refusal);
    if (code != CURLE_OK) {
        if (transfer.over_cap)
            throw HttpError(HttpErrorKind::Body, "error reading response body from url (" + shown +
                                                     "): body exceeds " + std::to_string(transfer.cap) +
                                                     " bytes");
        // The request now due (a redirect's, after the first) and whether any of it went out.
        const std::string effective = guard.current_url();
        const std::string& due = effective.empty() ? target : effective;
        const bool request_written = guard.sent > 0 && guard.written() > guard.written_before_latest;
        if (request_bound_crossed(code, request_written, known_head_bytes(due, request, options_)))
            throw HttpError(HttpErrorKind::Transport,
                            "error sending request for url (" + shown + "): request larger than " +
                                text::byte_size_text(kMaxRequestHead) + " (its URL is " +
                                std::to_string(due.size()) + " bytes)");
        if (const std::optional<std::size_t> bound =
                head_bound_crossed(code, errbuf, transfer, request_written))
            throw HttpError(HttpErrorKind::Transport, "error sending request for url (" + shown +
                                                          "): response headers larger than " +
                                                          text::byte_size_text(*bound));
        const std::string detail = scrubbed_detail(errbuf, code, *url);
        const bool body = is_body_error(code, transfer.got_status);
        HttpError error(
            body ? HttpErrorKind::Body : HttpErrorKind::Transport,
            (body ? "error reading response body from url (" : "error sending request for url (") + shown +
                "): " + detail);
        error.set_timeout(code == CURLE_OPERATION_TIMEDOUT);
        throw error;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    if (!transfer.report(status)) std::rethrow_exception(transfer.hook_error);
    char* effective = nullptr;
    if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        transfer.response.final_url = effective;
    else
        transfer.response.final_url = target;
    return std::move(transfer.response);
}

HttpResponse HttpClient::get(const std::string& url, const HttpHeaders& headers) const {
    HttpRequest r;
    r.url = url;
    r.headers = headers;
    return send(r);
}

HttpResponse HttpClient::post(const std::string& url, std::string body, const HttpHeaders& headers) const {
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.headers = headers;
    r.body = std::move(body);
    return send(r);
}

HttpResponse HttpClient::post_form(const std::string& url,
                                   const std::vector<std::pair<std::string, std::string>>& fields,
                                   const HttpHeaders& headers) const {
    std::string body;
    for (const auto& [k, v] : fields) {
        if (!body.empty()) body += '&';
        body += form_encode(k);
        body += '=';
        body += form_encode(v);
    }
    HttpHeaders all = headers;
    bool has_type = false;
    for (const auto& [k, v] : all) has_type = has_type || text::iequals_ascii(k, "Content-Type");
    if (!has_type) all.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return post(url, std::move(body), all);
}

HttpResponse HttpClient::get_checked(const std::string& url, const HttpHeaders& headers) const {
    HttpResponse r = get(url, headers);
    if (r.status >= 400) {
        const char* kind = r.status < 500 ? "HTTP status client error (" : "HTTP status server error (";
        throw HttpError(HttpErrorKind::Status,
                        kind + status_text(r.status) + ") for url (" + redacted_url(url) + ")", r.status);
    }
    return r;
}

}  // namespace orvik
