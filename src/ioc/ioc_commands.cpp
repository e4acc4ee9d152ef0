#include "ioc/ioc_commands.h"

#include "base/error.h"
#include "base/line_writer.h"
#include "ioc/ioc.h"
#include "platform/text_file.h"
#include "store/db.h"
#include "store/items.h"

namespace orvik::ioc {
namespace {

// Stores the parsed indicators and reports, first, how many were too long to
// store (`from` names the input in that line).
std::int64_t store_reporting_skipped(store::Connection& conn, std::int64_t item_id,
                                     const std::vector<Ioc>& iocs, const std::string& from) {
    std::size_t too_long = 0;
    for (const Ioc& ioc : iocs) too_long += !is_storable_ioc_value(ioc.value);
    if (too_long > 0)
        err_line("Skipped " + std::to_string(too_long) + " IOC(s) longer than " +
                 std::to_string(kMaxIocValueBytes) + " bytes" + from);
    try {
        return store_iocs(conn, item_id, iocs);
    } catch (const Error& e) {
        // The foreign key of a missing item is the usual cause: say that.
        if (!store::item_exists(conn, item_id)) throw store::no_item_with_id(item_id);
        throw e.context("failed to store IOCs for item_id=" + std::to_string(item_id));
    }
}

}  // namespace

void run_ioc_add(store::Connection& conn, const std::string& value, const std::optional<std::string>& type,
                 std::optional<std::int64_t> item_id) {
    // Nothing can be stored without an item to attach it to: that is a
    // failure, named by the argument as the command's help shows it.
    if (!item_id) throw Error("ITEM_ID is required for IocAdd");

    // "value,type" is the explicit two-field line form; a blank after the comma
    // would keep the type from ever being recognised.
    const std::string input = type ? value + "," + *type : value;
    const std::vector<Ioc> iocs = parse_ioc_text(input);
    if (iocs.empty()) throw Error("No valid IOC found in input.");
    const std::int64_t inserted = store_reporting_skipped(conn, *item_id, iocs, "");
    err_line("Inserted " + std::to_string(inserted) + " IOC(s) for item_id=" + std::to_string(*item_id));
}

void run_ioc_import(store::Connection& conn, const std::string& file, std::optional<std::int64_t> item_id) {
    if (!item_id) throw Error("ITEM_ID is required for IocImport");

    // A file that is not UTF-8 (a UTF-16 export, say) is a read failure,
    // not a file without indicators.
    std::string content;
    try {
        content = platform::read_text_file(file, platform::kInputFileBound);
    } catch (const Error& e) {
        throw e.context("reading file " + file);
    }
    const std::vector<Ioc> iocs = parse_ioc_text(content);
    if (iocs.empty()) throw Error("No valid IOCs found in file " + file);
    const std::int64_t inserted = store_reporting_skipped(conn, *item_id, iocs, " from " + file);
    err_line("Inserted " + std::to_string(inserted) + " IOC(s) from " + file +
             " for item_id=" + std::to_string(*item_id));
}

}  // namespace orvik::ioc
