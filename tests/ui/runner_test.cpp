/*
 * Tests the desktop program's path to the console program, from finding the console binary and its
 * database to the result each job reports. resolve_cli_path, resolve_db_path and console_command
 * build the child command. run_console_job runs it through the runner in Services and turns its
 * output into a JobResult. The job-runner tests use a JobSlot for each kind of job, filled by
 * start_job and emptied by take_result. Most cases use FakeWorld's scripted runner and queued
 * threads. A few swap in system_services() runners to launch real shell scripts as children.
 */
#include "ui/runner.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes.h"
#include "store/db.h"
#include "ui/exports.h"
#include "ui/item_jobs.h"
#include "ui/job_runner.h"
#include "ui/jobs.h"
#include "ui/startup.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using orvik::testing::write_file;
using testing::FakeEnvironment;

// Resolves symlinks and "..", so expected paths compare equal to the canonical paths the resolvers
// return; the path must exist.
std::string canon(const fs::path& p) { return fs::canonical(p).string(); }

// Each case sets or leaves out ORVIK_TI_CLI and the executable path, then checks either the
// resolved path or the exact error text.
TEST(ResolveCliPath, Cases) {
    TempDir dir;
    write_file(dir / "orvik-ti", "");
    write_file(dir / "tool.exe", "");
    fs::create_directory(dir / "bin");
    write_file(dir / "bin" / "orvik-ti", "");
    // The desktop executable is placed in bin, where a console program named orvik-ti exists
    // beside it, so the unset-variable case finds bin/orvik-ti.
    const std::string beside_exe = (dir / "bin" / "orvik-ti-ui").string();

    struct Case {
        const char* what;
        // nullopt leaves the variable unset, which is different from the empty-string case that is
        // kept as it is.
        std::optional<std::string> cli_var;
        std::optional<std::string> exe;
        bool ok;
        std::string expected;  // path or error text
    } cases[] = {
        {"bare name is kept unchecked", "orvik-ti", beside_exe, true, "orvik-ti"},
        {"empty value is kept", "", beside_exe, true, ""},
        {"existing file is canonicalised", (dir / "bin" / ".." / "tool.exe").string(), beside_exe, true,
         canon(dir / "tool.exe")},
        {"missing file with extension", "missing.exe", beside_exe, false,
         "ORVIK_TI_CLI missing: missing.exe"},
        {"missing path", (dir / "nope" / "orvik-ti").string(), beside_exe, false,
         "ORVIK_TI_CLI missing: " + (dir / "nope" / "orvik-ti").string()},
        {"unset: beside the desktop executable", std::nullopt, beside_exe, true,
         canon(dir / "bin" / "orvik-ti")},
        {"unset and nothing beside it", std::nullopt, "/nonexistent/orvik-ti-ui", false,
         "CLI not found next to app: /nonexistent/orvik-ti (or set ORVIK_TI_CLI to full path)"},
        {"unset and no executable path", std::nullopt, std::nullopt, false,
         "current_exe failed: no such file"},
    };
    // A fresh environment per case keeps variables from one case from leaking into the next.
    for (const auto& c : cases) {
        FakeEnvironment env;
        if (c.cli_var) env.vars["ORVIK_TI_CLI"] = *c.cli_var;
        env.exe = c.exe;
        Resolved r = resolve_cli_path(env);
        ASSERT_EQ(r.ok(), c.ok) << c.what;
        // Only one of path and error is meaningful, chosen by ok.
        EXPECT_EQ(c.ok ? *r.path : r.error, c.expected) << c.what;
    }
}

