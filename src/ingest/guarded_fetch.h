#pragma once
// Article pages of the guarded news domain: one request at a time across
// the process, a pause before each, and growing waits on throttled answers.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "net/http.h"

namespace orvik::ingest {

// Fixed values of the guarded fetch.
inline constexpr std::chrono::seconds kGuardedPause{10};
inline constexpr int kGuardedAttempts = 5;
inline constexpr std::uint64_t kGuardedDefaultRetryAfter = 5;
inline constexpr std::uint64_t kRetryWaitCapSeconds = 60;

// The Retry-After value as whole seconds: visible ASCII only, decimal digits
// with an optional leading "+", fitting 64 bits. Anything else is absent.
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_with_reason(long status);

// Whether an article link of this host is fetched through fetch_guarded: the
// host ends with the guarded news domain (a plain suffix test, no label
// boundary). Nothing is guarded while the setting is empty.
bool is_guarded_host(std::string_view host);

// The last two labels of a host ("a.b.c" -> "b.c"); hosts with fewer than
// two labels unchanged. No lower-casing, no public-suffix list.
std::string registrable_domain(std::string_view host);

// The process-wide slot of a key: one permit for the guarded news domain,
// two for any other key; created on first use and kept for the process.
Semaphore& host_slots(const std::string& key);

// The wait after the n-th throttled answer (n from 1): min(r * 2^(n-1), 60) s.
std::chrono::seconds guarded_wait(std::uint64_t retry_after, int attempt);

// GETs `url`. When the registrable domain of its host is the guarded news
// domain (the domain itself and its subdomains, not every guarded host: a
// host that only ends with the domain's text gets one plain request): takes
// that domain's slot, pauses 10 s, and retries 429/503 answers up to 5
// attempts with the waits above; the slot is given back once the answer that
// ends the call has its status and headers in, before its body is read.
// Elsewhere one plain request.
// Returns a 2xx response; throws HttpError for transport and body failures,
// Error("HTTP {status} for {url}") for any other status, and the URL
// parser's error for a URL that does not parse. Waits go through the
// process clock.
HttpResponse fetch_guarded(const HttpClient& client, const std::string& url);

}  // namespace orvik::ingest
