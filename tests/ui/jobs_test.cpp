/*
 * Tests the whole-database jobs (ingest, enrich) and the stats job, each run through a real child
 * process. FakeConsole writes a shell script that records its arguments, physical working folder
 * and ORVIK_TI_DB, then runs a case-specific body. Each case checks ok, the result text and any
 * notice drawn from the child's warning lines, as well as the command line and that the child runs
 * in the database's folder. A failing child's Error: line becomes the failure text; without one,
 * the exit code is followed by whichever streams hold text.
 */
#include "ui/jobs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/console_interface.h"
#include "base/text.h"
#include "fakes.h"
#include "store/db.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::testing::read_file;
using orvik::testing::TempDir;
using testing::exited;
using testing::FakeWorld;
using testing::write_script;

// A fake console program: records its arguments, folder and ORVIK_TI_DB,
// then behaves as `body` says.
struct FakeConsole {
    TempDir dir;
    std::string db;
    std::string program;
    FakeWorld world;
    Services services;

    explicit FakeConsole(const std::string& body) {
        // The database sits in a data subfolder, so the expected working folder differs from the
        // script's own folder.
        fs::create_directory(dir / "data");
        db = (dir / "data" / "ti.db").string();
        // Opening and at once dropping a connection leaves a database file at db, which the later
        // fs::canonical calls need to exist.
        store::open_connection(db);
        // ${ORVIK_TI_DB-unset} writes unset when the variable is absent, which tells a missing
        // variable apart from an empty one.
        program = write_script(dir / "orvik-ti", "printf '%s\\n' \"$@\" > '" + (dir / "args").string() +
                                                     "'\n"
                                                     "pwd -P > '" +
                                                     (dir / "cwd").string() +
                                                     "'\n"
                                                     "printf '%s' \"${ORVIK_TI_DB-unset}\" > '" +
                                                     (dir / "env").string() + "'\n" + body)
                      .string();
        world.env->vars["ORVIK_TI_CLI"] = program;
        services = world.services();
        // Replacing the scripted runner with the system one makes each job start the script as a
        // real process.
        services.runner = system_services().runner;  // real children
    }
    std::string args() const { return read_file(dir / "args"); }
    std::string cwd() const { return read_file(dir / "cwd"); }
    std::string env_db() const { return read_file(dir / "env"); }
};