// The window's database path is given by the caller; the variable only changes how a missing file
// is reported.
TEST(ResolveDbPaths, TheWindowsDatabaseMustExist) {
    TempDir dir;
    const std::string app_db = (dir / "app.db").string();
    // Opening a connection creates the file, so the app.db cases find an existing database.
    store::open_connection(app_db);
    // A directory named like a database passes the existence check but cannot be opened, which
    // exercises the open-failure branch below.
    fs::create_directory(dir / "folder.db");
    const std::string missing = (dir / "missing.db").string();

    struct Case {
        const char* what;
        bool db_var;  // ORVIK_TI_DB chose the window's database
        std::string app;
        bool ok;
        std::string expected;  // path or error
    } cases[] = {
        {"from the variable", true, app_db, true, canon(app_db)},
        {"without the variable", false, app_db, true, canon(app_db)},
        {"variable's file removed", true, missing, false, "DB not found at ORVIK_TI_DB=" + missing},
        {"file removed", false, missing, false, "DB not found at " + missing},
    };
    for (const auto& c : cases) {
        FakeEnvironment env;
        // The variable only names the database: start-up made its value the window's path.
        if (c.db_var) env.vars["ORVIK_TI_DB"] = "elsewhere/ignored.db";
        Resolved r = resolve_db_path(env, c.app);
        ASSERT_EQ(r.ok(), c.ok) << c.what;
        EXPECT_EQ(c.ok ? *r.path : r.error, c.expected) << c.what;
    }
    // A folder exists but is no database.
    Resolved r = resolve_db_path(FakeEnvironment{}, (dir / "folder.db").string());
    ASSERT_FALSE(r.ok());
    // rfind(..., 0) == 0 is a prefix test: the text after the colon comes from the database
    // library and is not fixed here.
    EXPECT_EQ(r.error.rfind("Failed to open DB '" + (dir / "folder.db").string() + "': ", 0), 0u) << r.error;
}

// Cases check that --db comes before the subcommand, that its argument is named from the child's
// folder, and that the working folder is the database's directory, with "." when the path has no
// directory part.
TEST(ConsoleCommand, PutsTheDatabaseFirstAndRunsInItsFolder) {
    struct Case {
        std::string db, arg, cwd;
    } cases[] = {
        {"/data/ti/my.db", "/data/ti/my.db", "/data/ti"},
        {"/ti.db", "/ti.db", "/"},
        // Still relative only when the current folder was unreadable: named
        // from the child's folder.
        {"rel/ti.db", "ti.db", "rel"},
        {"./ti.db", "ti.db", "."},
        {"ti.db", "ti.db", "."},
    };
    for (const auto& c : cases) {
        // The single extra environment pair is passed through unchanged: its value stays the path
        // as given, not the shortened argument.
        platform::ChildCommand cmd =
            console_command("/opt/orvik-ti", c.db, {"stats", "--days", "30"}, {{"ORVIK_TI_DB", c.db}});
        EXPECT_EQ(cmd.program, "/opt/orvik-ti");
        EXPECT_EQ(cmd.args, (std::vector<std::string>{"--db", c.arg, "stats", "--days", "30"})) << c.db;
        EXPECT_EQ(cmd.cwd, c.cwd) << c.db;
        ASSERT_EQ(cmd.add_env.size(), 1u);
        EXPECT_EQ(cmd.add_env[0].second, c.db);
    }
}

