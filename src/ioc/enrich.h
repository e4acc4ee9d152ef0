#pragma once
// IOC enrichment: the provider interface, the merge of the providers'
// answers for one indicator, and the `enrich-iocs` run that upserts the
// merged record into `ioc_enrichment`.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvik::store {
class Connection;
}

namespace orvik::ioc {

// One provider's answer for one indicator; every field empty by default.
struct EnrichmentResult {
    std::optional<std::int32_t> vt_score;
    std::optional<std::int32_t> vt_hits;
    std::optional<std::string> first_seen;          // primary provider only
    std::optional<std::string> urlhaus_first_seen;  // date of first sighting
    std::optional<std::string> urlhaus_status;      // URL status, or "payload"
    std::optional<std::uint64_t> url_count;
    std::optional<std::vector<std::string>> urlhaus_tags;
    std::optional<std::string> urlhaus_reference;
    bool operator==(const EnrichmentResult&) const = default;
};

// Why a lookup gave no result.
struct LookupError {
    enum class Kind { Skipped, Http, BadStatus, Json, Other };
    Kind kind = Kind::Skipped;
    std::string text;
    // The failure in short, as a count of failures names it ("401
    // Unauthorized"); empty when display() says it best.
    std::string cause;
    // A skip because the service refused the request for its rate limit:
    // the request counts as not sent.
    bool rate_limited = false;

    static LookupError skipped() { return {Kind::Skipped, {}, {}, false}; }
    static LookupError rate_limit() { return {Kind::Skipped, {}, {}, true}; }
    static LookupError http(std::string t, std::string c = {}) {
        return {Kind::Http, std::move(t), std::move(c), false};
    }
    static LookupError bad_status(std::string t, std::string c = {}) {
        return {Kind::BadStatus, std::move(t), std::move(c), false};
    }
    static LookupError json(std::string t) { return {Kind::Json, std::move(t), {}, false}; }
    static LookupError other(std::string t) { return {Kind::Other, std::move(t), {}, false}; }

    // "skipped", "http error: ...", "bad http status: ...",
    // "json decode error: ...", "other error: ...".
    std::string display() const;
    // `cause`, else display().
    std::string brief() const { return cause.empty() ? display() : cause; }
    bool operator==(const LookupError&) const = default;
};

using LookupOutcome = std::variant<EnrichmentResult, LookupError>;

// An enrichment service. Lookups of one indicator run concurrently on
// threads of their own, so a provider must be safe to share.
class EnrichmentProvider {
public:
    virtual ~EnrichmentProvider() = default;
    // Blocks until the service answered (bounded by the provider's time-out).
    virtual LookupOutcome lookup(const std::string& type, const std::string& value) const = 0;
    virtual std::string provider_name() const { return "unknown"; }
    // The service's name as the run's count names it ("VirusTotal"); empty
    // to be named by position ("src#1").
    virtual std::string shown_name() const { return {}; }
    // Whether the provider holds a key, without which it sends nothing.
    virtual bool has_key() const { return true; }
    // Whether a lookup of the indicator sends a request: one that sends none
    // (no key, a type the service does not take) answers without asking.
    virtual bool sends_request(const std::string& /*type*/, const std::string& /*value*/) const {
        return true;
    }
};

using ProviderList = std::vector<std::shared_ptr<const EnrichmentProvider>>;

// `text` with a non-blank `secret` replaced by "***" wherever it stands as
// a whole token (text::replace_token), so no key can reach an error line
// through a server's or a library's text, and the text around it stays.
std::string without_secret(std::string text, std::string_view secret);

// The merged record of one indicator, ready for the upsert.
struct MergedEnrichment {
    EnrichmentResult merged;                  // after keep_earliest_first_seen
    std::optional<std::int64_t> urlhaus_hit;  // 1 or nothing
    std::optional<std::string> urlhaus_tags;  // joined with ","
    // Whether the upsert runs: a score, a hit count or a first-seen date.
    bool worth_storing() const;
};

// Leaves in `first_seen` the byte-wise smaller of `first_seen` and
// `urlhaus_first_seen`; an empty side never wins; equal keeps `first_seen`.
void keep_earliest_first_seen(EnrichmentResult& r);

// Merges the outcomes (in provider order; index 0 is the primary provider)
// and prints one "Enrich failed ..." line on standard error per failure
// other than Skipped.
MergedEnrichment merge_outcomes(const std::string& type, const std::string& value,
                                const std::vector<LookupOutcome>& outcomes);

// True when the variable is set, valid UTF-8 and not blank after trimming.
bool env_key_counts(const char* name);
// VT_API_KEY when it counts (untrimmed), else the stored key, else "".
std::string resolve_vt_api_key();

// The providers of a run in order: VirusTotal, then URLhaus.
ProviderList default_providers();

// What a run counted of one provider: sent, the requests it sent that the
// service did not refuse for its rate limit; failed, those that failed
// (any error but a skip).
struct ProviderTally {
    std::string name;  // shown_name(), or "src#{i}"
    std::uint64_t sent = 0, failed = 0;
    std::string first_cause;  // LookupError::brief() of its first failure
    // It sent requests and every one failed.
    bool all_failed() const { return sent > 0 && failed == sent; }
};

// What a run counted: looked up, the rows a request was sent for; enriched,
// the rows whose merged record took a value from some provider's answer;
// failed, the rows looked up that no provider that sent a request answered
// for, at least one of them failing (a skip after the request, as for a
// VirusTotal 429, is no failure); and each provider's count, in provider
// order.
struct EnrichmentTally {
    std::uint64_t looked_up = 0, enriched = 0, failed = 0;
    std::string first_failure;  // "{type} {value}, src#{i}: {error}"
    std::vector<ProviderTally> providers;
};

// The loop over the 70 newest `iocs` rows with the given providers: lookups
// of one row concurrently, merge, upsert, then a 16-second pause on the
// process clock after every row. Throws on a database error. With rows, it
// tells its pace on standard error before the first lookup
// (console::enrich_pace_line) and its count after the last pause
// (console::enrich_summary_line); when no provider has a key it says so
// (console::kEnrichNoKeyLine) and looks nothing up.
EnrichmentTally run_enrichment(store::Connection& conn, const ProviderList& providers);

// The error a run ends with, when it ends with one: when every lookup
// failed, "{F} of {F} IOC lookup(s) failed: {first failure}"; else, when
// every request sent to a provider failed, "{F} of {F} {provider}
// lookup(s) failed: {first cause}" for each such provider, joined by "; ".
std::optional<std::string> enrichment_failure(const EnrichmentTally& tally);

// `enrich-iocs`: the key gate, then run_enrichment with default_providers();
// throws the enrichment_failure of its tally when there is one.
void enrich_iocs(store::Connection& conn);

}  // namespace orvik::ioc
