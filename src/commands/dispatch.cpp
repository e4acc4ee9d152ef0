#include "commands/dispatch.h"

#include "commands/prepare.h"

namespace orvik::commands {

[[noreturn]] void not_available(const char* name) {
    throw Error(std::string(name) + " is not available in this build");
}

void dispatch(RunContext& ctx) {
    const cli::Commands& command = ctx.cli.command;
    switch (command.index()) {
        case 0:  // ingest
            return run_ingest(ctx, std::get<cli::Ingest>(command));
        case 1:  // list
            return run_list(ctx, std::get<cli::List>(command));
        case 2:  // retain
            return run_retain(ctx, std::get<cli::Retain>(command));
        case 3:  // export
            return run_export(ctx, std::get<cli::Export>(command));
        case 4:  // export-iocs
            return run_export_iocs(ctx, std::get<cli::ExportIocs>(command));
        case 5:  // stats
            return run_stats(ctx, std::get<cli::Stats>(command));
        case 6:  // ingest-twitter
            return run_ingest_twitter(ctx, std::get<cli::IngestTwitter>(command));
        case 7:  // ingest-twitter-users
            return run_ingest_twitter_users(ctx, std::get<cli::IngestTwitterUsers>(command));
        case 8:  // add-tag
            return run_add_tag(ctx, std::get<cli::AddTag>(command));
        case 9:  // list-tags
            return run_list_tags(ctx, std::get<cli::ListTags>(command));
        case 10:  // find-by-tag
            return run_find_by_tag(ctx, std::get<cli::FindByTag>(command));
        case 11:  // add-artifact
            return run_add_artifact(ctx, std::get<cli::AddArtifact>(command));
        case 12:  // list-artifacts
            return run_list_artifacts(ctx, std::get<cli::ListArtifacts>(command));
        case 13:  // export-artifacts
            return run_export_artifacts(ctx, std::get<cli::ExportArtifacts>(command));
        case 14:  // auto-export
            return run_auto_export(ctx, std::get<cli::AutoExport>(command));
        case 15:  // ingest-single-feed
            return run_ingest_single_feed(ctx, std::get<cli::IngestSingleFeed>(command));
        case 16:  // ingest-single
            return run_ingest_single(ctx, std::get<cli::IngestSingle>(command));
        case 17:  // ioc-add
            return run_ioc_add(ctx, std::get<cli::IocAdd>(command));
        case 18:  // ioc-import
            return run_ioc_import(ctx, std::get<cli::IocImport>(command));
        case 19:  // ingest-yesterday-only
            return run_ingest_yesterday_only(ctx, std::get<cli::IngestYesterdayOnly>(command));
        case 20:  // ingest-other
            return run_ingest_other(ctx, std::get<cli::IngestOther>(command));
        case 21:  // extract-iocs-from-rules
            return run_extract_iocs_from_rules(ctx, std::get<cli::ExtractIocsFromRules>(command));
        case 22:  // enrich-iocs
            return run_enrich_iocs(ctx, std::get<cli::EnrichIocs>(command));
        case 23:  // export-stix
            return run_export_stix(ctx, std::get<cli::ExportStix>(command));
        case 24:  // export-iocs-csv
            return run_export_iocs_csv(ctx, std::get<cli::ExportIocsCsv>(command));
        case 25:  // summarize-batch
            return run_summarize_batch(ctx, std::get<cli::SummarizeBatch>(command));
        case 26:  // summarize-one
            return run_summarize_one(ctx, std::get<cli::SummarizeOne>(command));
        case 27:  // update-techniques
            return run_update_techniques(ctx, std::get<cli::UpdateTechniques>(command));
        case 28:  // taxii-serve
            return run_taxii_serve(ctx, std::get<cli::TaxiiServe>(command));
        case 29:  // taxii-ingest
            return run_taxii_ingest(ctx, std::get<cli::TaxiiIngest>(command));
        case 30:  // ingest-pdf-url
            return run_ingest_pdf_url(ctx, std::get<cli::IngestPdfUrl>(command));
        case 31:  // backfill-tags
            return run_backfill_tags(ctx, std::get<cli::BackfillTags>(command));
        case 32:  // reset-db
            return run_reset_db(ctx, std::get<cli::ResetDb>(command));
    }
    throw Error("unknown subcommand");
}

}  // namespace orvik::commands