// Started from another folder with a relative ORVIK_TI_DB, every child
// opens the window's database: the path after --db, read from the child's
// own working folder, is the window's file (and not sub/sub/ti.db).
TEST(ChildDatabase, ARelativeDatabasePathReachesEveryChildAsTheWindowsFile) {
    TempDir dir;
    fs::create_directories(dir / "sub" / "sub");
    store::open_connection((dir / "sub" / "sub" / "ti.db").string());  // the file a doubled path would open
    const fs::path log = dir / "children";
    // The fake console resolves its second argument (the --db value) from its own working folder
    // and appends "subcommand|--db|cwd|db" to the log, so each child shows what it really opened.
    std::string program =
        testing::write_script(dir / "orvik-ti",
                              "db=\"$(cd \"$(dirname \"$2\")\" && pwd -P)/$(basename \"$2\")\"\n"
                              "printf '%s|%s|%s|%s\\n' \"$3\" \"$1\" \"$(pwd -P)\" \"$db\" >> '" +
                                  log.string() + "'\n")
            .string();
    testing::FakeWorld world;
    world.env->cwd = dir.path().string();  // the desktop program's current folder
    world.env->vars["ORVIK_TI_DB"] = "sub/ti.db";
    world.env->vars["ORVIK_TI_CLI"] = program;
    Services services = world.services();
    // Only the runner is real; threads and environment stay fake, so each job runs synchronously
    // in the test thread.
    services.runner = system_services().runner;  // real children

    // A relative ORVIK_TI_DB is joined to the program's current folder: "sub/ti.db" from dir gives
    // dir/sub/ti.db.
    std::string db = choose_db_path(*world.env);
    EXPECT_EQ(db, (dir / "sub" / "ti.db").string());
    App app = open_app(services, db);
    ASSERT_TRUE(fs::exists(dir / "sub" / "ti.db"));

    EXPECT_EQ(run_ingest_yesterday(services, app.db_path).text, " \u2714 Ingest completed");
    EXPECT_EQ(run_enrich_iocs(services, app.db_path).text, "Enrichment completed");
    EXPECT_TRUE(run_stats(services, app.db_path, 14, false).ok);
    EXPECT_EQ(run_summarize_one(services, app.db_path, 1).text, summary_not_available());
    JobResult techniques = run_techniques_job(services, app.db_path, 1);
    EXPECT_TRUE(techniques.ok) << techniques.text;
    EXPECT_EQ(run_stix_export(services, app.db_path).text,
              "\u2714 STIX export completed to " + (dir / "sub" / "exports" / "iocs_stix.json").string());

    // pwd -P in the script reports resolved paths, so the expectations are canonicalised to match
    // on systems whose temp folder is a symlink.
    const std::string real_db = fs::canonical(dir / "sub" / "ti.db").string();
    const std::string folder = fs::canonical(dir / "sub").string();
    std::string expected;
    for (const char* sub : {"ingest-yesterday-only", "enrich-iocs", "stats", "summarize-one",
                            "update-techniques", "export-stix"})
        expected += std::string(sub) + "|--db|" + folder + "|" + real_db + "\n";
    EXPECT_EQ(read_file(log), expected);
}

