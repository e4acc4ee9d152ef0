#include "commands/prepare.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_set>

#include "base/line_writer.h"
#include "base/version.h"
#include "commands/dispatch.h"
#include "commands/source_meta.h"
#include "config/files.h"
#include "config/site_settings.h"
#include "platform/dotenv.h"
#include "store/keystore.h"

namespace orvik::commands {

std::string shared_user_agent() {
    return "-OrvikCTI/v" + short_version() + " (+" + site_settings().maker_web_address + ")";
}

std::chrono::milliseconds request_timeout(std::uint64_t seconds) {
    // Far beyond any real request, and safe to turn into milliseconds.
    constexpr std::uint64_t max_seconds = 100ull * 365 * 24 * 3600;
    return std::chrono::milliseconds(std::int64_t(std::min(seconds, max_seconds)) * 1000);
}

std::vector<std::string> dedupe_exact(const std::vector<std::string>& urls) {
    std::vector<std::string> out;
    std::unordered_set<std::string_view> seen;  // views of `urls`: a long list is not held twice more
    for (const auto& u : urls)
        if (seen.insert(u).second) out.push_back(u);
    return out;
}

namespace {

// The one line on standard error for environment keys the key store could
// not keep: the variables, the store file and the first cause; for a store
// that could not be read (and so was left as it is), the store and why.
void warn_unstored_keys(const std::vector<store::EnvKeyFailure>& failures) {
    if (failures.empty()) return;
    const bool one = failures.size() == 1;
    const std::string used = std::string("the ") + (one ? "key" : "keys") + " from the environment " +
                             (one ? "is" : "are") + " used";
    const std::string store = "'" + store::secrets_path().string() + "'";
    if (failures.front().store_unreadable) {
        err_line("[!] key store " + store + " could not be read (" + failures.front().cause +
                 "); it was left unchanged and " + used);
        return;
    }
    std::string variables;
    for (const auto& f : failures) variables += (variables.empty() ? "" : " and ") + f.variable;
    err_line("[!] could not store " + variables + " in the key store " + store + ": " +
             failures.front().cause + "; " + used);
}

}  // namespace

void refuse_database_as_output(const RunContext& ctx, const char* option, const std::string& path) {
    if (store::is_database_file(ctx.command_conn, path))
        throw Error(std::string(option) + " names the database itself: " + path);
}

RunContext prepare_run(cli::Cli cli) {
    const std::string db = cli.db;

    // A bad database path or schema ends the run before anything else is read.
    store::check_database_path(db);
    store::Connection startup_conn = store::open_connection(db);
    store::apply_schema(startup_conn);
    std::string database_path = db;
    // Read only after the database is chosen, so .env cannot redirect it.
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (!ec) platform::load_dotenv(cwd);
    // The keys may come from .env, so they are stored after it is read. A
    // store that cannot be written (a read-only install) is a convenience
    // lost, not a reason to stop: the environment's keys win anyway.
    warn_unstored_keys(store::store_env_api_keys());
    HttpClientOptions options;
    options.user_agent = shared_user_agent();
    options.timeout = request_timeout(cli.timeout);
    SharedHttpClient http_client_shared = std::make_shared<const HttpClient>(options);
    // The config folder's feed list wins over --feeds.
    std::vector<std::string> feed_urls = dedupe_exact(config::read_startup_feeds(cli.feeds).feeds);
    config::SourceMetaMap source_meta = build_source_meta_map(config::load_sources(cli.sources));
    // Read even by commands that never tag, so a bad attack map ends every
    // run; the commands that tag read it again themselves.
    config::load_startup_attack_map();
    store::Connection command_conn = store::open_connection(database_path);
    store::apply_schema(command_conn);

    return RunContext{std::move(cli),           std::move(startup_conn),
                      std::move(database_path), std::move(http_client_shared),
                      std::move(feed_urls),     std::move(source_meta),
                      std::move(command_conn)};
}

void run_cli(cli::Cli cli) {
    RunContext ctx = prepare_run(std::move(cli));
    dispatch(ctx);
}

}  // namespace orvik::commands
