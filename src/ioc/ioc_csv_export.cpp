#include "ioc/ioc_csv_export.h"

#include "base/csv.h"
#include "base/line_writer.h"
#include "store/iocs.h"
#include "store/replace_file.h"

namespace orvik::ioc {

namespace {

// A column as stored: integers as numbers, NULL as an empty field.
csv::Cell cell(const store::SqlValue& v) {
    if (const auto* n = std::get_if<std::int64_t>(&v)) return csv::Cell::number(*n);
    if (const auto* d = std::get_if<double>(&v)) return csv::Cell::real(*d);
    if (const auto* t = std::get_if<std::string>(&v)) return csv::Cell(*t);
    return {};
}

}  // namespace

void export_ioc_csv(store::Connection& conn, const std::string& out) {
    store::reading_database(conn, [&] {
        // Prepared before the file is opened: a database without these
        // columns writes nothing.
        store::Rows<store::EnrichedIoc> rows = store::enriched_iocs(conn);
        store::replace_file_via_temp(out, [&](const std::string& temp) {
            csv::Writer writer(temp);
            writer.header({"type", "value", "vt_score", "vt_hits", "anyrun_tags", "hybrid_tags", "first_seen",
                           "last_seen"});
            while (std::optional<store::EnrichedIoc> r = rows.next()) {
                writer.record({csv::Cell(r->type), csv::Cell(r->value), cell(r->vt_score), cell(r->vt_hits),
                               cell(r->anyrun_tags), cell(r->hybrid_tags), cell(r->first_seen),
                               cell(r->last_seen)});
            }
            writer.close();
        });
    });
    out_line("[+] Exported IOC CSV: " + out);
}

}  // namespace orvik::ioc
