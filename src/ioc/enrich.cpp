/*
 * Runs one enrichment pass over the newest IOC rows. For each row, every provider's lookup runs on
 * its own thread through guarded_lookup, and the outcomes are gathered in provider order. They are
 * counted per provider, merged by merge_outcomes and upserted through one EnrichmentWriter, and
 * then the process clock pauses before the next row. The tally built along the way feeds the
 * closing summary line and enrichment_failure, whose text enrich_iocs throws. Index 0 of the
 * provider list is read as the primary source of score, hits and first_seen, and every later index
 * as a source of URLhaus fields, so the order default_providers builds matters.
 */
#include "ioc/enrich.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <future>

#include "base/clock.h"
#include "base/console_interface.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "base/text.h"
#include "ioc/urlhaus.h"
#include "ioc/virustotal.h"
#include "store/db.h"
#include "store/enrichment.h"
#include "store/iocs.h"
#include "store/keystore.h"

namespace orvik::ioc {

namespace {

constexpr int kRowLimit = 70;
constexpr std::chrono::seconds kPause{16};

template <typename T>
void take_if_empty(std::optional<T>& into, const std::optional<T>& from) {
    // Fills only an empty field, so the first provider in order that gives a value wins and later
    // answers never overwrite it.
    if (!into && from) into = from;
}

LookupOutcome guarded_lookup(const EnrichmentProvider& provider, const std::string& type,
                             const std::string& value) {
    // Only std::exception is caught here; any other thrown type escapes the thread and is rethrown
    // by the future's get() in run_enrichment.
    try {
        return provider.lookup(type, value);
    } catch (const std::exception& e) {
        // A provider is outside code behind an interface: whatever it
        // throws is that lookup's failure, counted, and the run goes on.
        return LookupError::other(e.what());
    }
}

// Of the providers that sent a request (`sent`), none answered and at least
// one failed (the others skipped the indicator).
bool every_request_failed(const std::vector<LookupOutcome>& outcomes, const std::vector<bool>& sent) {
    // Returns false as soon as one sent provider answered. A row where every sent provider only
    // skipped (a rate limit, say) also gives false, so it is not counted as failed. For example,
    // with sent {true, true} and outcomes {Http error, Skipped}, the result is true. The code
    // assumes `sent` is as long as `outcomes`.
    bool failed = false;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (!sent[i]) continue;
        const auto* e = std::get_if<LookupError>(&outcomes[i]);
        if (!e) return false;
        failed = failed || e->kind != LookupError::Kind::Skipped;
    }
    return failed;
}

// The first failure of a row, as its "Enrich failed" line names it.
std::string first_failure(const std::string& type, const std::string& value,
                          const std::vector<LookupOutcome>& outcomes) {
    // Looks at every outcome, sent or not, and gives an empty string when every error is a skip.
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        if (const auto* e = std::get_if<LookupError>(&outcomes[i]);
            e && e->kind != LookupError::Kind::Skipped)
            return type + " " + value + ", src#" + std::to_string(i) + ": " + e->display();
    return {};
}

}  // namespace

std::string LookupError::display() const {
    switch (kind) {
        case Kind::Skipped: return "skipped";
        case Kind::Http: return "http error: " + text;
        case Kind::BadStatus: return "bad http status: " + text;
        case Kind::Json: return "json decode error: " + text;
        case Kind::Other: return "other error: " + text;
    }
    // Reached only for a kind value outside the enumeration.
    return text;
}

std::string without_secret(std::string text, std::string_view secret) {
    // A blank secret leaves the text untouched.
    if (text::is_blank(secret)) return text;
    return text::replace_token(text, secret, "***");
}

bool MergedEnrichment::worth_storing() const {
    return merged.vt_score || merged.vt_hits || merged.first_seen;
}

void keep_earliest_first_seen(EnrichmentResult& r) {
    if (!r.urlhaus_first_seen) return;
    // Uses std::string's operator<, so the comparison is only meaningful when both dates share one
    // format.
    if (!r.first_seen || *r.urlhaus_first_seen < *r.first_seen) r.first_seen = r.urlhaus_first_seen;
}

