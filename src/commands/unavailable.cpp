// Stand-ins for the commands whose bodies are not built yet. When you build
// one, define its function in your own file and delete its line here.
#include "commands/dispatch.h"

namespace orvik::commands {

void run_ingest_twitter(RunContext&, const cli::IngestTwitter&) { not_available("ingest-twitter"); }

void run_ingest_twitter_users(RunContext&, const cli::IngestTwitterUsers&) { not_available("ingest-twitter-users"); }

void run_taxii_serve(RunContext&, const cli::TaxiiServe&) { not_available("taxii-serve"); }

void run_taxii_ingest(RunContext&, const cli::TaxiiIngest&) { not_available("taxii-ingest"); }

}  // namespace orvik::commands
