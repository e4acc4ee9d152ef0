/*
 * Builds the STIX export from the curated IOCs: it reads at most kExportedIocs rows through
 * store::CuratedIndicators::newest and CuratedIocs, and turns each row into an indicator object
 * with curated_indicator, with digests in lower case. At the same time it counts, per type, the
 * values that fail stix::fits_pattern. export_stix_bundle runs the build inside
 * store::reading_database, then writes the text with replace_file_contents and prints the count
 * line and one line per type with left-out values.
 */
#include "ioc/stix_export.h"

#include <nlohmann/json.hpp>

#include "base/console_interface.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "ioc/curated.h"
#include "ioc/ioc.h"
#include "ioc/stix.h"
#include "store/enrichment.h"
#include "store/replace_file.h"

namespace orvik::ioc {

namespace {
// The row limit handed to CuratedIndicators::newest.
constexpr std::int64_t kExportedIocs = 70;
}

std::string build_stix_bundle(store::Connection& conn, std::size_t* indicators,
                              std::vector<LeftOutIocs>* left_out) {
    store::CuratedIndicators rows = store::CuratedIndicators::newest(conn, kExportedIocs);
    CuratedIocs iocs(rows);
    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    std::vector<LeftOutIocs> unfit;
    // Groups start with a count of zero, one per type in the order of IocType::all, so that
    // left_out keeps that order; a value of a type outside IocType::all matches no group and is
    // not counted.
    for (std::string_view type : IocType::all) unfit.push_back({std::string(type), 0, {}});
    while (std::optional<CuratedIocs::Entry> entry = iocs.next()) {
        // A row whose IOC cannot be read fails the whole export instead of being dropped.
        if (!entry->ioc || entry->invalid_utf8)
            throw Error("the IOC of enrichment row " + std::to_string(entry->number) +
                        (entry->invalid_utf8 ? " holds text that is not valid UTF-8"
                                             : " has a column of another type"));
        const CuratedIoc& ioc = *entry->ioc;
        // Types without a valid observation pattern (a CVE) are left out, and
        // so are values that cannot stand in the pattern of their type. The
        // bundle's patterns hold digests in lower case.
        if (auto indicator = curated_indicator(ioc, stix::DigestCase::lower)) {
            objects.push_back(std::move(*indicator));
        } else if (!stix::fits_pattern(ioc.type, ioc.value)) {
            // The post-increment compares the old count, so only the first value is kept: bad md5
            // values "x" then "y" give count 2, first "x".
            for (LeftOutIocs& group : unfit)
                if (group.type == ioc.type && group.count++ == 0) group.first = ioc.value;
        }
    }

    // Read before objects is moved into the bundle.
    if (indicators) *indicators = objects.size();
    if (left_out) {
        left_out->clear();
        for (LeftOutIocs& group : unfit)
            if (group.count > 0) left_out->push_back(std::move(group));
    }
    nlohmann::ordered_json bundle = nlohmann::ordered_json::object();
    bundle["type"] = "bundle";
    bundle["id"] = stix::make_id("bundle");
    // STIX forbids an empty list: an empty export is a bundle without objects.
    if (!objects.empty()) bundle["objects"] = std::move(objects);
    // Indent of two spaces; the replace handler writes U+FFFD for invalid UTF-8 in strings instead
    // of throwing.
    return bundle.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void export_stix_bundle(store::Connection& conn, const std::string& out) {
    std::size_t indicators = 0;
    std::vector<LeftOutIocs> left_out;
    std::string text;
    // The whole read happens inside reading_database; the file is written only after it returns.
    store::reading_database(conn, [&] { text = build_stix_bundle(conn, &indicators, &left_out); });
    store::replace_file_contents(out, text);
    out_line("[+] Exported STIX 2.1 bundle: " + out);
    out_line(console::stix_count_line(indicators));
    for (const LeftOutIocs& group : left_out)
        err_line(console::left_out_iocs_line(group.count, group.type, group.first));
}

}  // namespace orvik::ioc
