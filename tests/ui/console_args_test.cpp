// Every console command line the desktop runs, read back by the console's
// own parser: a renamed subcommand or option, or an argument the console
// would read otherwise, fails here rather than in the user's window.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <variant>

#include "cli/cli.h"
#include "fakes.h"
#include "store/db.h"
#include "ui/exports.h"
#include "ui/item_jobs.h"
#include "ui/jobs.h"

namespace orvik::ui {
namespace {

using orvik::testing::TempDir;
using testing::exited;
using testing::FakeWorld;

using Check = std::function<void(const cli::Commands&)>;

template <typename T>
Check is() {
    // Checks only which command alternative was parsed, for commands that carry no fields worth
    // comparing.
    return [](const cli::Commands& c) { EXPECT_TRUE(std::holds_alternative<T>(c)); };
}

template <typename T>
Check item(std::int64_t id) {
    return [id](const cli::Commands& c) {
        // ASSERT returns from the lambda on a wrong alternative, so the std::get below never
        // throws.
        ASSERT_TRUE(std::holds_alternative<T>(c));
        EXPECT_EQ(std::get<T>(c).id, id);
    };
}

Check stats(std::int64_t days, bool include_junk) {
    return [=](const cli::Commands& c) {
        ASSERT_TRUE(std::holds_alternative<cli::Stats>(c));
        EXPECT_EQ(std::get<cli::Stats>(c).days, days);
        EXPECT_EQ(std::get<cli::Stats>(c).include_junk, include_junk);
    };
}

TEST(ConsoleCommandLines, EveryJobsCommandLineParsesAsTheConsoleReadsIt) {
    TempDir dir;
    const std::string db = (dir / "ti.db").string();
    // Opening a connection creates the file; std::filesystem::equivalent below needs an existing
    // file to compare paths.
    store::open_connection(db);
    FakeWorld world;
    // A bare program name is used as it is, so cmd.program can be handed to the parser unchanged.
    world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";  // a bare name: started as it is
    const Services services = world.services();

    struct Case {
        const char* what;
        std::function<void()> run;
        Check check;
    } cases[] = {
        {"ingest", [&] { run_ingest_yesterday(services, db); }, is<cli::IngestYesterdayOnly>()},
        {"enrich", [&] { run_enrich_iocs(services, db); }, is<cli::EnrichIocs>()},
        {"stats", [&] { run_stats(services, db, 30, false); }, stats(30, false)},
        {"stats with junk", [&] { run_stats(services, db, 7, true); }, stats(7, true)},
        {"summary", [&] { run_summarize_one(services, db, 42); }, item<cli::SummarizeOne>(42)},
        {"summary of a negative id", [&] { run_summarize_one(services, db, -7); },
         item<cli::SummarizeOne>(-7)},
        {"techniques", [&] { run_techniques_job(services, db, 42); }, item<cli::UpdateTechniques>(42)},
        {"techniques of a negative id", [&] { run_techniques_job(services, db, -1); },
         item<cli::UpdateTechniques>(-1)},
        {"STIX export", [&] { run_stix_export(services, db); },
         [&](const cli::Commands& c) {
             ASSERT_TRUE(std::holds_alternative<cli::ExportStix>(c));
             EXPECT_EQ(std::get<cli::ExportStix>(c).out, stix_bundle_path(db));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the recorded commands means each case sees only the one child its own job
        // started.
        world.runner->commands.clear();
        // Each job is given one queued outcome, a clean exit 0, so it finishes as if the console
        // had succeeded.
        world.runner->outcomes.push_back({exited(0), {}});
        c.run();
        ASSERT_EQ(world.runner->commands.size(), 1u);
        const platform::ChildCommand& cmd = world.runner->commands[0];
        // The argument vector is rebuilt with the program first and then its arguments, the form
        // the console's parser receives.
        std::vector<std::string> argv{cmd.program};
        argv.insert(argv.end(), cmd.args.begin(), cmd.args.end());
        // A negative id such as -7 must come back as the same number, not be read as an option.
        cli::ParseOutcome parsed = cli::parse_command_line(argv, cli::ParseEnv{});
        ASSERT_TRUE(parsed.cli.has_value()) << parsed.err;
        // equivalent compares the actual files, so a path spelled differently but naming the same
        // database still passes.
        EXPECT_TRUE(std::filesystem::equivalent(parsed.cli->db, db)) << parsed.cli->db;
        c.check(parsed.cli->command);
    }
}

}  // namespace
}  // namespace orvik::ui
