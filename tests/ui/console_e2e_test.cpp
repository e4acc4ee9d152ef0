// The stats job against the real console program, placed beside a
// pretend desktop executable as an install would have it.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes.h"
#include "store/db.h"
#include "ui/item_jobs.h"
#include "ui/jobs.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::testing::read_file;
using orvik::testing::TempDir;

TEST(ConsoleEndToEnd, StatsJobRunsTheRealConsoleProgram) {
    TempDir dir;
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "data");
    // The console binary goes in bin/ beside the pretend desktop executable, while the database
    // and config files go in data/.
    orvik::testing::place_cli_binary(dir / "bin");
    // The console program reads its feed list and attack map from the
    // working folder (the database's folder) when none sits beside it.
    fs::path config = fs::path(ORVIK_TEST_FIXTURES_DIR) / ".." / ".." / "config";
    // Copying these two files into data/ gives the child its feed list and attack map through its
    // working folder.
    for (const char* f : {"feeds.yaml", "attack_map.yaml"}) fs::copy_file(config / f, dir / "data" / f);
    std::string db = (dir / "data" / "ti.db").string();
    {
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
        // The three items get distinct item_url values, and the stats output is expected to count
        // them.
        for (int i = 1; i <= 3; ++i)
            conn.execute(
                "INSERT INTO items(source, source_url, item_url, title, first_seen_at) VALUES "
                "('s', 'https://s.test/', ?1, 't', datetime('now'))",
                {"https://s.test/" + std::to_string(i)});
        conn.execute("INSERT INTO iocs(item_id, type, value) VALUES (1, 'ip', '198.51.100.7')");
    }
    testing::FakeWorld world;
    // The desktop executable path tells the job where to look for the console program, here in
    // bin/.
    world.env->exe = (dir / "bin" / "orvik-ti-ui").string();
    Services services = world.services();
    // The real runner replaces the fake one, so a child process actually starts.
    services.runner = system_services().runner;

    JobResult r = run_stats(services, db, 30, false);
    // A console that reports the stats command as missing skips the test rather than failing it.
    if (!r.ok && (r.text.find("not built yet") != std::string::npos ||
                  r.text.find("is not available in this build") != std::string::npos))
        GTEST_SKIP() << "the console program's stats command is not built yet: " << r.text;
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(r.text.find("[+] TI Stats (last 30 days, by ingestion time)"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("3"), std::string::npos) << r.text;
    // No ti.db may appear in bin/; that would show the child opened a database beside the
    // executable instead of the path it was given.
    EXPECT_FALSE(fs::exists(dir / "bin" / "ti.db")) << "the child used the window's database";
}

// A console install beside a pretend desktop executable, with one item.
struct ConsoleInstall {
    TempDir dir;
    std::string db;
    Services services;
    testing::FakeWorld world;
    // The one item always has id 5 and takes the given text as its content, and the jobs below act
    // on that item.
    explicit ConsoleInstall(const std::string& content) {
        fs::create_directories(dir / "bin");
        fs::create_directories(dir / "data");
        orvik::testing::place_cli_binary(dir / "bin");
        fs::path config = fs::path(ORVIK_TEST_FIXTURES_DIR) / ".." / ".." / "config";
        for (const char* f : {"feeds.yaml", "attack_map.yaml"}) fs::copy_file(config / f, dir / "data" / f);
        db = (dir / "data" / "ti.db").string();
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
        conn.execute(
            "INSERT INTO items(id, source, source_url, item_url, title, content, first_seen_at) VALUES "
            "(5, 's', 'https://s.test/', 'https://s.test/5', 'Phishing campaign', ?1, datetime('now'))",
            {content});
        world.env->exe = (dir / "bin" / "orvik-ti-ui").string();
        services = world.services();
        services.runner = system_services().runner;
    }
};

// True when the console's output says a command is missing from this build.
bool not_built(const std::string& text) {
    return text.find("is not available in this build") != std::string::npos;
}

TEST(ConsoleEndToEnd, SummaryJobRunsTheRealConsoleProgram) {
    ConsoleInstall install(
        "Attackers sent phishing emails with malicious attachments to finance staff across Europe. "
        "The messages carried a loader that fetched a remote access tool from a compromised server. "
        "Defenders should block the listed domains and review mail gateway logs for the lure subjects.");
    JobResult r = run_summarize_one(install.services, install.db, 5);
    // For summaries the missing-command message is looked for in the captured error lines, not in
    // the job's text.
    for (const auto& line : *install.world.error_lines)
        if (not_built(line)) GTEST_SKIP() << "summarize-one is not built yet";
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_NE(r.text, "Summary not available.");
    // What the window shows is what the child stored for the item.
    store::Connection conn = store::open_connection(install.db);
    // The window's text must equal the summary column the child wrote for item 5.
    EXPECT_EQ(r.text, store::query_one_row(conn, "SELECT summary FROM items WHERE id = 5", {},
                                           [](const store::Row& row) { return row.text(0); }));
}

TEST(ConsoleEndToEnd, TechniquesJobRunsTheRealConsoleProgram) {
    ConsoleInstall install("The actor used spearphishing attachments and PowerShell to run its loader.");
    JobResult r = run_techniques_job(install.services, install.db, 5);
    // Unlike the summary test, here the missing-command message is looked for in the job's own
    // text, and only when the job failed.
    if (!r.ok && not_built(r.text)) GTEST_SKIP() << "update-techniques is not built yet";
    ASSERT_TRUE(r.ok) << r.text;
    // The lines are the rows the child stored, read back in id order.
    std::vector<std::string> stored;
    store::Connection conn = store::open_connection(install.db);
    conn.query(
        "SELECT technique_id || ' ' || technique_name FROM item_techniques WHERE item_id = 5 "
        "ORDER BY technique_id",
        {}, [&](const store::Row& row) { stored.push_back(row.text(0)); });
    // At least one stored technique is required, so an empty job result cannot match an empty
    // table by chance.
    ASSERT_FALSE(stored.empty());
    // technique_lines splits the job text into lines, which must match the stored rows one for
    // one, in technique_id order.
    EXPECT_EQ(technique_lines(r.text), stored);
}

}  // namespace
}  // namespace orvik::ui
