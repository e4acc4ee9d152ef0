// The arms of `enrich-iocs`, `export-stix` and `export-iocs-csv`: each works
// on the command's connection.
#include "commands/dispatch.h"
#include "commands/prepare.h"
#include "ioc/enrich.h"
#include "ioc/ioc_csv_export.h"
#include "ioc/stix_export.h"

namespace orvik::commands {

void run_enrich_iocs(RunContext& ctx, const cli::EnrichIocs&) { ioc::enrich_iocs(ctx.command_conn); }

void run_export_stix(RunContext& ctx, const cli::ExportStix& args) {
    refuse_database_as_output(ctx, "--out", args.out);
    ioc::export_stix_bundle(ctx.command_conn, args.out);
}

void run_export_iocs_csv(RunContext& ctx, const cli::ExportIocsCsv& args) {
    refuse_database_as_output(ctx, "--out", args.out);
    ioc::export_ioc_csv(ctx.command_conn, args.out);
}

}  // namespace orvik::commands