MergedEnrichment merge_outcomes(const std::string& type, const std::string& value,
                                const std::vector<LookupOutcome>& outcomes) {
    EnrichmentResult m;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (const auto* e = std::get_if<LookupError>(&outcomes[i])) {
            if (e->kind != LookupError::Kind::Skipped)
                err_line("Enrich failed for (" + type + " " + value + "), src#" + std::to_string(i) + ": " +
                         e->display());
            continue;
        }
        const auto& r = std::get<EnrichmentResult>(outcomes[i]);
        // Index 0 supplies score, hits and first_seen wholesale, empty fields included. A later
        // provider sets urlhaus_first_seen, falling back to its own first_seen, only while no
        // earlier later-index provider has set it.
        if (i == 0) {
            m.vt_score = r.vt_score;
            m.vt_hits = r.vt_hits;
            m.first_seen = r.first_seen;
        } else if (!m.urlhaus_first_seen) {
            m.urlhaus_first_seen = r.urlhaus_first_seen ? r.urlhaus_first_seen : r.first_seen;
        }
        // These four fields can come from any provider, index 0 included.
        take_if_empty(m.urlhaus_status, r.urlhaus_status);
        take_if_empty(m.url_count, r.url_count);
        take_if_empty(m.urlhaus_tags, r.urlhaus_tags);
        take_if_empty(m.urlhaus_reference, r.urlhaus_reference);
    }
    // Runs after the loop, so first_seen may become the URLhaus date when that date is earlier or
    // the primary gave none. A URLhaus date alone therefore makes worth_storing true.
    keep_earliest_first_seen(m);

    MergedEnrichment out;
    // Tags alone do not set the hit flag.
    if (m.urlhaus_first_seen || m.urlhaus_status || m.url_count || m.urlhaus_reference) out.urlhaus_hit = 1;
    if (m.urlhaus_tags) {
        // For example, {"a", "b"} becomes "a,b". A present but empty tag list gives "", not
        // nothing.
        std::string joined;
        for (std::size_t i = 0; i < m.urlhaus_tags->size(); ++i) {
            if (i) joined += ',';
            joined += (*m.urlhaus_tags)[i];
        }
        out.urlhaus_tags = std::move(joined);
    }
    out.merged = std::move(m);
    return out;
}

bool env_key_counts(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable (a null pointer from getenv) does not count.
    return v && text::is_valid_utf8(v) && !text::is_blank(v);
}

std::string resolve_vt_api_key() {
    // Returns the raw value, untrimmed, even though the trimmed value is what made it count.
    if (env_key_counts("VT_API_KEY")) return std::getenv("VT_API_KEY");
    if (auto stored = store::get_vt_api_key()) return *stored;
    return {};
}

ProviderList default_providers() {
    ProviderList list;
    // Only the VirusTotal provider can fall back to the stored key; URLhaus is built from the
    // environment alone.
    list.push_back(std::make_shared<VirusTotalProvider>(resolve_vt_api_key()));
    list.push_back(std::make_shared<UrlhausProvider>(urlhaus_client_from_env()));
    return list;
}