TEST(WholeDatabaseJobs, OutcomesThroughAFakeConsole) {
    // The no-keys notice points the user to the data folder, written here as {data}.
    const std::string keys_notice =
        "No VT or URLHaus API keys configured; skipping IOC enrichment. Set VT_API_KEY or URLHAUS_AUTH_KEY in "
        "the environment, or in a .env file in {data} or a folder above it, then enrich again.";
    const std::string partly_read = "[!] 1 of 2 feed(s) could not be read: https://down.test/feed: HTTP 503";
    const std::string unread = "2 of 2 feed(s) could not be read: https://down.test/feed: HTTP 503";
    const std::string unfetched =
        console::kWarningPrefix + console::unfetched_pages_text(2, 9, "https://blog.test/a: HTTP 404");
    const std::string enrich_count = console::enrich_summary_line(3, 2, 1);
    // VirusTotal refused the key, URLhaus answered: the IOCs were enriched.
    const std::string refused_count =
        "[enrich] 3 looked up: 3 enriched, 0 failed; VirusTotal: 3 of 3 lookups failed: 401 Unauthorized";
    struct Case {
        const char* what;
        bool ingest;  // else enrich
        std::string body;
        bool ok;
        std::string text;
        std::optional<std::string> notice;
    } cases[] = {
        {"ingest success", true, "echo done\n", true, " \u2714 Ingest completed", std::nullopt},
        {"ingest that missed some feeds", true,
         "echo '[!] feed https://down.test/feed: HTTP 503' >&2; echo '" + partly_read + "' >&2\n", true,
         " \u2714 Ingest completed", partly_read},
        {"ingest that read no feed", true,
         "echo '[ingest] 0 new'; echo '[!] feed https://down.test/feed: HTTP 503' >&2; echo 'Error: " +
             unread + "' >&2; exit 1\n",
         false, "Ingest failed: " + unread, std::nullopt},
        {"ingest that could not fetch some article pages", true,
         "echo '" + unfetched + "' >&2; echo '" + partly_read + "' >&2\n", true, " \u2714 Ingest completed",
         unfetched + "\n" + partly_read},
        {"ingest that stored nothing keeps its warnings", true,
         "echo '" + unfetched + "' >&2; echo 'Error: 3 item(s) could not be stored' >&2; exit 1\n", false,
         "Ingest failed: 3 item(s) could not be stored", unfetched},
        {"ingest failure", true, "echo out; echo bad >&2; exit 2\n", false,
         "Ingest failed: exit code 2\nstdout: out\nstderr: bad", std::nullopt},
        {"only the streams that hold text", true, "echo bad >&2; printf ' \\n'; exit 2\n", false,
         "Ingest failed: exit code 2\nstderr: bad", std::nullopt},
        {"no stream holds text", true, "exit 3\n", false, "Ingest failed: exit code 3", std::nullopt},
        {"enrich success", false, "echo '[+] enriched 3'\n", true, "Enrichment completed", std::nullopt},
        {"enrich shows its closing count", false,
         "echo '" + console::enrich_pace_line(3, 16) + "' >&2; echo '" + enrich_count + "' >&2\n", true,
         "Enrichment completed", enrich_count},
        // A provider whose every request failed fails the run, its count the notice.
        {"enrich with a refused key", false,
         "echo '" + refused_count +
             "' >&2; echo 'Error: 3 of 3 VirusTotal lookup(s) failed: 401 Unauthorized' >&2; "
             "exit 1\n",
         false, "Enrichment failed: 3 of 3 VirusTotal lookup(s) failed: 401 Unauthorized", refused_count},
        {"enrich without keys", false,
         "echo 'No VT or URLHaus API keys configured; skipping IOC enrichment.'\n", true, "", keys_notice},
        {"enrich failure", false, "printf 'x\\377'; exit 1\n", false,
         "Enrichment failed: exit code 1\nstdout: x\xEF\xBF\xBD", std::nullopt},
    };
    // c is taken by non-const reference so {data} can be filled in for each case, since every
    // FakeConsole has its own temporary folder.
    for (auto& c : cases) {
        FakeConsole fc(c.body);
        if (c.notice) *c.notice = text::replace_all(*c.notice, "{data}", (fc.dir / "data").string());
        JobResult r =
            c.ingest ? run_ingest_yesterday(fc.services, fc.db) : run_enrich_iocs(fc.services, fc.db);
        // Among the cases, [!] lines on standard error become the notice, an Error: line replaces
        // the exit-code text, and warnings stay as a notice even when the run fails. A stray 0xFF
        // byte in the output becomes the U+FFFD replacement character.
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        EXPECT_EQ(r.notice, c.notice) << c.what;
        std::string sub = c.ingest ? "ingest-yesterday-only" : "enrich-iocs";
        EXPECT_EQ(fc.args(), "--db\n" + fs::canonical(fc.db).string() + "\n" + sub + "\n") << c.what;
        // The child runs in the data folder even though the script lives one level above it.
        EXPECT_EQ(fc.cwd(), fs::canonical(fc.dir / "data").string() + "\n") << c.what;
        // Ingest and enrich leave ORVIK_TI_DB unset in the child in every case here, unlike stats.
        EXPECT_EQ(fc.env_db(), "unset") << c.what;
    }
}