// What every console job shares: its failures read "{name} failed: {cause}"
// and its notice lines come from standard error, success or not.
TEST(ConsoleJob, FailureTextsAndNoticesAreEveryKinds) {
    // One ConsoleJob named "Demo" is run against each failure mode; its success handler just
    // decodes standard output.
    TempDir dir;
    const std::string db = (dir / "ti.db").string();
    store::open_connection(db);
    const std::string folder = dir.path().string();
    using Outcome = testing::ScriptedRunner::Outcome;
    struct Case {
        const char* what;
        std::optional<std::string> cli;  // ORVIK_TI_CLI
        std::string app_db;
        std::optional<Outcome> outcome;
        bool ok;
        std::string text;
        std::optional<std::string> notice;
    } cases[] = {
        {"program not found", (dir / "none" / "orvik-ti").string(), db, std::nullopt, false,
         "Demo failed: ORVIK_TI_CLI missing: " + (dir / "none" / "orvik-ti").string(), std::nullopt},
        {"database removed", "orvik-ti", (dir / "gone.db").string(), std::nullopt, false,
         "Demo failed: DB not found at " + (dir / "gone.db").string(), std::nullopt},
        {"child cannot start", "orvik-ti", db, Outcome{std::nullopt, "No such file or directory"}, false,
         "Demo failed: could not start orvik-ti: No such file or directory (cwd: " + folder + ")",
         std::nullopt},
        {"the console's error report, causes included", "orvik-ti", db,
         Outcome{testing::exited(1, "[+] progress\n",
                                 "[!] warn: one\nError: open 'x.db'\n\nCaused by:\n    disk I/O error\n"),
                 ""},
         false, "Demo failed: open 'x.db'\n\nCaused by:\n    disk I/O error", "[!] warn: one"},
        {"the last error line counts", "orvik-ti", db,
         Outcome{testing::exited(1, "", "Error: first\nError: second\n"), ""}, false, "Demo failed: second",
         std::nullopt},
        {"no error line: the exit status and the streams", "orvik-ti", db,
         Outcome{testing::exited(2, "o\r\n\n", "e\n"), ""}, false,
         "Demo failed: exit code 2\nstdout: o\nstderr: e", std::nullopt},
        {"nothing printed", "orvik-ti", db, Outcome{testing::exited(3), ""}, false,
         "Demo failed: exit code 3", std::nullopt},
        {"success with notice lines", "orvik-ti", db,
         Outcome{testing::exited(0, "done\n", "[!] warn: a\nnoise\n[!] warn: b\n"), ""}, true, "done\n",
         "[!] warn: a\n[!] warn: b"},
    };
    // A fresh FakeWorld per case starts with no queued outcomes and no recorded commands.
    for (const auto& c : cases) {
        testing::FakeWorld world;
        if (c.cli) world.env->vars["ORVIK_TI_CLI"] = *c.cli;
        // Cases without an outcome fail before any child is launched, which the command count
        // below confirms.
        if (c.outcome) world.runner->outcomes.push_back(*c.outcome);
        ConsoleJob job{"Demo", {"stats"}, [](const ConsoleRun& run) {
                           return JobResult::success(decode_output(run.output.out));
                       }};
        // Only lines starting "[!] warn" count as notices, so "noise" in the success case is left
        // out and the two warnings are joined with one line feed.
        job.notice_line = [](std::string_view line) { return line.starts_with("[!] warn"); };
        JobResult r = run_console_job(world.services(), c.app_db, job);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(r.notice, c.notice) << c.what;
        // Resolution failures must stop before the runner is called; every other case launches
        // exactly one command.
        EXPECT_EQ(world.runner->commands.size(), c.outcome ? 1u : 0u) << c.what;
    }
}

// output_end(bytes, dropped, max) keeps at most max trailing bytes and, when any are cut, prefixes
// how many bytes in total are missing.
TEST(OutputEnd, KeepsTheEndFromALineStartAndSaysWhatIsCut) {
    // The three lines are 9, 9 and 11 bytes. With max 16 the kept part starts at byte 13, inside
    // "line two", so it moves on to the next line start at 18. With max 11 it starts exactly at
    // 18.
    const std::string lines = "line one\nline two\nline three\n";  // 29 bytes
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t dropped, max;
        std::string shown;
    } cases[] = {
        {"short enough: whole", lines, 0, 29, lines},
        {"cut: from the next line start", lines, 0, 16, "[first 18 bytes not shown]\nline three\n"},
        {"cut at a line start", lines, 0, 11, "[first 18 bytes not shown]\nline three\n"},
        {"bytes dropped while it ran: from the first whole line", "two\nline three\n", 14, 100,
         "[first 18 bytes not shown]\nline three\n"},
        // No line starts in the first half: from the next character (a
        // three-byte one here, cut after its first byte).
        {"one long line: from a character's start", "ab\u2714cdefghij", 0, 10,
         "[first 5 bytes not shown]\ncdefghij"},
        {"nothing after the last line feed", "xxxx\n", 3, 100, "[first 3 bytes not shown]\nxxxx\n"},
    };
    // With 14 bytes already dropped, skipping "two\n" (4 bytes) gives 18 as well. In the long-line
    // case the 13-byte text cut to 10 starts at byte 3, inside the three-byte character at 2..4,
    // so it moves to 5.
    for (const auto& c : cases) EXPECT_EQ(output_end(c.bytes, c.dropped, c.max), c.shown) << c.what;
}

