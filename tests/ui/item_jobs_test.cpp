/*
 * Tests the per-item jobs, summary and technique mapping, against a throwaway database that holds
 * item 42 and a FakeWorld whose runner answers from a script. The checks cover the command each
 * job builds (the canonical database path after --db, the subcommand, the item id) and the folder
 * it runs in. They also cover the result text, read back from the database or, for techniques,
 * from the child's output. Further checks cover the error texts for children that cannot start,
 * failed exits and missing files. One test starts a real shell script, and one drives the
 * App-level start, poll and regenerate calls through ManualThreads.
 */
#include "ui/item_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/text.h"
#include "fakes.h"
#include "store/db.h"
#include "ui/controller.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using testing::exited;
using testing::FakeWorld;
using testing::ScriptedRunner;
using testing::write_script;

// A database with the schema and item 42 holding `summary`.
struct ItemDb {
    // Declared first so the folder exists before db is built from it and is removed only after the
    // other members.
    TempDir dir;
    std::string db;
    explicit ItemDb(std::optional<std::string> summary = std::nullopt) {
        db = (dir / "ti.db").string();
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
        // The summary is bound as ?1; the NULL-summary case passes nullopt here.
        conn.execute(
            "INSERT INTO items(id, source, source_url, item_url, title, summary) VALUES (42, 's', 'https://s.test/', "
            "'https://s.test/42', 't', ?1)",
            {store::sql_text(summary)});
    }
    // The jobs pass the resolved path to the child, so expectations compare against fs::canonical,
    // which needs the file to exist.
    std::string canonical() const { return fs::canonical(db).string(); }
    store::Connection open() const { return store::open_connection(db); }
};

TEST(SummaryJob, OutcomesOfTheChildAndTheStoredSummary) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;
        std::int64_t id;
        ScriptedRunner::Outcome outcome;
        bool ok;
        std::string text;
    } cases[] = {
        {"stored summary kept with its leading blanks",
         "  First sentence. Second.",
         42,
         {exited(0), ""},
         true,
         "  First sentence. Second."},
        {"NULL summary", std::nullopt, 42, {exited(0), ""}, true, "Summary not available."},
        {"blank summary", " \t\n", 42, {exited(0), ""}, true, "Summary not available."},
        {"no such item", "x", -7, {exited(0), ""}, true, "Summary not available."},
        {"child failed: the reason is shown",
         "old",
         42,
         {exited(1, "partial", "boom"), ""},
         false,
         "Summary failed: exit code 1\nstdout: partial\nstderr: boom"},
        {"child cannot start",
         "x",
         42,
         {std::nullopt, "No such file or directory"},
         false,
         "Summary failed: could not start orvik-ti: No such file or directory (cwd: {dir})"},
    };
    // A fresh database and world for each case keep the outcome queue and the recorded commands
    // from leaking between cases.
    for (const auto& c : cases) {
        ItemDb item(c.stored);
        FakeWorld world;
        // A bare program name is enough here because the scripted runner never starts it.
        world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
        world.runner->outcomes.push_back(c.outcome);
        JobResult r = run_summarize_one(world.services(), item.db, c.id);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        // The start-failure text names the child's working folder; {dir} becomes the folder of the
        // canonical database, e.g. /tmp/x/ti.db gives /tmp/x.
        EXPECT_EQ(r.text,
                  text::replace_all(c.text, "{dir}", fs::path(item.canonical()).parent_path().string()))
            << c.what;
        // Every case, failures included, starts the child exactly once.
        ASSERT_EQ(world.runner->commands.size(), 1u) << c.what;
        const auto& cmd = world.runner->commands[0];
        std::string db = item.canonical();
        EXPECT_EQ(cmd.args, (std::vector<std::string>{"--db", db, "summarize-one", std::to_string(c.id)}))
            << c.what;
        EXPECT_EQ(cmd.cwd, fs::path(db).parent_path().string()) << c.what;
        // The summary job hands the canonical path to the child through ORVIK_TI_DB as the only
        // added variable.
        EXPECT_EQ(cmd.add_env, (std::vector<std::pair<std::string, std::string>>{{"ORVIK_TI_DB", db}}))
            << c.what;
    }
}

TEST(SummaryJob, ResolutionAndReadErrors) {
    ItemDb item("s");
    FakeWorld world;
    world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
    // The window's database, named by ORVIK_TI_DB, was removed.
    world.env->vars["ORVIK_TI_DB"] = (item.dir / "none.db").string();
    // With ORVIK_TI_DB naming a missing file, the job fails before any child runs, and the message
    // names that variable.
    JobResult r = run_summarize_one(world.services(), (item.dir / "none.db").string(), 42);
    EXPECT_EQ(r.text, "Summary failed: DB not found at ORVIK_TI_DB=" + (item.dir / "none.db").string());
    EXPECT_TRUE(world.runner->commands.empty());

    // The child succeeded but the items table is gone.
    world.env->vars.erase("ORVIK_TI_DB");
    // Dropping items and the other item tables lets the child succeed while the read that follows
    // it fails.
    item.open().exec(
        "DROP TABLE item_techniques; DROP TABLE item_cves; DROP TABLE item_malware; DROP TABLE iocs; "
        "DROP TABLE artifacts; DROP TABLE item_tags; DROP TABLE items;");
    world.runner->outcomes.push_back({exited(0), ""});
    r = run_summarize_one(world.services(), item.db, 42);
    EXPECT_FALSE(r.ok);
    // rfind at position 0 checks only the prefix, since the database's own error text follows it.
    EXPECT_EQ(r.text.rfind("Summarized, but failed to read summary from DB: query summary: ", 0), 0u)
        << r.text;
}

