/*
 * Puts requests for one configured news domain through a process-wide throttle, and lets every
 * other URL through with one plain request. registrable_domain picks the key, host_slots hands out
 * the semaphore for that key, and parse_retry_after with guarded_wait turn a throttled answer's
 * Retry-After into a doubling wait with a cap. fetch_guarded ties these together. Shared state is
 * the static slot table and the site settings, which are read on each call; pauses and waits go
 * through process_clock.
 */
#include "ingest/guarded_fetch.h"

#include <limits>

#include "base/clock.h"
#include "base/url.h"
#include "config/site_settings.h"

namespace orvik::ingest {

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7f))) return std::nullopt;
    }
    std::string_view digits = value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Keeps n * 10 + d within 64 bits. For "18446744073709551616" the last step has n =
        // 1844674407370955161 and d = 6, and (max - 6) / 10 = 1844674407370955160, so the value is
        // rejected; "18446744073709551615" passes.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

std::string status_with_reason(long status) {
    // A code with no phrase still shows its number, as in "599 <unknown status code>".
    if (reason_phrase(status).empty()) return std::to_string(status) + " <unknown status code>";
    return status_text(status);
}

namespace {

// Whether a slot key or registrable domain is the guarded news domain.
bool is_guarded_domain(std::string_view domain) {
    const std::string& guarded = site_settings().guarded_news_domain;
    // Exact equality, unlike the suffix test of is_guarded_host, so "x.example.org" is not the
    // domain "example.org" here.
    return !guarded.empty() && domain == guarded;
}

}  // namespace

bool is_guarded_host(std::string_view host) {
    const std::string& guarded = site_settings().guarded_news_domain;
    return !guarded.empty() && host.ends_with(guarded);
}

std::string registrable_domain(std::string_view host) {
    const std::size_t last = host.rfind('.');
    if (last == std::string_view::npos) return std::string(host);
    // The last == 0 test keeps last - 1 from wrapping. ".com" keeps its text as it is, and "a.b.c"
    // gives before = 1 and so "b.c".
    const std::size_t before = last == 0 ? std::string_view::npos : host.rfind('.', last - 1);
    if (before == std::string_view::npos) return std::string(host);
    return std::string(host.substr(before + 1));
}

Semaphore& host_slots(const std::string& key) {
    // Built once and kept for the process. The lambda gives each new key 1 when it is the guarded
    // domain, else 2.
    static KeyedSlots table([](const std::string& k) -> std::size_t { return is_guarded_domain(k) ? 1 : 2; });
    return table.slot(key);
}

std::chrono::seconds guarded_wait(std::uint64_t retry_after, int attempt) {
    const int shift = attempt - 1;
    // A Retry-After of 0 means no wait at any attempt.
    if (retry_after == 0) return std::chrono::seconds(0);
    // A shift of 64 or more is undefined, and a value shifted past 64 bits would wrap; both cases
    // go straight to the cap. With r = 5, attempt 3 waits 20 s and attempt 5 would be 80 s, so it
    // waits 60 s.
    if (shift >= 64 || retry_after > (std::numeric_limits<std::uint64_t>::max() >> shift))
        return std::chrono::seconds(kRetryWaitCapSeconds);
    const std::uint64_t w = retry_after << shift;
    return std::chrono::seconds(w < kRetryWaitCapSeconds ? w : kRetryWaitCapSeconds);
}

namespace {

Error status_error(long status, const std::string& url) {
    return Error("HTTP " + status_with_reason(status) + " for " + shown_url(url));
}

}  // namespace

HttpResponse fetch_guarded(const HttpClient& client, const std::string& url) {
    const std::optional<Url> parsed = Url::parse(url);
    if (!parsed) throw Error("invalid URL: " + shown_url(url));
    const std::string domain = registrable_domain(parsed->host);

    if (!is_guarded_domain(domain)) {
        HttpResponse r = client.get(url);
        if (!r.ok()) throw status_error(r.status, url);
        return r;
    }

    // The permit is taken before the pause, so the pause itself happens inside the slot and other
    // guarded fetches queue behind it.
    Semaphore::Permit permit = host_slots(domain).take();
    process_clock().sleep_for(kGuardedPause);
    // Only the request and its headers are serialised: the slot is given
    // back as soon as an answer that ends the call has its headers in, and
    // its body is read outside it. A throttled answer keeps the slot for the
    // wait and the next attempt.
    HttpRequest request;
    request.url = url;
    // The callback holds a reference to permit, which lives in this frame for every send.
    // Resetting it frees the slot for any answer other than 429 or 503.
    request.on_headers = [&permit](long status, const HttpHeaders&) {
        if (status != 429 && status != 503) permit.reset();
    };
    for (int attempt = 1;; ++attempt) {
        HttpResponse r = client.send(request);  // transport and body errors leave at once
        if (r.ok()) return r;
        if (r.status != 429 && r.status != 503) throw status_error(r.status, url);
        // The default applies both when the header is missing and when it does not parse.
        std::uint64_t retry_after = kGuardedDefaultRetryAfter;
        if (auto h = r.header("Retry-After"))
            if (auto v = parse_retry_after(*h)) retry_after = *v;
        process_clock().sleep_for(guarded_wait(retry_after, attempt));
        // A permit still held after a throttled answer is given back as the throw leaves the
        // frame.
        if (attempt >= kGuardedAttempts) throw status_error(r.status, url);
    }
}

}  // namespace orvik::ingest