// A child that writes megabytes: only the end of each stream is kept while
// it runs, and its message shows the end of each, what the console printed
// last; the stats text likewise.
TEST(ConsoleJob, ALoudChildsMessageIsBounded) {
    // The script prints one short line on stdout, then about 11 MB on stderr, and exits 3 so that
    // both streams appear in the failure text.
    TempDir dir;
    const std::string db = (dir / "ti.db").string();
    store::open_connection(db);
    testing::FakeWorld world;
    // Each seq line such as "noise 0000001\n" is 14 bytes, and the closing line "the last line\n"
    // is also 14.
    world.env->vars["ORVIK_TI_CLI"] =
        testing::write_script(
            dir / "orvik-ti",
            "echo out\nseq -f 'noise %07g' 1 800000 >&2\necho 'the last line' >&2\nexit 3\n")
            .string();
    Services services = world.services();
    services.runner = system_services().runner;
    ConsoleJob job{"Demo", {"stats"}, [](const ConsoleRun&) { return JobResult::success("done"); }};
    JobResult r = run_console_job(services, db, job);
    // The failure text starts with the exit code, then the short stdout whole, then a truncated
    // stderr that begins with the "[first N bytes not shown]" marker.
    const std::string head = "Demo failed: exit code 3\nstdout: out\nstderr: [first ";
    ASSERT_EQ(r.text.rfind(head, 0), 0u) << r.text.substr(0, 200);
    // The 40 bytes allow for the marker text and its digits on top of the shown stream bytes.
    EXPECT_LE(r.text.size(), head.size() + kShownStreamBytes + 40);
    EXPECT_TRUE(r.text.ends_with("noise 0800000\nthe last line")) << "the end, without its line feed";
    // What was cut and what is shown (with its trimmed line feed) make the whole stream.
    const std::size_t cut = std::stoul(r.text.substr(head.size()));
    // Counts from the line feed after the marker to the end. That one byte stands in for the
    // stream's trimmed final line feed, so shown plus cut equals the stream length.
    const std::size_t shown = r.text.size() - r.text.find('\n', head.size());
    // 800000 lines of 14 bytes plus the 14-byte last line: 11,200,014 bytes written to stderr.
    EXPECT_EQ(cut + shown, 800000u * 14 + 14);

    // The scripted runner returns 2 MB of stdout for run_stats; the success text must also be cut
    // to the shown-output limit with the same marker.
    world.runner->outcomes.push_back({testing::exited(0, std::string(2000000, 'y') + "\nend\n"), ""});
    JobResult stats = run_stats(world.services(), db, 14, false);
    ASSERT_TRUE(stats.ok);
    EXPECT_LE(stats.text.size(), kShownOutputBytes + 40);
    EXPECT_TRUE(stats.text.ends_with("\nend\n"));
    EXPECT_EQ(stats.text.rfind("[first ", 0), 0u);
}

// The job runner: one job per kind, its result taken once, a thread that
// died or could not start reported all the same.
TEST(JobRunner, OneJobPerKindAndEveryEndReported) {
    // The fake threads queue each job body in pending until run_all or drop_all, so the test
    // decides when a job ends.
    testing::FakeWorld world;
    Services services = world.services();
    JobSlot slot;
    int runs = 0;
    auto body = [&runs] {
        ++runs;
        return JobResult::success("done");
    };
    // take_result gets the text to report if the thread has vanished; it is not used while no job
    // was started or while one still runs.
    EXPECT_FALSE(take_result(slot, "gone")) << "no job yet";
    EXPECT_TRUE(start_job(services, slot, "Demo", body));
    EXPECT_FALSE(start_job(services, slot, "Demo", body)) << "a second click while it runs";
    EXPECT_EQ(world.threads->pending.size(), 1u);
    EXPECT_FALSE(take_result(slot, "gone")) << "still running";
    world.threads->run_all();
    std::optional<JobResult> r = take_result(slot, "gone");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "done");
    EXPECT_FALSE(slot.running);
    EXPECT_FALSE(take_result(slot, "gone")) << "reported once";
    EXPECT_EQ(runs, 1);

    EXPECT_TRUE(start_job(services, slot, "Demo", body));
    // Dropping the queued body destroys it without running it, so the slot never gets a result and
    // take_result reports the given disconnect text as a failure.
    world.threads->drop_all();  // the thread died without a result
    r = take_result(slot, "Demo worker disconnected");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->text, "Demo worker disconnected");

    // With refuse set, start_job still returns true, but the failure is stored at once and the
    // slot is left not running.
    world.threads->refuse = true;
    EXPECT_TRUE(start_job(services, slot, "Demo", body));
    r = take_result(slot, "gone");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->text.rfind("Demo failed: could not start a job thread: ", 0), 0u) << r->text;
    EXPECT_FALSE(slot.running);
}

