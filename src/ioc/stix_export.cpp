#include "ioc/stix_export.h"

#include <nlohmann/json.hpp>

#include "base/console_interface.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "ioc/curated.h"
#include "ioc/stix.h"
#include "store/enrichment.h"
#include "store/replace_file.h"

namespace orvik::ioc {

namespace {
constexpr std::int64_t kExportedIocs = 70;
}

std::string build_stix_bundle(store::Connection& conn, std::size_t* indicators) {
    store::CuratedIndicators rows = store::CuratedIndicators::newest(conn, kExportedIocs);
    CuratedIocs iocs(rows);
    nlohmann::ordered_json objects = nlohmann::ordered_json::array();
    while (std::optional<CuratedIocs::Entry> entry = iocs.next()) {
        if (!entry->ioc || entry->invalid_utf8)
            throw Error("the IOC of enrichment row " + std::to_string(entry->number) +
                        (entry->invalid_utf8 ? " holds text that is not valid UTF-8"
                                             : " has a column of another type"));
        // Types without a valid observation pattern (a CVE) are left out.
        if (auto indicator = curated_indicator(*entry->ioc)) objects.push_back(std::move(*indicator));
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
    std::string text;
    store::reading_database(conn, [&] { text = build_stix_bundle(conn, &indicators); });
    store::replace_file_contents(out, text);
    out_line("[+] Exported STIX 2.1 bundle: " + out);
    out_line(console::stix_count_line(indicators));
}

}  // namespace orvik::ioc
