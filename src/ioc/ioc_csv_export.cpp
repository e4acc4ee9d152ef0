#include "ioc/ioc_csv_export.h"

#include <sqlite3.h>

#include "base/csv.h"
#include "base/line_writer.h"
#include "store/db.h"
#include "store/replace_file.h"

namespace orvik::ioc {

namespace {

const char* kSelect =
    "SELECT i.type, i.value, e.vt_score, e.vt_hits, e.anyrun_tags, e.hybrid_tags, "
    "COALESCE(e.first_seen, i.first_seen_at), e.last_seen "
    "FROM iocs i LEFT JOIN ioc_enrichment e ON e.ioc = i.value AND e.ioc_type = i.type "
    "ORDER BY i.type, i.value";

// A column as stored: integers as numbers, NULL as an empty field.
csv::Cell cell(const store::Row& r, int i) {
    switch (r.column_type(i)) {
        case SQLITE_NULL: return {};
        case SQLITE_INTEGER: return csv::Cell::number(r.integer(i));
        case SQLITE_FLOAT: return csv::Cell::real(r.real(i));
        default: return csv::Cell(r.text(i));
    }
}

}  // namespace

void export_ioc_csv(store::Connection& conn, const std::string& out) {
    store::replace_file_via_temp(out, [&](const std::string& temp) {
        csv::Writer writer(temp);
        writer.header({"type", "value", "vt_score", "vt_hits", "anyrun_tags", "hybrid_tags", "first_seen",
                       "last_seen"});
        conn.query(kSelect, {}, [&](const store::Row& r) {
            writer.record({csv::Cell(r.text(0)), csv::Cell(r.text(1)), cell(r, 2), cell(r, 3), cell(r, 4),
                           cell(r, 5), cell(r, 6), cell(r, 7)});
        });
        writer.close();
    });
    out_line("[+] Exported IOC CSV: " + out);
}

}  // namespace orvik::ioc