TEST(WholeDatabaseJobs, ResolutionAndStartErrors) {
    FakeConsole fc("exit 0\n");
    // Executable not found.
    fc.world.env->vars["ORVIK_TI_CLI"] = (fc.dir / "missing" / "orvik-ti").string();
    // The folder in the CLI path does not exist, so resolution fails before any start.
    JobResult r = run_ingest_yesterday(fc.services, fc.db);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, "Ingest failed: ORVIK_TI_CLI missing: " + (fc.dir / "missing" / "orvik-ti").string());
    // The window's database was removed.
    fc.world.env->vars["ORVIK_TI_CLI"] = fc.program;
    // The missing database is caught before the script runs.
    r = run_enrich_iocs(fc.services, (fc.dir / "gone.db").string());
    EXPECT_EQ(r.text, "Enrichment failed: DB not found at " + (fc.dir / "gone.db").string());
    // A bare name that cannot be started.
    fc.world.env->vars["ORVIK_TI_CLI"] = "orvik-ti-not-installed-anywhere";
    // The bare name is left for the real runner to find; the start fails, and the text ends with
    // the data folder as cwd.
    r = run_ingest_yesterday(fc.services, fc.db);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Ingest failed: could not start orvik-ti-not-installed-anywhere: ", 0), 0u)
        << r.text;
    EXPECT_NE(r.text.find(" (cwd: " + fs::canonical(fc.dir / "data").string() + ")"), std::string::npos)
        << r.text;
}

TEST(StatsJob, ArgumentsEnvironmentAndTexts) {
    struct Case {
        const char* what;
        std::uint32_t days;
        bool junk;
        std::string body;
        bool ok;
        std::string text;
        std::string args_tail;
    } cases[] = {
        {"defaults", 14, false, "echo '[+] TI Stats (last 14 days, by ingestion time)'\n", true,
         "[+] TI Stats (last 14 days, by ingestion time)\n", "stats\n--days\n14\n"},
        {"30 days with junk", 30, true, "echo stats\n", true, "stats\n",
         "stats\n--days\n30\n--include-junk\n"},
        {"failure shows stderr first", 7, false, "echo partial; echo broken >&2; exit 2\n", false,
         "Stats failed: exit code 2\nstdout: partial\nstderr: broken", "stats\n--days\n7\n"},
        {"failure without standard error", 7, false, "echo partial; exit 2\n", false,
         "Stats failed: exit code 2\nstdout: partial", "stats\n--days\n7\n"},
    };
    for (const auto& c : cases) {
        FakeConsole fc(c.body);
        // Days is passed as given, and --include-junk appears only when junk is set; success
        // returns standard output unchanged, trailing newline included.
        JobResult r = run_stats(fc.services, fc.db, c.days, c.junk);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.text, c.text) << c.what;
        std::string db = fs::canonical(fc.db).string();
        EXPECT_EQ(fc.args(), "--db\n" + db + "\n" + c.args_tail) << c.what;
        // Stats passes the canonical database path in ORVIK_TI_DB.
        EXPECT_EQ(fc.env_db(), db) << c.what;
        EXPECT_EQ(fc.cwd(), fs::canonical(fc.dir / "data").string() + "\n") << c.what;
        // Each run writes one diagnostic line naming the resolved program, the working folder and
        // the database.
        ASSERT_EQ(fc.world.error_lines->size(), 1u);
        EXPECT_EQ(fc.world.error_lines->at(0), "[stats] exe=" + fs::canonical(fc.program).string() + " cwd=" +
                                                   fs::path(db).parent_path().string() + " db=" + db);
    }
}

TEST(StatsJob, ErrorTexts) {
    FakeConsole fc("exit 0\n");
    // The window's database, named by ORVIK_TI_DB, was removed.
    fc.world.env->vars["ORVIK_TI_DB"] = (fc.dir / "none.db").string();
    // The database argument and ORVIK_TI_DB both name a missing file, and the message names the
    // variable.
    JobResult r = run_stats(fc.services, (fc.dir / "none.db").string(), 14, false);
    EXPECT_EQ(r.text, "Stats failed: DB not found at ORVIK_TI_DB=" + (fc.dir / "none.db").string());
    // The variable is erased first so the next failure comes from starting the program rather than
    // from the database check.
    fc.world.env->vars.erase("ORVIK_TI_DB");
    fc.world.env->vars["ORVIK_TI_CLI"] = "no-such-console-program";
    r = run_stats(fc.services, fc.db, 14, false);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text.rfind("Stats failed: could not start no-such-console-program: ", 0), 0u) << r.text;
}

}  // namespace
}  // namespace orvik::ui
