#pragma once
// The dispatch: one arm per subcommand, each a call into the function named
// for that command. Every function takes the prepared run and the
// subcommand's own options, prints its own lines and throws orvik::Error on
// failure (the entry reports it and exits with status 1).
//
// To add a command: its record in cli/cli.h, its entry in the command table
// (cli/command_table.cpp), its function here, defined in a file of
// src/commands/, and its arm in dispatch.cpp. A command left out of any of
// them fails the build.
#include "cli/cli.h"

namespace orvik::commands {

struct RunContext;

// Runs the arm of ctx.cli.command.
void dispatch(RunContext& ctx);

void run_ingest(RunContext& ctx, const cli::Ingest& args);
void run_list(RunContext& ctx, const cli::List& args);
void run_retain(RunContext& ctx, const cli::Retain& args);
void run_export(RunContext& ctx, const cli::Export& args);
void run_export_iocs(RunContext& ctx, const cli::ExportIocs& args);
void run_stats(RunContext& ctx, const cli::Stats& args);
void run_ingest_twitter(RunContext& ctx, const cli::IngestTwitter& args);
void run_ingest_twitter_users(RunContext& ctx, const cli::IngestTwitterUsers& args);
void run_add_tag(RunContext& ctx, const cli::AddTag& args);
void run_list_tags(RunContext& ctx, const cli::ListTags& args);
void run_find_by_tag(RunContext& ctx, const cli::FindByTag& args);
void run_add_artifact(RunContext& ctx, const cli::AddArtifact& args);
void run_list_artifacts(RunContext& ctx, const cli::ListArtifacts& args);
void run_export_artifacts(RunContext& ctx, const cli::ExportArtifacts& args);
void run_auto_export(RunContext& ctx, const cli::AutoExport& args);
void run_ingest_single_feed(RunContext& ctx, const cli::IngestSingleFeed& args);
void run_ingest_single(RunContext& ctx, const cli::IngestSingle& args);
void run_ioc_add(RunContext& ctx, const cli::IocAdd& args);
void run_ioc_import(RunContext& ctx, const cli::IocImport& args);
void run_ingest_yesterday_only(RunContext& ctx, const cli::IngestYesterdayOnly& args);
void run_ingest_other(RunContext& ctx, const cli::IngestOther& args);
void run_extract_iocs_from_rules(RunContext& ctx, const cli::ExtractIocsFromRules& args);
void run_enrich_iocs(RunContext& ctx, const cli::EnrichIocs& args);
void run_export_stix(RunContext& ctx, const cli::ExportStix& args);
void run_export_iocs_csv(RunContext& ctx, const cli::ExportIocsCsv& args);
void run_summarize_batch(RunContext& ctx, const cli::SummarizeBatch& args);
void run_summarize_one(RunContext& ctx, const cli::SummarizeOne& args);
void run_update_techniques(RunContext& ctx, const cli::UpdateTechniques& args);
void run_taxii_serve(RunContext& ctx, const cli::TaxiiServe& args);
void run_taxii_ingest(RunContext& ctx, const cli::TaxiiIngest& args);
void run_ingest_pdf_url(RunContext& ctx, const cli::IngestPdfUrl& args);
void run_backfill_tags(RunContext& ctx, const cli::BackfillTags& args);
void run_reset_db(RunContext& ctx, const cli::ResetDb& args);

}  // namespace orvik::commands
