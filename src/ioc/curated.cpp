/*
 * Turns curated IOCs into STIX indicator JSON and reads them from stored rows. CuratedIocs::next
 * folds consecutive rows that share a number into one Entry: the first row gives the enrichment,
 * and each row's earliest usable sighting can lower first_seen. curated_indicator then builds a
 * stable id from type and value, sets created and modified, and fills labels and confidence from
 * the type and hits.
 */
#include "ioc/curated.h"

#include <nlohmann/json.hpp>

#include "base/uuid.h"
#include "ioc/stix.h"
#include "platform/secret.h"
#include "store/enrichment.h"

namespace orvik::ioc {

// A missing part is left out: score 3 and hits 7 give "VT score: 3 | VT hits: 7", and neither
// gives an empty string.
std::string enrichment_description(std::optional<std::int64_t> score, std::optional<std::int64_t> hits) {
    std::string out;
    if (score) out = "VT score: " + std::to_string(*score);
    if (hits) {
        if (!out.empty()) out += " | ";
        out += "VT hits: " + std::to_string(*hits);
    }
    return out;
}

std::vector<std::string> stix_labels(std::string_view type) {
    if (type == "ip") return {"malicious-activity"};
    if (type == "domain" || type == "url") return {"malicious-activity", "c2"};
    if (type == "md5" || type == "sha1" || type == "sha256") return {"malware"};
    if (type == "email") return {"phishing"};
    if (type == "cve") return {"vulnerability"};
    return {};
}

// The thresholds step down: 25 hits give 100, 12 give 80, 5 give 60, and anything below 5, zero
// included, gives 30.
int stix_confidence(std::int64_t hits) {
    if (hits >= 20) return 100;
    if (hits >= 10) return 80;
    if (hits >= 5) return 60;
    return 30;
}

std::string curated_indicator_id(std::string_view type, std::string_view value) {
    std::string message(type);
    message.push_back('\0');  // no type holds a NUL: type and value never run together
    message.append(value);
    // The id depends only on the hashed type and value, so under one key the same IOC always gets
    // the same id.
    return "indicator--" + uuid_v4_text(platform::keyed_hash("orvik-ti curated indicator id", message));
}

std::optional<nlohmann::ordered_json> curated_indicator(const CuratedIoc& ioc, stix::DigestCase digests) {
    auto pattern = stix::observable_pattern(ioc.type, ioc.value, digests);
    if (!pattern) return std::nullopt;
    // Without any known time the indicator still keeps one `created`.
    const Timestamp created = ioc.first_seen.value_or(Timestamp{});
    // modified never falls before created; an enrichment time earlier than first_seen is replaced
    // by created.
    const Timestamp modified = ioc.enriched_at && *ioc.enriched_at > created ? *ioc.enriched_at : created;
    stix::Indicator ind;
    ind.id = curated_indicator_id(ioc.type, ioc.value);
    ind.created = stix::format_timestamp(created);
    ind.modified = stix::format_timestamp(modified);
    ind.valid_from = ind.created;
    ind.pattern = std::move(*pattern);
    ind.name = "IOC " + ioc.type + ": " + ioc.value;
    ind.description = enrichment_description(ioc.score, ioc.hits);
    ind.labels = stix_labels(ioc.type);
    ind.confidence = stix_confidence(ioc.hits);
    return stix::to_json(ind);
}

std::optional<CuratedIocs::Entry> CuratedIocs::next() {
    // on_next_ means the previous call already moved rows_ onto this IOC's first row, so rows_
    // must not advance again.
    if (done_ || (!on_next_ && !rows_.next())) {
        done_ = true;
        return std::nullopt;
    }
    on_next_ = false;
    Entry entry;
    entry.number = rows_.number();
    // Each row of the IOC is one sighting, at the first of its times that is
    // a time: one that is not (no text, or no time we can hold) is passed
    // over as a missing one is.
    auto see = [&] {
        // Only the first usable time in a row counts; across rows, first_seen keeps the earliest
        // one.
        for (const store::Lenient<std::string>& seen : rows_.seen_at()) {
            if (seen.invalid_utf8) entry.invalid_utf8 = true;
            const std::optional<Timestamp> t = seen.value ? parse_any_datetime(*seen.value) : std::nullopt;
            if (!t) continue;
            if (!entry.ioc->first_seen || *t < *entry.ioc->first_seen) entry.ioc->first_seen = t;
            return;
        }
    };
    store::Lenient<store::CuratedIndicators::Enriched> enriched = rows_.enriched();
    entry.invalid_utf8 = enriched.invalid_utf8;
    if (enriched.value) {
        store::CuratedIndicators::Enriched& e = *enriched.value;
        entry.ioc = CuratedIoc{std::move(e.type),
                               std::move(e.value),
                               e.hits,
                               e.score,
                               std::nullopt,
                               e.enriched_at ? parse_any_datetime(*e.enriched_at) : std::nullopt};
        see();
    }
    while (rows_.next()) {
        // The row is left current for the following call, which starts the next IOC from it.
        if (rows_.number() != entry.number) {
            on_next_ = true;
            return entry;
        }
        // Without enrichment in the first row, entry.ioc stays empty and the sightings in later
        // rows are skipped.
        if (entry.ioc) see();
    }
    done_ = true;
    return entry;
}

}  // namespace orvik::ioc
