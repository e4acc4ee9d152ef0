// The dispatch arms of the technique, tag backfill and detection-rule
// commands, all on the command connection.
#include "base/line_writer.h"
#include "commands/dispatch.h"
#include "commands/items.h"
#include "commands/prepare.h"
#include "intel/backfill.h"
#include "intel/rule_import.h"
#include "intel/techniques.h"
#include "store/db.h"

namespace orvik::commands {

void run_update_techniques(RunContext& ctx, const cli::UpdateTechniques& a) {
    const std::uint64_t n =
        intel::map_item_techniques(ctx.command_conn, a.id, intel::SentenceWindow{5, 5}, "attack_map.yaml");
    out_line("Inserted " + std::to_string(n) + " techniques");
}

void run_backfill_tags(RunContext& ctx, const cli::BackfillTags& a) {
    if (a.days) check_days_not_negative(*a.days, "DAYS");
    store::apply_tag_tables_batch(ctx.command_conn);
    // A day count given on the command line replaces the usual 8 days.
    const std::uint64_t n = intel::backfill_cves_malware(ctx.command_conn, a.days.value_or(8));
    out_line("Backfill complete. Inserted/ignored " + std::to_string(n) + " rows.");
}

void run_ingest_other(RunContext& ctx, const cli::IngestOther& a) {
    intel::import_rule_folder(ctx.command_conn, a.dir, a.kind);
}

void run_extract_iocs_from_rules(RunContext& ctx, const cli::ExtractIocsFromRules&) {
    intel::extract_iocs_from_rules(ctx.command_conn);
}

}  // namespace orvik::commands