TEST(SummaryJob, RealChildRunsInTheDatabaseFolder) {
    ItemDb item("Stored summary.");
    fs::path args = item.dir / "args", env = item.dir / "env";
    std::string program =
        write_script(item.dir / "orvik-ti", "printf '%s\\n' \"$@\" > '" + args.string() + "'\npwd -P > '" +
                                                (item.dir / "cwd").string() +
                                                "'\nprintf '%s' \"$ORVIK_TI_DB\" > '" + env.string() + "'\n")
            .string();
    FakeWorld world;
    world.env->vars["ORVIK_TI_CLI"] = program;
    Services services = world.services();
    // The system runner starts the script for real, so the arguments, folder and environment are
    // observed from the child's side.
    services.runner = system_services().runner;
    JobResult r = run_summarize_one(services, item.db, -3);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "Summary not available.");  // item -3 does not exist
    EXPECT_EQ(read_file(args), "--db\n" + item.canonical() + "\nsummarize-one\n-3\n");
    // pwd -P prints the path with links resolved, hence the canonical comparison with its trailing
    // newline.
    EXPECT_EQ(read_file(item.dir / "cwd"), fs::canonical(item.dir.path()).string() + "\n");
    EXPECT_EQ(read_file(env), item.canonical());
}

TEST(SummaryJob, StartsAreRefusedWhileOneRunsAndTheWindowFollowsTheNewItem) {
    ItemDb item("Summary of 42.");
    FakeWorld world;
    world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
    world.runner->outcomes.push_back({exited(0), ""});
    App app = testing::app_on(world, item.db);

    // No item has been chosen yet, so nothing starts.
    start_summary_job(app);  // no item yet: nothing
    EXPECT_FALSE(app.summary_job.running);
    request_summary(app, 42);
    EXPECT_TRUE(app.summary_job.running && app.show_summary);
    ASSERT_EQ(world.threads->pending.size(), 1u);
    // A second "View Summary" while the first runs: the window shows the new
    // id with an empty text; no second job starts.
    request_summary(app, 7);
    EXPECT_EQ(app.summary_item_id, 7);
    // Only the shown id changed; no second body was queued, and the pending job still belongs to
    // item 42.
    EXPECT_EQ(world.threads->pending.size(), 1u);
    world.threads->run_all();
    // poll_summary returns true once it has taken the finished result; the text is item 42's,
    // matching the last argument of the first command.
    EXPECT_TRUE(poll_summary(app));
    EXPECT_FALSE(app.summary_job.running);
    EXPECT_EQ(app.summary_text, "Summary of 42.");
    EXPECT_EQ(world.runner->commands.at(0).args.back(), "42");

    // "Regenerate" clears the shown text and error, then runs for item 7.
    app.summary_error = "old";
    world.runner->outcomes.push_back({exited(0), ""});
    regenerate_summary(app);
    EXPECT_TRUE(app.summary_text.empty());
    EXPECT_FALSE(app.summary_error);
    world.threads->run_all();
    EXPECT_TRUE(poll_summary(app));
    // Item 7 has no row, so the job returns the not-available text.
    EXPECT_EQ(app.summary_text, "Summary not available.");
    EXPECT_EQ(world.runner->commands.at(1).args.back(), "7");

    // With the launcher refusing, the failure still arrives through poll_summary, and the running
    // flag is cleared.
    world.threads->refuse = true;
    regenerate_summary(app);
    EXPECT_TRUE(poll_summary(app));
    EXPECT_FALSE(app.summary_job.running);
    EXPECT_EQ(app.summary_error.value_or("").rfind("Summary failed: could not start a job thread: ", 0), 0u);
}

