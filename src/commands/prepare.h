#pragma once
// Run preparation: everything a subcommand may use, made once per run in a
// fixed order before the dispatch. Nothing here prints on standard output.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "config/files.h"
#include "net/http.h"
#include "store/db.h"

namespace orvik::commands {

struct RunContext {
    cli::Cli cli;                         // the parsed command line
    store::Connection startup_conn;       // schema applied; used by no command, open until the run ends
    std::string database_path;            // copy of --db
    SharedHttpClient http_client_shared;  // global --timeout, the program's user agent
    std::vector<std::string> feed_urls;   // start-up feed list, exact duplicates removed
    config::SourceMetaMap source_meta;    // normalised host -> metadata
    store::Connection command_conn;       // schema applied; the database commands work on it
};

// The user agent of the shared client: "-OrvikCTI/v{major}.{minor} (+<maker's web address>)".
std::string shared_user_agent();
// The whole-request time-out for a --timeout in seconds (kept within what
// the HTTP layer can represent).
std::chrono::milliseconds request_timeout(std::uint64_t seconds);

// The feed URLs in file order with exact (byte for byte) duplicates removed.
std::vector<std::string> dedupe_exact(const std::vector<std::string>& urls);

// Refuses an output file that is the run's database or one of its
// companions (store::is_database_file), before anything is written:
// "{option} names the database itself: {path}".
void refuse_database_as_output(const RunContext& ctx, const char* option, const std::string& path);

// Builds the RunContext field by field, in declaration order; the first
// failure throws.
RunContext prepare_run(cli::Cli cli);

// The whole run after parsing: prepare, then dispatch. Throws orvik::Error.
void run_cli(cli::Cli cli);

}  // namespace orvik::commands
