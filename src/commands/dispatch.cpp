/*
 * Routes the parsed subcommand held in ctx.cli.command to its run_ function by visiting the
 * variant with one lambda per command type. The Arms helper merges those lambdas into a single
 * callable whose overloads are the arms. dispatch only selects and forwards. Any output, change to
 * the context or thrown error comes from the chosen run_ function, and an error propagates
 * unchanged to the caller of dispatch.
 */
#include "commands/dispatch.h"

#include "commands/prepare.h"

namespace orvik::commands {

namespace {

// Inherits from every lambda and brings each call operator into one overload set, so std::visit
// calls the arm whose parameter type matches the active alternative.
template <typename... F>
struct Arms : F... {
    using F::operator()...;
};
// Deduction guide: lets Arms{lambda, ...} deduce F... from the closure types of the lambdas, since
// a closure type cannot be named.
template <typename... F>
Arms(F...) -> Arms<F...>;

}  // namespace

// std::visit needs an arm for every alternative: a command without one does
// not compile, and the order of the alternatives does not matter.
void dispatch(RunContext& ctx) {
    // Each arm captures ctx by reference and takes its alternative by const reference, so the
    // command is neither copied nor moved out of ctx.cli.command. Any state a run function leaves
    // in ctx is still there for the caller after dispatch returns.
    std::visit(Arms{
                   [&](const cli::Ingest& c) { run_ingest(ctx, c); },
                   [&](const cli::List& c) { run_list(ctx, c); },
                   [&](const cli::Retain& c) { run_retain(ctx, c); },
                   [&](const cli::Export& c) { run_export(ctx, c); },
                   [&](const cli::ExportIocs& c) { run_export_iocs(ctx, c); },
                   [&](const cli::Stats& c) { run_stats(ctx, c); },
                   [&](const cli::IngestTwitter& c) { run_ingest_twitter(ctx, c); },
                   [&](const cli::IngestTwitterUsers& c) { run_ingest_twitter_users(ctx, c); },
                   [&](const cli::AddTag& c) { run_add_tag(ctx, c); },
                   [&](const cli::ListTags& c) { run_list_tags(ctx, c); },
                   [&](const cli::FindByTag& c) { run_find_by_tag(ctx, c); },
                   [&](const cli::AddArtifact& c) { run_add_artifact(ctx, c); },
                   [&](const cli::ListArtifacts& c) { run_list_artifacts(ctx, c); },
                   [&](const cli::ExportArtifacts& c) { run_export_artifacts(ctx, c); },
                   [&](const cli::AutoExport& c) { run_auto_export(ctx, c); },
                   [&](const cli::IngestSingleFeed& c) { run_ingest_single_feed(ctx, c); },
                   [&](const cli::IngestSingle& c) { run_ingest_single(ctx, c); },
                   [&](const cli::IocAdd& c) { run_ioc_add(ctx, c); },
                   [&](const cli::IocImport& c) { run_ioc_import(ctx, c); },
                   [&](const cli::IngestYesterdayOnly& c) { run_ingest_yesterday_only(ctx, c); },
                   [&](const cli::IngestOther& c) { run_ingest_other(ctx, c); },
                   [&](const cli::ExtractIocsFromRules& c) { run_extract_iocs_from_rules(ctx, c); },
                   [&](const cli::EnrichIocs& c) { run_enrich_iocs(ctx, c); },
                   [&](const cli::ExportStix& c) { run_export_stix(ctx, c); },
                   [&](const cli::ExportIocsCsv& c) { run_export_iocs_csv(ctx, c); },
                   [&](const cli::SummarizeBatch& c) { run_summarize_batch(ctx, c); },
                   [&](const cli::SummarizeOne& c) { run_summarize_one(ctx, c); },
                   [&](const cli::UpdateTechniques& c) { run_update_techniques(ctx, c); },
                   [&](const cli::TaxiiServe& c) { run_taxii_serve(ctx, c); },
                   [&](const cli::TaxiiIngest& c) { run_taxii_ingest(ctx, c); },
                   [&](const cli::IngestPdfUrl& c) { run_ingest_pdf_url(ctx, c); },
                   [&](const cli::BackfillTags& c) { run_backfill_tags(ctx, c); },
                   [&](const cli::ResetDb& c) { run_reset_db(ctx, c); },
               },
               ctx.cli.command);
}

}  // namespace orvik::commands