TEST(TechniquesJob, LinesFromTheDatabaseThenTheOutputThenNothing) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> rows;
        std::string stdout_text;
        std::vector<std::string> lines;
    } cases[] = {
        {"database rows, ascending id, empty name alone",
         {{"T1566", ""}, {"T1059", "Command and Scripting Interpreter"}, {"T1003", "   "}},
         "T9999 ignored when rows exist\n",
         {"T1003", "T1059 Command and Scripting Interpreter", "T1566"}},
        {"output fallback: id and trimmed rest",
         {},
         "[+] mapped\r\n   T1566.001    Spearphishing  Attachment  \r\n\nmapped T1059\nnothing here\n",
         {"T1566.001 Spearphishing  Attachment", "T1059"}},
        {"five digits fail the word boundary", {}, "T15661 Something\n", {"No techniques found"}},
        {"nothing anywhere", {}, "", {"No techniques found"}},
    };
    // In the fallback case, lines without a T-number are dropped and an id may follow other words,
    // as in mapped T1059. The carriage return and outer spaces are trimmed while inner double
    // spaces stay, and T15661 is rejected because a fifth digit breaks the word boundary.
    for (const auto& c : cases) {
        ItemDb item;
        {
            store::Connection conn = item.open();
            // Rows for item 42 come from the case; item 43 gets T1000, which must not appear among
            // item 42's lines.
            for (const auto& [id, name] : c.rows)
                conn.execute(
                    "INSERT INTO item_techniques(item_id, technique_id, technique_name) VALUES (42, ?1, ?2)",
                    {id, name});
            conn.execute(
                "INSERT INTO items(id, source, source_url, item_url) VALUES (43, 's', 'u', 'https://s.test/43')");
            conn.execute("INSERT INTO item_techniques VALUES (43, 'T1000', 'Other item')");
        }
        FakeWorld world;
        world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
        world.runner->outcomes.push_back({exited(0, c.stdout_text), ""});
        JobResult r = run_techniques_job(world.services(), item.db, 42);
        ASSERT_TRUE(r.ok) << c.what << ": " << r.text;
        // The first case shows rows sorted by id (T1003, T1059, T1566), a blank or spaces-only
        // name leaving the id alone, and the output ignored once rows exist.
        EXPECT_EQ(technique_lines(r.text), c.lines) << c.what;
        EXPECT_EQ(world.runner->commands.at(0).args,
                  (std::vector<std::string>{"--db", item.canonical(), "update-techniques", "42"}))
            << c.what;
        // A readable technique table produces no diagnostic line.
        EXPECT_TRUE(world.error_lines->empty()) << c.what;
    }
    // The placeholder line counts as zero techniques, while two technique lines count as two.
    EXPECT_EQ(technique_count({"No techniques found"}), 0u);
    EXPECT_EQ(technique_count({"T1059", "T1566"}), 2u);
}

TEST(TechniquesJob, FailuresAndTheUnreadableDatabase) {
    ItemDb item;
    struct Case {
        const char* what;
        std::string cli;
        std::vector<ScriptedRunner::Outcome> outcomes;
        std::string error;
        std::size_t starts;
    } cases[] = {
        {"child failed",
         "orvik-ti",
         {{exited(3, "out", "err"), ""}},
         "Technique mapping failed: exit code 3\nstdout: out\nstderr: err",
         1},
        {"start failed",
         "orvik-ti",
         {{std::nullopt, "No such file or directory"}},
         "Technique mapping failed: could not start orvik-ti: No such file or directory (cwd: " +
             fs::path(item.canonical()).parent_path().string() + ")",
         1},
    };
    // All cases share one database; only the CLI setting and the scripted outcomes change, and
    // starts is how many commands the runner saw.
    for (const auto& c : cases) {
        FakeWorld world;
        world.env->vars["ORVIK_TI_CLI"] = c.cli;
        world.runner->outcomes.assign(c.outcomes.begin(), c.outcomes.end());
        JobResult r = run_techniques_job(world.services(), item.db, 42);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.text, c.error) << c.what;
        EXPECT_EQ(world.runner->commands.size(), c.starts) << c.what;
    }
    // Resolution errors carry their prefixes.
    FakeWorld world;
    // A path whose folder does not exist fails resolution with the ORVIK_TI_CLI prefix.
    world.env->vars["ORVIK_TI_CLI"] = (item.dir / "missing" / "orvik-ti").string();
    JobResult r = run_techniques_job(world.services(), item.db, 42);
    EXPECT_EQ(r.text, "Technique mapping failed: ORVIK_TI_CLI missing: " +
                          (item.dir / "missing" / "orvik-ti").string());
    world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
    // The missing database is reported as not found, without mentioning ORVIK_TI_DB, since this
    // world does not set it.
    r = run_techniques_job(world.services(), (item.dir / "gone.db").string(), 42);
    EXPECT_EQ(r.text, "Technique mapping failed: DB not found at " + (item.dir / "gone.db").string());

    // No technique table after a successful child: a diagnostic, then the
    // output fallback.
    item.open().exec("DROP TABLE item_techniques");
    // After the table is dropped, the child still exits 0; its output supplies the line, and the
    // prepare failure goes to error_line.
    world.runner->outcomes = {{exited(0, "  T1566  Phishing \n"), ""}};
    r = run_techniques_job(world.services(), item.db, 42);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(technique_lines(r.text), std::vector<std::string>{"T1566 Phishing"});
    ASSERT_EQ(world.error_lines->size(), 1u);
    EXPECT_EQ(world.error_lines->at(0).rfind("mitre: DB prepare failed: ", 0), 0u)
        << world.error_lines->at(0);
}

}  // namespace
}  // namespace orvik::ui
