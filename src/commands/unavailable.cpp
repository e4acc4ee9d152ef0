// Stand-ins for the commands whose bodies are not built yet. When you build
// one, define its function in your own file and delete its line here.
#include "commands/dispatch.h"

namespace orvik::commands {

void run_ingest_twitter(RunContext&, const cli::IngestTwitter&) { not_available("ingest-twitter"); }

void run_ingest_twitter_users(RunContext&, const cli::IngestTwitterUsers&) { not_available("ingest-twitter-users"); }

}  // namespace orvik::commands
