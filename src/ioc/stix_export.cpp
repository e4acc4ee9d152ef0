#include "ioc/stix_export.h"

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/console_interface.h"
#include "base/line_writer.h"
#include "ioc/stix.h"
#include "store/db.h"
#include "store/replace_file.h"

namespace orvik::ioc {

namespace {

const char* kSelect =
    "SELECT i.value, i.type, e.vt_hits, e.vt_score, COALESCE(e.first_seen, i.first_seen_at), e.last_seen "
    "FROM iocs i LEFT JOIN ioc_enrichment e ON e.ioc = i.value AND e.ioc_type = i.type "
    "WHERE e.vt_hits > 2 ORDER BY i.id DESC LIMIT 70";

struct StixRow {
    std::string value, type;
    std::int64_t hits = 0;
    std::optional<std::int64_t> score;
    std::optional<std::string> first_seen;
};

}  // namespace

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

int stix_confidence(std::int64_t hits) {
    if (hits >= 20) return 100;
    if (hits >= 10) return 80;
    if (hits >= 5) return 60;
    return 30;
}

std::string build_stix_bundle(store::Connection& conn, std::size_t* indicators) {
    std::vector<StixRow> rows;
    conn.query(kSelect, {}, [&](const store::Row& r) {
        rows.push_back({r.text(0), r.text(1), r.integer(2), r.optional_integer(3), r.optional_text(4)});
    });

    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    for (const StixRow& row : rows) {
        // Types without a valid observation pattern (a CVE) are left out.
        auto pattern = stix::observable_pattern(row.type, row.value);
        if (!pattern) continue;
        stix::Indicator ind = stix::make_indicator(std::move(*pattern), process_clock().now());
        ind.name = "IOC " + row.type + ": " + row.value;
        ind.labels = stix_labels(row.type);
        ind.confidence = stix_confidence(row.hits);
        ind.description = enrichment_description(row.score, row.hits);
        if (row.first_seen) ind.custom.emplace_back("x_first_seen", *row.first_seen);
        objects.push_back(stix::to_json(ind));
    }

    if (indicators) *indicators = objects.size();
    nlohmann::ordered_json bundle = nlohmann::ordered_json::object();
    bundle["type"] = "bundle";
    bundle["id"] = stix::make_id("bundle");
    // STIX forbids an empty list: an empty export is a bundle without objects.
    if (!objects.empty()) bundle["objects"] = std::move(objects);
    return bundle.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void export_stix_bundle(store::Connection& conn, const std::string& out) {
    std::size_t indicators = 0;
    const std::string text = build_stix_bundle(conn, &indicators);
    store::replace_file_contents(out, text);
    out_line("[+] Exported STIX 2.1 bundle: " + out);
    out_line(console::stix_count_line(indicators));
}

}  // namespace orvik::ioc