EnrichmentTally run_enrichment(store::Connection& conn, const ProviderList& providers) {
    const std::vector<store::Indicator> rows = store::newest_iocs(conn, kRowLimit);
    store::EnrichmentWriter writer(conn);
    EnrichmentTally tally;
    // With no rows, nothing is printed and the tally has no providers, so enrichment_failure gives
    // nothing.
    if (rows.empty()) return tally;
    bool any_key = false;
    for (const auto& p : providers) any_key = any_key || p->has_key();
    if (!any_key) {
        err_line(console::kEnrichNoKeyLine);
        return tally;
    }
    for (std::size_t i = 0; i < providers.size(); ++i) {
        std::string name = providers[i]->shown_name();
        // The "src#i" fallback uses the same index as the failure lines of merge_outcomes and
        // first_failure.
        tally.providers.push_back({name.empty() ? "src#" + std::to_string(i) : std::move(name), 0, 0, {}});
    }
    // The pause makes a run long: it says so before the first lookup.
    const auto pause_seconds = static_cast<std::uint64_t>(kPause.count());
    err_line(console::enrich_pace_line(rows.size(), pause_seconds));
    for (const store::Indicator& row : rows) {
        std::vector<bool> sent;
        sent.reserve(providers.size());
        // `sent` is fixed before any lookup starts, so it reflects the provider's state before the
        // request.
        for (const auto& p : providers) sent.push_back(p->sends_request(row.type, row.value));
        std::vector<std::future<LookupOutcome>> pending;
        pending.reserve(providers.size());
        // Each task copies the shared_ptr and holds `row` by reference. That reference is safe
        // only because every future is waited on before the loop moves to the next row.
        for (const auto& p : providers)
            pending.push_back(std::async(std::launch::async,
                                         [p, &row] { return guarded_lookup(*p, row.type, row.value); }));
        std::vector<LookupOutcome> outcomes;
        outcomes.reserve(pending.size());
        // Waiting in provider order keeps each outcome at the index of its provider.
        for (auto& f : pending) outcomes.push_back(f.get());

        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const auto* e = std::get_if<LookupError>(&outcomes[i]);
            // An unsent or rate-limited outcome counts neither as sent nor as failed. The
            // post-increment test records the cause of the first failure only.
            if (!sent[i] || (e && e->rate_limited)) continue;
            ProviderTally& p = tally.providers[i];
            ++p.sent;
            if (e && e->kind != LookupError::Kind::Skipped && p.failed++ == 0) p.first_cause = e->brief();
        }
        const MergedEnrichment m = merge_outcomes(row.type, row.value, outcomes);
        const bool looked_up = std::find(sent.begin(), sent.end(), true) != sent.end();
        if (looked_up) ++tally.looked_up;
        // A row counts as enriched when any field was merged, tags alone included. It counts as
        // failed only when nothing merged and every request it sent failed.
        if (m.merged != EnrichmentResult{}) {
            ++tally.enriched;
        } else if (looked_up && every_request_failed(outcomes, sent)) {
            if (tally.failed++ == 0) tally.first_failure = first_failure(row.type, row.value, outcomes);
        }
        // This test is narrower than the one for enriched: a row with only URLhaus status, count,
        // tags or reference is counted as enriched but not upserted.
        if (m.worth_storing()) {
            const auto& r = m.merged;
            // The 32-bit score and hit count widen to 64 bits for the writer.
            writer.upsert({row.value, row.type,
                           r.vt_score ? std::optional<std::int64_t>(*r.vt_score) : std::nullopt,
                           r.vt_hits ? std::optional<std::int64_t>(*r.vt_hits) : std::nullopt, r.first_seen,
                           m.urlhaus_hit, m.urlhaus_tags});
        }
        // The pause also follows the last row, before the summary line.
        process_clock().sleep_for(kPause);
    }
    std::vector<console::EnrichProviderFailures> failures;
    for (const ProviderTally& p : tally.providers)
        if (p.failed > 0) failures.push_back({p.name, p.failed, p.sent, p.first_cause});
    err_line(console::enrich_summary_line(tally.looked_up, tally.enriched, tally.failed, failures));
    return tally;
}

std::optional<std::string> enrichment_failure(const EnrichmentTally& tally) {
    // Every request refused, unanswered or unreadable: nothing was learnt.
    if (tally.looked_up > 0 && tally.failed == tally.looked_up)
        return std::to_string(tally.failed) + " of " + std::to_string(tally.looked_up) +
               " IOC lookup(s) failed: " + tally.first_failure;
    // One service that answered none of its requests (a wrong key) is a
    // failure too, whatever the others learnt.
    std::string text;
    for (const ProviderTally& p : tally.providers) {
        if (!p.all_failed()) continue;
        if (!text.empty()) text += "; ";
        text += std::to_string(p.failed) + " of " + std::to_string(p.sent) + " " + p.name +
                " lookup(s) failed: " + p.first_cause;
    }
    // No error when every provider answered at least one request, or when the run never looked
    // anything up.
    if (text.empty()) return std::nullopt;
    return text;
}

void enrich_iocs(store::Connection& conn) {
    // Keys held only in the key store do not open the gate.
    const bool vt = env_key_counts("VT_API_KEY");
    // Either URLhaus variable is enough to open the gate.
    const bool urlhaus = env_key_counts("URLHAUS_API_KEY") || env_key_counts("URLHAUS_AUTH_KEY");
    if (!vt && !urlhaus) {
        out_line(console::kEnrichSkippedLine);
        return;
    }
    const EnrichmentTally tally = run_enrichment(conn, default_providers());
    // Thrown after run_enrichment has already printed its summary line.
    if (std::optional<std::string> failure = enrichment_failure(tally)) throw Error(std::move(*failure));
}

}  // namespace orvik::ioc
