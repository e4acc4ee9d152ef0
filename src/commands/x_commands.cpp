// The arms of the two X (Twitter) ingestion commands.
#include <memory>
#include <string>
#include <vector>

#include "base/console_interface.h"
#include "base/error.h"
#include "base/runtime.h"
#include "commands/dispatch.h"
#include "commands/prepare.h"
#include "ingest/x_search.h"
#include "ingest/x_settings.h"
#include "ingest/x_timeline.h"
#include "net/http.h"

namespace orvik::commands {

namespace {

std::string choose_bearer(const std::optional<std::string>& option, const ingest::XSettings& settings) {
    std::optional<std::string> token =
        ingest::twitter_bearer_from_env(ingest::twitter_bearer_from_config(option, settings));
    // When neither lookup yields a token, the command fails before any client or job is made.
    if (!token) throw Error("Twitter Bearer token not provided");
    return *token;
}

SharedHttpClient x_client(const char* user_agent, std::uint64_t timeout_seconds) {
    HttpClientOptions o;
    o.user_agent = user_agent;
    o.timeout = request_timeout(timeout_seconds);
    return std::make_shared<const HttpClient>(o);
}

}  // namespace

void run_ingest_twitter(RunContext& ctx, const cli::IngestTwitter& args) {
    const ingest::XSettings settings = ingest::read_x_settings_file(args.twitter);
    // A language given in the settings file wins over the command-line value. The retweet and
    // reply flags below are chosen the same way.
    const std::string lang = settings.lang.value_or(args.lang);
    const std::uint8_t max_results = ingest::x_max_results(settings, args.max_results);
    const std::string bearer = choose_bearer(args.bearer, settings);
    const SharedHttpClient client = x_client("OrvIK-TI/0.2 (TwitterIngest)", args.timeout);
    const std::string db = ctx.cli.db;

    ingest::StoreFailures failures;
    // A concurrency of 0 is treated as 1, so the runner always has at least one slot.
    BoundedRunner runner(args.concurrency == 0 ? 1 : args.concurrency);
    // The job list is built from both hashtags and accounts. Its size, not the number of hashtags,
    // is the total that the report counts against.
    const std::vector<ingest::XSearchJob> jobs =
        ingest::x_search_jobs(settings.hashtags, settings.accounts, lang);
    for (const ingest::XSearchJob& job : jobs)
        runner.spawn([client, bearer, db, job, max_results, &failures] {
            ingest::ingest_twitter_search(client, bearer, db, job.label, job.query, max_results, &failures);
        });
    runner.wait_all();
    // failures is read only after every task has finished, so the count it reports is final.
    failures.report(jobs.size(), console::kSearchesNoun);
}

void run_ingest_twitter_users(RunContext& ctx, const cli::IngestTwitterUsers& args) {
    const ingest::XSettings settings = ingest::read_x_settings_file(args.twitter);
    const std::uint8_t max_results = ingest::x_max_results(settings, args.max_results);
    const bool exclude_retweets = settings.exclude_retweets.value_or(args.exclude_retweets);
    const bool exclude_replies = settings.exclude_replies.value_or(args.exclude_replies);
    const std::string bearer = choose_bearer(args.bearer, settings);
    const SharedHttpClient client = x_client("OrvIK-TI/0.2 (TwitterUsers)", args.timeout);
    const std::string db = ctx.cli.db;

    ingest::StoreFailures failures;
    BoundedRunner runner(args.concurrency == 0 ? 1 : args.concurrency);
    // With no users in the settings, no task is spawned and the report is given a total of zero.
    for (const std::string& user : settings.users)
        runner.spawn([client, bearer, db, user, max_results, exclude_retweets, exclude_replies, &failures] {
            // The argument order differs from the search call: database path first, then user,
            // token and client.
            ingest::ingest_twitter_users(db, user, bearer, client, max_results, exclude_retweets,
                                         exclude_replies, &failures);
        });
    runner.wait_all();
    failures.report(settings.users.size(), console::kAccountsNoun);
}

}  // namespace orvik::commands
