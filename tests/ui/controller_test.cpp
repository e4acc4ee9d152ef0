/*
 * Tests the UI controller's background jobs against a fake world: an App opened on a fresh
 * temporary database, with fake threads, console runner, environment, clock and link opener. A
 * test either installs its own channel into a job's receiver slot and answers by hand, playing the
 * job thread, or lets the fake thread pool run the queued job bodies, whose console commands take
 * the scripted runner's queued outcomes. The poll functions, or frame_begin which polls at the
 * start of a frame, then move each result into the App. The checks cover status lines and notices,
 * busy and running flags, the reload of the item and IOC lists, and the status area that keeps one
 * line for each job that ran alongside another.
 */
#include "ui/controller.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "base/console_interface.h"
#include "fakes.h"
#include "store/db.h"
#include "ui/exports.h"
#include "ui/startup.h"

namespace orvik::ui {
namespace {

using orvik::testing::TempDir;
using testing::exited;
using testing::FakeWorld;

// An App on a fresh database with a fake world around it.
struct Fixture {
    // Members are destroyed in reverse order, so the App goes first, then the world whose services
    // it was opened with, and last the directory that holds its database.
    TempDir dir;
    FakeWorld world;
    App app;
    Fixture() {
        // The inserts below need the tables to exist as soon as open_app returns.
        app = open_app(world.services(), (dir / "ti.db").string());
        // On the empty table this row becomes item 1, titled "one"; the IOC below and the label
        // test rely on that id.
        app.conn->execute(
            "INSERT INTO items(source, source_url, item_url, title, published_at) VALUES "
            "('s', 'https://s.test/', 'https://s.test/1', 'one', '2025-01-01T00:00:00+00:00')");
        // One IOC for item 1, so any reload of the recent IOCs yields exactly one row.
        app.conn->execute(
            "INSERT INTO iocs(item_id, type, value, ingested_at) VALUES (1, 'ip', '10.0.0.1', "
            "'2025-01-02 03:04:05')");
    }
};

// Replies the job thread could send.
enum class Reply { Success, Failure, Dies };

// Makes a fresh channel and puts its receiver into the given job slot, replacing any receiver
// already there; the returned sender lets the test play the job thread.
template <typename T>
Sender<T> install(std::optional<Receiver<T>>& rx) {
    auto [tx, r] = make_channel<T>();
    rx = std::move(r);
    return std::move(tx);
}

// Success and Failure send one result and then close the channel; Dies only closes it, which the
// poll reads as a worker that vanished without an answer.
void reply(Sender<JobResult>& tx, Reply how, const std::string& text) {
    if (how == Reply::Success) tx.send(JobResult::success(text));
    if (how == Reply::Failure) tx.send(JobResult::failure(text));
    tx.drop();
}

// For five job kinds and three outcomes each: a poll before the reply changes nothing; the first
// poll after it returns true, clears running and the receiver, and stores the outcome; a second
// poll returns false.
TEST(Polls, EveryJobKindAndOutcome) {
    // What a poll leaves behind: the status line, the kind's error text, and its result text (""
    // where the kind has none).
    struct Expect {
        std::optional<std::string> status;
        std::optional<std::string> error;
        std::string text;
    };
    // Accessors into App for one job kind, so one loop drives every kind; rx and running return
    // references so the loop can install a channel and set the flag in place.
    struct Kind {
        const char* name;
        std::function<std::optional<Receiver<JobResult>>&(App&)> rx;
        std::function<bool&(App&)> running;
        std::function<bool(App&)> poll;
        std::function<Expect(App&)> observe;
        Expect success, failure, dies;
    };
    // For kinds whose success only fills a text field: the status stays unset in every outcome,
    // success puts "T" in the text, failure puts "E" in the error, and a dead worker puts the
    // given disconnect message there.
    auto text_kind = [](const char* name, auto rx, auto running, auto poll, auto text, auto error,
                        const char* disconnected) {
        return Kind{name,
                    rx,
                    running,
                    poll,
                    [text, error](App& a) {
                        return Expect{a.status, error(a), text(a)};
                    },
                    Expect{std::nullopt, std::nullopt, "T"},
                    Expect{std::nullopt, "E", ""},
                    Expect{std::nullopt, disconnected, ""}};
    };
    // Ingest reports through the status line: success shows the job's own text, while failure and
    // death put the same text in both the status and ingest_error.
    std::vector<Kind> kinds = {{"ingest", [](App & a) -> auto& {return a.ingest_job.rx;
}
, [](App& a) -> bool& { return a.ingest_job.running; }, poll_ingest,
    [](App& a) {
        return Expect{a.status, a.ingest_error, ""};
    },
    Expect{" \u2714 Ingest completed", std::nullopt, ""}, Expect{"E", "E", ""}, Expect {
    "Ingest worker disconnected", "Ingest worker disconnected", ""
}
}  // namespace
, {"enrich", [](App& a) -> auto& {return a.enrich_job.rx;
}  // namespace orvik::ui
, [](App& a) -> bool& { return a.enrich_job.running; }, poll_enrich,
    [](App& a) {
        // enrich_result holds either outcome; the observer splits it by its ok flag into the text
        // or the error, so a failed result shows up only as the error.
        return Expect{
            a.status,
            a.enrich_result && !a.enrich_result->ok ? std::optional(a.enrich_result->text) : std::nullopt,
            a.enrich_result && a.enrich_result->ok ? a.enrich_result->text : ""};
    },
    Expect{"Enrichment completed", std::nullopt, "Enrichment completed"}, Expect{"E", "E", ""}, Expect {
    "Enrich worker disconnected", "Enrich worker disconnected", ""
}
}
,
    text_kind(
        "stats", [](App& a) -> auto& { return a.stats_job.rx; },
        [](App& a) -> bool& { return a.stats_job.running; }, poll_stats, [](App& a) { return a.stats_text; },
        [](App& a) { return a.stats_error; }, "Stats worker disconnected"),
    text_kind(
        "weekly", [](App& a) -> auto& { return a.weekly_job.rx; },
        [](App& a) -> bool& { return a.weekly_job.running; }, poll_weekly,
        [](App& a) { return a.weekly_markdown; }, [](App& a) { return a.weekly_error; },
        "Weekly worker disconnected"),
    text_kind(
        "summary", [](App& a) -> auto& { return a.summary_job.rx; },
        [](App& a) -> bool& { return a.summary_job.running; }, poll_summary,
        [](App& a) { return a.summary_text; }, [](App& a) { return a.summary_error; },
        "Summary worker disconnected"),
}
;
for (const Kind& k : kinds) {
    for (Reply how : {Reply::Success, Reply::Failure, Reply::Dies}) {
        Fixture f;
        App& app = f.app;
        // The lists are emptied and both busy flags raised, so that a reload or a busy reset done
        // by the poll becomes visible below.
        app.item_rows.clear();
        app.recent_iocs.clear();
        app.ingest_busy = app.enrich_busy = true;
        // The channel is installed before running is set, as a job start would leave them.
        Sender<JobResult> tx = install(k.rx(app));
        k.running(app) = true;
        // The text sent is the one the expectation looks for: ingest and enrich successes carry
        // their own completion text, other successes "T", and every failure "E"; Dies sends
        // nothing.
        std::string sent = std::string(k.name) == "ingest" && how == Reply::Success
                               ? " \u2714 Ingest completed"
                           : std::string(k.name) == "enrich" && how == Reply::Success ? "Enrichment completed"
                           : how == Reply::Success                                    ? "T"
                                                                                      : "E";
        // Nothing yet: nothing changes.
        EXPECT_FALSE(k.poll(app)) << k.name;
        EXPECT_TRUE(k.running(app));
        // After reply the channel is closed in all three cases, so once the result has been taken
        // the next poll finds nothing.
        reply(tx, how, sent);
        EXPECT_TRUE(k.poll(app)) << k.name;
        EXPECT_FALSE(k.running(app)) << k.name;
        // The receiver is reset after the report, which is why the following poll returns false.
        EXPECT_FALSE(k.rx(app).has_value()) << k.name;
        EXPECT_FALSE(k.poll(app)) << k.name << ": reported once";
        // Picks the expectation that matches the outcome sent.
        const Expect& want = how == Reply::Success ? k.success : how == Reply::Failure ? k.failure : k.dies;
        Expect got = k.observe(app);
        EXPECT_EQ(got.status, want.status) << k.name << " " << int(how);
        EXPECT_EQ(got.error, want.error) << k.name << " " << int(how);
        EXPECT_EQ(got.text, want.text) << k.name << " " << int(how);
        std::string name = k.name;
        // A successful ingest reloads from the fixture's one item and one IOC, giving 1 and 1;
        // failure or death leaves the emptied lists at 0.
        if (name == "ingest") {
            EXPECT_FALSE(app.ingest_busy);
            // A success reloads both lists.
            EXPECT_EQ(app.item_rows.size(), how == Reply::Success ? 1u : 0u);
            EXPECT_EQ(app.recent_iocs.size(), how == Reply::Success ? 1u : 0u);
        }
        // A successful enrichment reloads only the IOC list.
        if (name == "enrich") {
            EXPECT_FALSE(app.enrich_busy);
            EXPECT_EQ(app.recent_iocs.size(), how == Reply::Success ? 1u : 0u);
        }
    }
}
}

// Techniques: success splits the text at newlines into the list and clears the error; failure or
// death empties the list and sets the error to the text sent or to "MITRE worker disconnected".
// Old values are seeded to show they are replaced.
TEST(Polls, Techniques) {
    for (Reply how : {Reply::Success, Reply::Failure, Reply::Dies}) {
        Fixture f;
        App& app = f.app;
        app.techniques = {"old"};
        app.techniques_error = "old error";
        Sender<JobResult> tx = install(app.techniques_job.rx);
        app.techniques_job.running = true;
        // Nothing sent yet, so the poll reports nothing.
        EXPECT_FALSE(poll_techniques(app));
        if (how == Reply::Success)
            tx.send(JobResult::success("T1059 Command and Scripting Interpreter\nT1566 Phishing"));
        if (how == Reply::Failure) tx.send(JobResult::failure("E"));
        tx.drop();
        EXPECT_TRUE(poll_techniques(app));
        EXPECT_FALSE(app.techniques_job.running);
        if (how == Reply::Success) {
            EXPECT_EQ(app.techniques, (std::vector<std::string>{"T1059 Command and Scripting Interpreter",
                                                                "T1566 Phishing"}));
            EXPECT_FALSE(app.techniques_error);
        } else {
            EXPECT_TRUE(app.techniques.empty());
            EXPECT_EQ(app.techniques_error, how == Reply::Failure ? "E" : "MITRE worker disconnected");
        }
    }
}

// start_enrich queues one body; running it makes the console exit 0, and the next frame's pre-poll
// in frame_begin takes the result yet still sets the status, reloads the IOCs and clears both
// flags; the explicit poll afterwards finds nothing.
TEST(EnrichOutcome, IsShownEvenWhenThePrePollTakesIt) {
    Fixture f;
    App& app = f.app;
    app.loaded = true;
    // Emptied so that the reload's single IOC shows as a count of 1.
    app.recent_iocs.clear();
    start_enrich(app);
    EXPECT_TRUE(app.enrich_job.running);
    EXPECT_TRUE(app.enrich_busy);
    ASSERT_EQ(f.world.threads->pending.size(), 1u);
    // The runner outcome and the console variable are set after the start and before run_all,
    // which is when the queued body runs.
    f.world.runner->outcomes.push_back({exited(0, "[+] done\n"), ""});
    f.world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
    f.world.threads->run_all();
    frame_begin(app);  // the pre-poll of the next frame
    EXPECT_EQ(app.status, "Enrichment completed");
    EXPECT_EQ(app.recent_iocs.size(), 1u);
    EXPECT_FALSE(app.enrich_busy);
    EXPECT_FALSE(app.enrich_job.running);
    EXPECT_FALSE(poll_enrich(app));
}

// The first word that follows itself ("exit exit"), or nothing.
std::optional<std::string> doubled_word(const std::string& text) {
    std::string previous, word;
    // Runs one step past the end and treats that step as a space, so the last word is also
    // compared.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : ' ';
        if (std::isalnum(static_cast<unsigned char>(c))) {
            word.push_back(c);
            continue;
        }
        // Further separators are skipped without touching previous, so "failed: failed" still
        // counts as doubled.
        if (word.empty()) continue;
        if (word == previous) return word;
        previous = std::move(word);
        word.clear();
    }
    return std::nullopt;
}

// Each case runs one job against a scripted outcome and checks the exact failure text: the exit
// code with stdout and stderr, a signal with its name, a start error with the working directory,
// or the console's "Error:" line reduced to its message; no word may appear twice in a row.
TEST(JobMessages, NameTheExitStatusAndTheJobOnce) {
    // Exit code 0 but killed by signal 9, so the message names the signal rather than the exit
    // code.
    platform::ChildOutput killed = exited(0, "o", "e");
    killed.signaled = true;
    killed.signal = 9;
    struct Case {
        const char* job;
        // A child output, or nullopt with a start error text; the nullopt case produces the "could
        // not start" message.
        testing::ScriptedRunner::Outcome outcome;
        std::string shown;  // the status line, or the stats window's error
    } cases[] = {
        {"ingest", {exited(1, "o", "e"), ""}, "Ingest failed: exit code 1\nstdout: o\nstderr: e"},
        {"ingest", {killed, ""}, "Ingest failed: killed by signal 9 (SIGKILL)\nstdout: o\nstderr: e"},
        {"ingest",
         {std::nullopt, "No such file or directory"},
         "Ingest failed: could not start orvik-ti: No such file or directory (cwd: {dir})"},
        {"enrich", {exited(1, "o", "e"), ""}, "Enrichment failed: exit code 1\nstdout: o\nstderr: e"},
        {"stats", {exited(2, "o", "e"), ""}, "Stats failed: exit code 2\nstdout: o\nstderr: e"},
        {"stix",
         {exited(1, "o", "Error: no such table: iocs\n"), ""},
         "STIX export failed: no such table: iocs"},
    };
    for (const auto& c : cases) {
        Fixture f;
        App& app = f.app;
        app.loaded = true;
        f.world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
        f.world.runner->outcomes.push_back(c.outcome);
        std::string job = c.job;
        if (job == "ingest") start_ingest(app);
        if (job == "enrich") start_enrich(app);
        if (job == "stats") show_stats(app);
        if (job == "stix") start_stix_export(app);
        f.world.threads->run_all();
        // frame_begin may already take the result; the explicit polls after it find nothing then,
        // since each result is reported once.
        frame_begin(app);
        poll_ingest(app);
        poll_stats(app);
        poll_exports(app);
        std::string shown = job == "stats" ? app.stats_error.value_or("") : app.status.value_or("");
        std::string expected = c.shown;
        // The start error names the directory the job ran in, resolved through symlinks, so
        // "{dir}" becomes the canonical temp path.
        if (auto at = expected.find("{dir}"); at != std::string::npos)
            expected.replace(at, 5, std::filesystem::canonical(f.dir.path()).string());
        EXPECT_EQ(shown, expected) << job;
        EXPECT_EQ(doubled_word(shown), std::nullopt) << shown;
    }
}

// A start while a job of the same kind is running and unreported queues nothing; stats instead
// clears its text and runs again afterwards with the values on screen.
TEST(JobStarts, RefuseASecondJobOfTheSameKind) {
    Fixture f;
    App& app = f.app;
    f.world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";

    start_ingest(app);
    EXPECT_TRUE(app.ingest_job.running && app.ingest_busy);
    // The second start finds ingest running: the pending count stays at 1.
    start_ingest(app);
    EXPECT_EQ(f.world.threads->pending.size(), 1u);

    start_enrich(app);
    // Busy is lowered by hand to show that a refused second start raises it again.
    app.enrich_busy = false;
    start_enrich(app);  // still running and unreported: nothing new, overlay back
    EXPECT_TRUE(app.enrich_busy);
    EXPECT_EQ(f.world.threads->pending.size(), 2u);

    app.stats_days = 30;
    app.include_junk = true;
    // show_stats opens the window and queues a job for 30 days with junk included.
    show_stats(app);
    EXPECT_TRUE(app.show_stats && app.stats_job.running);
    // Refresh with other days while it runs: clears, starts nothing yet.
    app.stats_text = "old";
    app.stats_days = 7;
    app.include_junk = false;
    // Pending stays at 3 (ingest, enrich, stats): the refresh only clears the text while the old
    // job runs.
    refresh_stats(app);
    EXPECT_EQ(app.stats_text, "");
    EXPECT_EQ(f.world.threads->pending.size(), 3u);

    // The stats thread took the values of its start; its result is of
    // those, so the job runs again with the values shown.
    f.world.runner->outcomes.assign(3, {exited(0, "30 days\n"), ""});
    f.world.threads->run_all();
    ASSERT_EQ(f.world.runner->commands.size(), 3u);
    // Skips the first two arguments of a command, which come before the stats subcommand.
    auto stats_args_of = [&](std::size_t i) {
        auto& args = f.world.runner->commands[i].args;
        return std::vector<std::string>(args.begin() + 2, args.end());
    };
    // The running job used the values of its start, 30 days with --include-junk, not the refreshed
    // 7 without.
    EXPECT_EQ(stats_args_of(2), (std::vector<std::string>{"stats", "--days", "30", "--include-junk"}));
    // The poll takes the 30-day result, drops it, and queues a new job with the current values, so
    // running stays true and one body is pending.
    EXPECT_TRUE(poll_stats(app));
    EXPECT_EQ(app.stats_text, "") << "not the 30 days' result";
    EXPECT_TRUE(app.stats_job.running);
    ASSERT_EQ(f.world.threads->pending.size(), 1u);
    f.world.runner->outcomes.push_back({exited(0, "7 days\n"), ""});
    f.world.threads->run_all();
    // include_junk is now false, so the flag is left out.
    EXPECT_EQ(stats_args_of(3), (std::vector<std::string>{"stats", "--days", "7"}));
    EXPECT_TRUE(poll_stats(app));
    EXPECT_EQ(app.stats_text, "7 days\n");
    EXPECT_FALSE(app.stats_job.running);
    EXPECT_FALSE(poll_stats(app));
}

// A second start replaces the first: the item id becomes 2 and both bodies run, but only one
// result is reported because the first receiver was replaced.
TEST(JobStarts, ATechniqueStartReplacesTheRunningOne) {
    Fixture f;
    App& app = f.app;
    start_techniques_job(app, 1);
    start_techniques_job(app, 2);
    EXPECT_EQ(app.techniques_item_id, 2);
    EXPECT_TRUE(app.show_techniques && app.techniques_job.running);
    ASSERT_EQ(f.world.threads->pending.size(), 2u);
    f.world.threads->run_all();
    EXPECT_TRUE(poll_techniques(app));
    EXPECT_FALSE(poll_techniques(app));  // the first job's result is gone with its channel
}

// No id gives ""; an id found in item_rows gives "Item N: title"; an unknown id gives just "Item
// N".
TEST(ItemLabel, NamesTheItemByItsTitle) {
    Fixture f;
    App& app = f.app;
    // Loads item_rows so that item 1's title can be found.
    refresh_items(app);
    EXPECT_EQ(item_label(app, std::nullopt), "");
    EXPECT_EQ(item_label(app, 1), "Item 1: one");
    EXPECT_EQ(item_label(app, 7), "Item 7");  // not in the table (any more)
}

// When the thread pool refuses a job, each start reports at once through its own channel: the poll
// returns true, the flags are cleared, and the error starts with "could not start a job thread".
TEST(JobStarts, AThreadThatCannotStartIsReported) {
    Fixture f;
    App& app = f.app;
    f.world.threads->refuse = true;
    start_ingest(app);
    EXPECT_TRUE(poll_ingest(app));
    EXPECT_FALSE(app.ingest_job.running || app.ingest_busy);
    ASSERT_TRUE(app.status);
    EXPECT_EQ(app.status->rfind("Ingest failed: could not start a job thread: ", 0), 0u);
    start_enrich(app);
    EXPECT_TRUE(poll_enrich(app));
    EXPECT_FALSE(app.enrich_job.running || app.enrich_busy);
    start_stats_job(app);
    EXPECT_TRUE(poll_stats(app));
    EXPECT_TRUE(app.stats_error);
    start_techniques_job(app, 1);
    EXPECT_TRUE(poll_techniques(app));
    EXPECT_TRUE(app.techniques_error);
    start_yara_export(app);
    EXPECT_TRUE(poll_exports(app));
    EXPECT_EQ(app.status->rfind("YARA export failed: could not start a job thread: ", 0), 0u);
}

TEST(RefreshItems, CountFailureThenLoadSuccessLeavesNoStatus) {
    Fixture f;
    App& app = f.app;
    refresh_items(app);
    EXPECT_EQ(app.total_items, 1u);
    EXPECT_EQ(app.item_rows.size(), 1u);
    // With the table renamed, the count and the load both fail: the total becomes 0, the old rows
    // stay, and the status carries the SQLite error.
    app.conn->exec("ALTER TABLE items RENAME TO items_old");
    refresh_items(app);
    EXPECT_EQ(app.total_items, 0u);
    EXPECT_EQ(app.item_rows.size(), 1u) << "old rows kept";
    ASSERT_TRUE(app.status);
    EXPECT_NE(app.status->find("no such table"), std::string::npos) << *app.status;
    // With the table restored, a good reload brings the count back and clears the error status.
    app.conn->exec("ALTER TABLE items_old RENAME TO items");
    refresh_items(app);
    EXPECT_EQ(app.total_items, 1u);
    EXPECT_FALSE(app.status) << "a good reload clears the status";
    refresh_recent_iocs(app);
    EXPECT_FALSE(app.ioc_status);
    // A failed IOC reload sets ioc_status and keeps the list it had.
    app.conn->exec("ALTER TABLE iocs RENAME TO iocs_old");
    refresh_recent_iocs(app);
    EXPECT_TRUE(app.ioc_status);
    EXPECT_EQ(app.recent_iocs.size(), 1u);
}

// The cases fit full alpha 220 up to 2600 ms and then a linear fade over 400 ms: 2800 gives
// 220*200/400=110, 2900 gives 55, 2999 truncates to 0, and at 3000 the toast and its text are
// gone.
TEST(Toast, FadesOutAndDisappearsAfterThreeSeconds) {
    Fixture f;
    App& app = f.app;
    using std::chrono::milliseconds;
    struct Case {
        int ms;
        std::optional<int> alpha;
    } cases[] = {{0, 220}, {2600, 220}, {2800, 110}, {2900, 55}, {2999, 0}, {3000, std::nullopt}};
    for (const auto& c : cases) {
        // The fake clock keeps advancing across cases, so each show_toast has to restart the timer
        // from the current time.
        show_toast(app, "Saved");
        *f.world.clock += milliseconds(c.ms);
        EXPECT_EQ(toast_alpha(app), c.alpha) << c.ms;
        EXPECT_EQ(app.toast_text.has_value(), c.alpha.has_value()) << c.ms;
    }
}

TEST(ItemActions, LimitLinksAndFilter) {
    Fixture f;
    App& app = f.app;
    app.item_rows.clear();
    set_items_limit(app, 100);
    EXPECT_EQ(app.items_limit, 100u);
    EXPECT_EQ(app.item_rows.size(), 1u) << "reloaded at once";

    struct UrlCase {
        std::string in;
        std::optional<std::string> out;
    } urls[] = {
        {"  https://a.test/x  ", "https://a.test/x"},
        {"http://a.test/a b", "http://a.test/a%20b"},
        {"docs/a b", "https://docs/a%20b"},
        {"HTTPS://A.test", "https://HTTPS://A.test"},
        {" \t ", std::nullopt},
    };
    for (const auto& c : urls) EXPECT_EQ(browser_url(c.in), c.out) << c.in;

    // An empty link never reaches the opener; it is logged as "empty URL (url=)".
    open_item_link(app, "");
    open_item_link(app, "docs/a b");
    EXPECT_EQ(f.world.opener->opened, std::vector<std::string>{"https://docs/a%20b"});
    // An opener failure is logged with its reason and the link as it was given.
    f.world.opener->fail = "no opener";
    open_item_link(app, "x.test");
    EXPECT_EQ(*f.world.error_lines, (std::vector<std::string>{"Open failed: empty URL (url=)",
                                                              "Open failed: no opener (url=x.test)"}));

    // The filter is a case-sensitive substring of the row's fields, and it is not trimmed: " ab"
    // and "SHA" both miss.
    IocRow row{"xaby", "sha256", ""};
    struct FilterCase {
        const char* filter;
        bool match;
    } filters[] = {{"", true}, {"ab", true}, {"Ab", false}, {"sha", true}, {" ab", false}, {"SHA", false}};
    for (const auto& c : filters) EXPECT_EQ(ioc_matches(row, c.filter), c.match) << c.filter;

    struct StatusCase {
        const char* text;
        bool success;
    } statuses[] = {
        {"\u2714 STIX export completed to /x", true},
        {" \u2714 Ingest completed", true},  // the ingest job's own text
        {"\t\u00a0\u2714 done", true},
        {"Ingest failed: exit code: 1 \u2714", false},
        {"Ingest completed", false},
        {"", false},
    };
    // Success means the first character after leading whitespace, no-break space included, is the
    // check mark; a mark later in the text or none at all does not count.
    for (const auto& c : statuses) EXPECT_EQ(status_is_success(c.text), c.success) << c.text;
}

// "Show" reloads the table but keeps the status line above it (so the
// table stays under the pointer), unless that line held a reload's error.
TEST(ItemActions, ShowKeepsTheStatusLine) {
    Fixture f;
    App& app = f.app;
    // A status line together with its notice, as an ingest with unreadable feeds leaves them.
    set_status(app, " \u2714 Ingest completed",
               "[!] 1 of 2 feed(s) could not be read: https://a.test/: HTTP 503");
    set_items_limit(app, 100);
    EXPECT_EQ(app.status, " \u2714 Ingest completed");
    EXPECT_EQ(app.status_notice, "[!] 1 of 2 feed(s) could not be read: https://a.test/: HTTP 503");

    // A failed reload replaces the status with its error and drops the notice.
    app.conn->exec("ALTER TABLE items RENAME TO items_old");
    set_items_limit(app, 250);
    ASSERT_TRUE(app.status);
    EXPECT_NE(app.status->find("no such table"), std::string::npos) << "a failed reload says so";
    EXPECT_FALSE(app.status_notice);
    app.conn->exec("ALTER TABLE items_old RENAME TO items");
    // A good reload clears only a status line that held a reload error.
    set_items_limit(app, 50);
    EXPECT_FALSE(app.status) << "the old reload's error is gone with the good reload";
    EXPECT_EQ(app.item_rows.size(), 1u);
}

// A job's notice goes with its status line and leaves with it.
TEST(Polls, NoticesFollowTheStatusLine) {
    Fixture f;
    App& app = f.app;
    // An ingest success that carries a notice sets both lines.
    Sender<JobResult> tx = install(app.ingest_job.rx);
    tx.send(JobResult::success(" \u2714 Ingest completed", "[!] 1 of 2 feed(s) could not be read: x"));
    tx.drop();
    ASSERT_TRUE(poll_ingest(app));
    EXPECT_EQ(app.status, " \u2714 Ingest completed");
    EXPECT_EQ(app.status_notice, "[!] 1 of 2 feed(s) could not be read: x");

    // Enrichment without keys: a notice alone, no status text.
    Sender<JobResult> etx = install(app.enrich_job.rx);
    etx.send(JobResult::success("", "No keys. Set VT_API_KEY or URLHAUS_AUTH_KEY"));
    etx.drop();
    frame_begin(app);
    EXPECT_FALSE(app.status);
    EXPECT_EQ(app.status_notice, "No keys. Set VT_API_KEY or URLHAUS_AUTH_KEY");

    // A failure without a notice clears the notice that came with the previous status.
    Sender<JobResult> ftx = install(app.ingest_job.rx);
    ftx.send(JobResult::failure("Ingest failed: 2 of 2 feed(s) could not be read: x"));
    ftx.drop();
    ASSERT_TRUE(poll_ingest(app));
    EXPECT_EQ(app.status, "Ingest failed: 2 of 2 feed(s) could not be read: x");
    EXPECT_FALSE(app.status_notice) << "the old notice left with the old status";
    // A failure that carries warnings keeps them as its notice.
    Sender<JobResult> wtx = install(app.ingest_job.rx);
    wtx.send(JobResult::failure("Ingest failed: 3 item(s) could not be stored",
                                "[!] 1 of 4 article page(s) could not be fetched: y"));
    wtx.drop();
    ASSERT_TRUE(poll_ingest(app));
    EXPECT_EQ(app.status_notice, "[!] 1 of 4 article page(s) could not be fetched: y")
        << "a failure keeps its warnings";
    refresh_items(app);
    EXPECT_FALSE(app.status || app.status_notice) << "\u21bb Refresh clears the line";
}

// The status area as lines: "job: text | notice", the earlier ones first.
std::vector<std::string> status_area(const App& app) {
    // A missing text shows as "-": job "X" with no text and notice "n" gives "X: - | n".
    std::vector<std::string> lines;
    auto line = [&](const std::string& job, const std::optional<std::string>& text,
                    const std::optional<std::string>& notice) {
        lines.push_back(job + ": " + text.value_or("-") + (notice ? " | " + *notice : ""));
    };
    for (const StatusLine& l : app.earlier_status) line(l.job, l.text, l.notice);
    // The current line is listed only when it has a text or a notice.
    if (app.status || app.status_notice) line(app.status_job, app.status, app.status_notice);
    return lines;
}

// Jobs that run together each keep their outcome's line: one line per kind
// that ended while the newest ran; an outcome that ended before a job's
// start makes way for it, and ↻ Refresh clears them all.
TEST(Polls, JobsThatRanTogetherKeepALineEach) {
    Fixture f;
    App& app = f.app;
    app.loaded = true;
    f.world.env->vars["ORVIK_TI_CLI"] = "orvik-ti";
    // The success text names the bundle path derived from the App's database path.
    const std::string stix_done = "\u2714 STIX export completed to " + stix_bundle_path(app.db_path);
    const std::string no_indicators = console::kNoIndicatorsLine;
    // Queues a console run that exits 0 and prints only the no-indicators line, which becomes the
    // STIX line's notice.
    auto stix_outcome = [&] { f.world.runner->outcomes.push_back({exited(0, no_indicators + "\n"), ""}); };
    // Runs the job started `i`-th of those waiting.
    auto finish = [&](std::size_t i) {
        // Moving the body out leaves an empty function in its slot, so the other slots keep their
        // indices.
        std::function<void()> body = std::move(f.world.threads->pending.at(i));
        body();
    };

    // Slot 0 holds the YARA export and slot 1 the STIX export; STIX is run first. The fixture has
    // no YARA artifacts, hence "(0 rules)" below.
    start_yara_export(app);
    start_stix_export(app);
    stix_outcome();
    finish(1);
    EXPECT_TRUE(poll_exports(app));
    EXPECT_EQ(status_area(app),
              std::vector<std::string>{"STIX export: " + stix_done + " | " + no_indicators});
    // YARA ends while STIX's line is current: the STIX line moves to the earlier lines and YARA's
    // becomes the current one.
    finish(0);
    EXPECT_TRUE(poll_exports(app));
    ASSERT_EQ(status_area(app).size(), 2u);
    EXPECT_EQ(status_area(app)[0], "STIX export: " + stix_done + " | " + no_indicators)
        << "kept, with its notice";
    EXPECT_EQ(status_area(app)[1].rfind("YARA export: \u2714 YARA export completed (0 rules) : ", 0), 0u);

    // STIX once more, alone: the YARA line ended before it started.
    f.world.threads->pending.clear();
    start_stix_export(app);
    f.world.runner->outcomes.push_back({exited(1, "", "Error: no such table: iocs\n"), ""});
    finish(0);
    EXPECT_TRUE(poll_exports(app));
    EXPECT_EQ(status_area(app),
              std::vector<std::string>{"STIX export: STIX export failed: no such table: iocs"});

    // An ingest that ends after an export which ran meanwhile; its reload keeps the export's line.
    f.world.threads->pending.clear();
    start_ingest(app);
    start_stix_export(app);
    stix_outcome();
    finish(1);
    poll_exports(app);
    f.world.runner->outcomes.push_back({exited(0), ""});
    finish(0);
    EXPECT_TRUE(poll_ingest(app));
    EXPECT_EQ(status_area(app), (std::vector<std::string>{"STIX export: " + stix_done + " | " + no_indicators,
                                                          "Ingest:  \u2714 Ingest completed"}));
    // Show keeps the area, while Refresh clears every line.
    set_items_limit(app, 100);
    EXPECT_EQ(status_area(app).size(), 2u) << "Show keeps the area";
    refresh_items(app);
    EXPECT_TRUE(status_area(app).empty()) << "\u21bb Refresh clears it";
}

// request_summary records the item, opens the window and clears the old text before any result
// arrives.
TEST(ItemActions, ViewSummaryOpensTheWindowForTheNewItem) {
    Fixture f;
    App& app = f.app;
    app.summary_text = "old";
    app.summary_error = "old";
    request_summary(app, 7);
    EXPECT_EQ(app.summary_item_id, 7);
    EXPECT_TRUE(app.show_summary);
    EXPECT_EQ(app.summary_text, "");
    // The job body holds the services that hold it: let it go unrun.
    f.world.threads->drop_all();
}

}  // namespace
}  // namespace orvik::ui