// Closing the window while an export's child runs: the child is ended
// (not left running as an orphan) and the job's thread waited for.
TEST(JobRunner, EndingTheJobsStopsTheirChildrenAndWaitsForTheirThreads) {
    // Uses real threads and a real runner: the script writes its shell PID to a file and then
    // execs sleep, so that PID is the child that must be ended.
    TempDir dir;
    const std::string db = (dir / "ti.db").string();
    store::open_connection(db);
    testing::FakeWorld world;
    world.env->vars["ORVIK_TI_CLI"] =
        testing::write_script(dir / "orvik-ti",
                              "echo $$ > \"" + (dir / "pid").string() + "\"\nexec sleep 30\n")
            .string();
    // The child would sleep 30 s: ended by SIGTERM at once, its thread
    // ends in about the time the job took to start. A busy machine only
    // adds to a time: of up to three jobs, one that ends within ten times
    // its start is enough.
    bool quick = false;
    // Up to three attempts; the loop stops at the first one that ends quickly enough.
    for (int run = 0; run < 3 && !quick; ++run) {
        SCOPED_TRACE("job " + std::to_string(run + 1));
        fs::remove(dir / "pid");
        Services services = world.services();
        services.runner = system_services().runner;
        services.threads = system_services().threads;
        JobSlot slot;
        ASSERT_TRUE(start_job(services, slot, "STIX export",
                              [services, db] { return run_stix_export(services, db); }));
        const auto started = std::chrono::steady_clock::now();
        // The size must be above one byte so that a partly written PID file (digits not yet
        // flushed) is not read.
        auto has_pid = [&] {
            std::error_code ec;
            return fs::file_size(dir / "pid", ec) > 1 && !ec;
        };
        while (!has_pid() && std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto start_took = std::chrono::steady_clock::now() - started;
        const pid_t child = std::stoi(read_file(dir / "pid"));

        const auto ending = std::chrono::steady_clock::now();
        EXPECT_TRUE(end_jobs(services, std::chrono::seconds(10))) << "the job's thread ended";
        // The time to end is compared with the time to start, not with a fixed bound: 10 s of
        // sleep left running would far exceed it.
        quick = std::chrono::steady_clock::now() - ending < 10 * start_took;
        // kill with signal 0 only checks existence; -1 means the process is gone and has been
        // reaped, not left as a zombie.
        EXPECT_EQ(::kill(child, 0), -1) << "the child is gone (ended and reaped)";
        std::optional<JobResult> r = take_result(slot, "gone");
        ASSERT_TRUE(r);
        // The job reports the child's SIGTERM as its failure cause, in the same form as
        // exit_status_text.
        EXPECT_EQ(r->text, "STIX export failed: killed by signal 15 (SIGTERM)");
    }
    EXPECT_TRUE(quick) << "no job's thread ended within ten times the time the job took to start";
}

// Normal exits print their code in decimal unless it is negative as an int, which is printed as
// the unsigned value in hex; a signal shows its number and name.
TEST(ExitStatusText, Cases) {
    platform::ChildOutput killed;
    killed.signaled = true;
    killed.signal = 9;
    struct Case {
        platform::ChildOutput out;
        const char* text;
    } cases[] = {
        {testing::exited(1), "exit code 1"},
        {testing::exited(255), "exit code 255"},
        {testing::exited(static_cast<int>(0xC0000005u)), "exit code 0xc0000005"},
        {killed, "killed by signal 9 (SIGKILL)"},
    };
    // Each case checks the exact text.
    for (const auto& c : cases) EXPECT_EQ(exit_status_text(c.out), c.text);
}

// The start-up check: the console reads feeds.yaml and attack_map.yaml from
// the config folder beside it, else from the folder the jobs run in.
TEST(StartupFilesNotice, NamesTheJobsFolderAndWhatItLacks) {
    // Layout: the database in data, the console program in bin, and a config folder beside it. The
    // jobs run in data, the database's folder.
    TempDir dir;
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "bin" / "config");
    write_file(dir / "bin" / "orvik-ti", "");
    const std::string db = (dir / "data" / "ti.db").string();
    const std::string data = (dir / "data").string(), config = (dir / "bin" / "config").string();
    FakeEnvironment env;
    env.exe = (dir / "bin" / "orvik-ti-ui").string();
    // Every expected notice shares this opening; only the list of missing files and the config
    // clause change.
    const std::string lacks = "The console jobs run in " + data + " (the database's folder), which lacks ";

    // Neither file is in either place, so both are named, with the config folder as the other
    // place looked in.
    EXPECT_EQ(missing_startup_files_notice(env, db),
              lacks + "feeds.yaml and attack_map.yaml (nor are they in " + config +
                  "): every job will fail until they are there.");
    write_file(dir / "bin" / "config" / "feeds.yaml", "feeds: []\n");
    EXPECT_EQ(missing_startup_files_notice(env, db), lacks + "attack_map.yaml (nor is it in " + config +
                                                         "): every job will fail until it is there.");
    write_file(dir / "data" / "attack_map.yaml", "[]\n");
    // feeds.yaml is found only in config and attack_map.yaml only in data; each file is looked up
    // on its own.
    EXPECT_EQ(missing_startup_files_notice(env, db), std::nullopt) << "one in each place is enough";

    // A config-folder entry is the one read, even when the folder's own
    // file is fine: a folder by that name does not count.
    fs::create_directories(dir / "bin" / "config" / "attack_map.yaml");
    // A directory named attack_map.yaml in config hides the good file in data, and still does not
    // count as the file.
    EXPECT_EQ(missing_startup_files_notice(env, db), lacks + "attack_map.yaml (nor is it in " + config +
                                                         "): every job will fail until it is there.");

    // A console program that cannot be found: only the jobs' folder counts.
    env.exe = (dir / "elsewhere" / "orvik-ti-ui").string();
    fs::remove(dir / "data" / "attack_map.yaml");
    // With no console found beside the executable, the notice has no config clause.
    EXPECT_EQ(missing_startup_files_notice(env, db),
              lacks + "feeds.yaml and attack_map.yaml: every job will fail until they are there.");
    // A bare ORVIK_TI_CLI is looked up on PATH.
    env.vars["ORVIK_TI_CLI"] = "orvik-ti";
    // The relative PATH entry is listed first; the absolute bin entry, with its file made
    // executable, is where orvik-ti is found, which brings its config folder back.
    env.vars["PATH"] = "relative:" + (dir / "bin").string();
    ::chmod((dir / "bin" / "orvik-ti").c_str(), 0755);
    EXPECT_EQ(missing_startup_files_notice(env, db), lacks + "attack_map.yaml (nor is it in " + config +
                                                         "): every job will fail until it is there.");
}

// 0xff is not valid UTF-8 and becomes the three-byte U+FFFD replacement character; the other bytes
// are unchanged.
TEST(DecodeOutput, ReplacesInvalidBytes) { EXPECT_EQ(decode_output("ok \xff\n"), "ok \xEF\xBF\xBD\n"); }

}  // namespace
}  // namespace orvik::ui
