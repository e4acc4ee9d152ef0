#pragma once
// The indicator of an enriched IOC, one and the same object in the bundle
// export and in the TAXII server's curated collection (but for the case of
// a digest in its pattern: the bundle writes it in lower case, the
// collection as stored): its id follows from the IOC's type and value
// alone, its times from the IOC's sightings and enrichment, its other
// members from the enrichment.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "ioc/stix.h"

namespace orvik::store {
class CuratedIndicators;
}

namespace orvik::ioc {

// "VT score: {score}" and "VT hits: {hits}" (each when present) joined with " | ".
std::string enrichment_description(std::optional<std::int64_t> score, std::optional<std::int64_t> hits);
// The labels of an IOC type (empty for an unknown type).
std::vector<std::string> stix_labels(std::string_view ioc_type);
// 100 from 20 hits, 80 from 10, 60 from 5, else 30.
int stix_confidence(std::int64_t hits);

// One IOC with all its indicator is made of.
struct CuratedIoc {
    std::string type, value;  // valid UTF-8, as the database gives them
    std::int64_t hits = 0;    // VirusTotal hits
    std::optional<std::int64_t> score;
    std::optional<Timestamp> first_seen;  // the earliest of its sightings
    std::optional<Timestamp> enriched_at;
};

// "indicator--" and a UUID derived from the type and value alone: the same
// in every run and in every database; different IOCs get different ones.
std::string curated_indicator_id(std::string_view type, std::string_view value);

// The STIX 2.1 indicator of one IOC (keys in sorted order), or nothing for a
// type that has no observation pattern. `created` and `valid_from` are the
// first sighting (the Unix epoch when no time is known), `modified` the
// later of that and the enrichment time; the name "IOC {type}: {value}",
// the description, labels and confidence of its enrichment. A digest
// stands in the pattern in the case `digests` asks for; the id and the name
// hold the value as stored.
std::optional<nlohmann::ordered_json> curated_indicator(
    const CuratedIoc& ioc, stix::DigestCase digests = stix::DigestCase::as_stored);

// The IOCs of a curated cursor one at a time, each with all its rows
// gathered. The cursor's errors pass through.
class CuratedIocs {
public:
    explicit CuratedIocs(store::CuratedIndicators& rows) : rows_(rows) {}
    struct Entry {
        std::int64_t number = 0;        // of its enrichment row
        std::optional<CuratedIoc> ioc;  // nothing when its row cannot be read
        bool invalid_utf8 = false;      // a text of its rows is not valid UTF-8
    };
    // The next IOC; nothing after the last.
    std::optional<Entry> next();

private:
    store::CuratedIndicators& rows_;
    bool on_next_ = false;  // the cursor stands on the first row of the next IOC
    bool done_ = false;
};

}  // namespace orvik::ioc
