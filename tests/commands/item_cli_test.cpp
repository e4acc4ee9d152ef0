// The item commands through the built program: exit statuses, printed lines
// and written files on a seeded database.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/cli_workdir.h"
#include "item_fixture.h"
#include "store/db.h"

using namespace orvik;
using namespace orvik::testing;

namespace {

struct ItemCli : CliWorkdir {
    void seed() { seed_from(items_fixture("seed.sql")); }
    std::int64_t count(const std::string& sql) {
        auto conn = store::open_connection(db);
        return store::query_one_row(conn, sql, {}, [](const store::Row& r) { return r.integer(0); });
    }
};

TEST_F(ItemCli, ReportsMatchGoldenOnSeededAndEmptyDatabase) {
    struct Case {
        std::vector<std::string> args;
        const char* golden;
    };
    const Case empty_cases[] = {
        {{"list"}, "list_empty.txt"},
        {{"stats"}, "stats_empty.txt"},
        {{"find-by-tag", "--name", "APT-X"}, "find_by_tag_empty.txt"},
    };
    for (const auto& c : empty_cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, read_file(items_fixture(c.golden))) << c.args[0];
    }
    seed();
    const Case seeded_cases[] = {
        {{"list"}, "list.txt"},
        {{"list", "--include-junk"}, "list_junk.txt"},
        {{"stats"}, "stats.txt"},
        {{"stats", "--include-junk"}, "stats_junk.txt"},
        {{"find-by-tag", "--name", "apt-x"}, "find_by_tag.txt"},
        {{"list-artifacts", "--item-url", "https://news.example/a1"}, "list_artifacts.txt"},
        {{"list-artifacts", "--item-url", "https://two.example/5"}, "list_artifacts_empty.txt"},
    };
    for (const auto& c : seeded_cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, read_file(items_fixture(c.golden))) << c.args[0] << " " << c.golden;
    }
}

TEST_F(ItemCli, ExportsWriteGoldenFiles) {
    struct Case {
        std::vector<std::string> args;
        std::string file, golden, line;
        std::string warning = {};  // on standard error
    };
    auto check = [&](const Case& c) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, c.line + "\n");
        EXPECT_EQ(read_file(dir / c.file), read_file(items_fixture(c.golden))) << c.golden;
        if (c.warning.empty())
            EXPECT_EQ(r.err.find("[!] "), std::string::npos) << r.err;
        else
            EXPECT_TRUE(r.err.ends_with(c.warning + "\n")) << r.err;
    };
    // Defaults: output.csv, iocs.csv, artifacts.ndjson in the working folder.
    check({{"export"}, "output.csv", "export_empty.csv", "[+] Exported to output.csv"});
    check({{"export-iocs"}, "iocs.csv", "export_iocs_empty.csv", "[+] Exported IOCs to iocs.csv"});
    check({{"export-artifacts", "--kind", "yara"},
           "artifacts.ndjson",
           "export_artifacts_empty.ndjson",
           "[+] Exported yara artifacts to artifacts.ndjson",
           "[!] no yara artifacts were written"});
    seed();
    check({{"export"}, "output.csv", "export.csv", "[+] Exported to output.csv"});
    check({{"export-iocs", "--out", "x.csv"}, "x.csv", "export_iocs.csv", "[+] Exported IOCs to x.csv"});
    check({{"export-iocs", "--out", "x.csv", "--include-junk"},
           "x.csv",
           "export_iocs_junk.csv",
           "[+] Exported IOCs to x.csv"});
    check({{"export-artifacts", "--kind", "yara", "--out", "a.ndjson"},
           "a.ndjson",
           "export_artifacts.ndjson",
           "[+] Exported yara artifacts to a.ndjson"});
    // The kind is printed, not a count, also when nothing matched, which
    // (a kind mistyped, say) is told apart.
    check({{"export-artifacts", "--kind", "yaraa", "--out", "a.ndjson"},
           "a.ndjson",
           "export_artifacts_empty.ndjson",
           "[+] Exported yaraa artifacts to a.ndjson",
           "[!] no yaraa artifacts were written"});
}

TEST_F(ItemCli, FailurePathsExitOneWithTheErrorLine) {
    seed();
    std::filesystem::create_directory(dir / "adir");
    write_file(dir / "afile", "a file where a folder would be made");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case cases[] = {
        {{"add-tag", "--item-url", "https://nowhere.example/", "--name", "x"},
         "Error: no item with url 'https://nowhere.example/'\n"},
        {{"add-artifact", "--item-url", "https://nowhere.example/", "--kind", "yara", "--content", "rule"},
         "Error: no item with url 'https://nowhere.example/'\n"},
        {{"list-tags", "--item-url", "https://nowhere.example/"},
         "Error: no item with url 'https://nowhere.example/'\n"},
        {{"list-artifacts", "--item-url", "https://nowhere.example/"},
         "Error: no item with url 'https://nowhere.example/'\n"},
        {{"add-artifact", "--item-url", "https://two.example/5", "--kind", "yara"},
         "Error: artifact content is empty; provide --file or --content\n"},
        {{"add-artifact", "--item-url", "https://two.example/5", "--kind", "yara", "--content", "   "},
         "Error: artifact content is empty; provide --file or --content\n"},
        {{"add-artifact", "--item-url", "https://two.example/5", "--kind", "yara", "--file", "missing.yar"},
         "Error: reading file missing.yar\n\nCaused by:\n    No such file or directory (os error 2)\n"},
        {{"add-artifact", "--item-url", "https://two.example/5", "--kind", "yara", "--file", "adir"},
         "Error: reading file adir\n\nCaused by:\n    'adir' is not a regular file\n"},
        {{"export", "--out", "afile/out.csv"},
         "Error: failed to write 'afile/out.csv': Not a directory (os error 20)\n"},
        {{"export-iocs", "--out", "adir"}, "Error: failed to write 'adir': Is a directory (os error 21)\n"},
        {{"export-artifacts", "--kind", "yara", "--out", "afile/a.ndjson"},
         "Error: failed to write 'afile/a.ndjson': Not a directory (os error 20)\n"},
        {{"stats", "--days=-1"}, "Error: --days must be 0 or more (got -1)\n"},
        {{"find-by-tag", "--name", "apt-x", "--days=-2"}, "Error: --days must be 0 or more (got -2)\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1) << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        // Start-up may add its own diagnostics ("[sources] ..."); the error ends the output.
        ASSERT_GE(r.err.size(), c.err.size()) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - c.err.size()), c.err) << c.args[0];
    }
    EXPECT_EQ(read_file(dir / "afile"), "a file where a folder would be made");
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts WHERE item_id=5"), 0);
}

TEST_F(ItemCli, TagsAndArtifactsByHand) {
    seed();
    const std::string url = "https://two.example/5";
    write_file(dir / "r.yar", "rule r { condition: true }");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The confirmations tell what is stored: an existing tag keeps its kind,
    // an artifact without --name is named by its kind, a second copy of one
    // keeps its first name.
    const Case cases[] = {
        {{"list-tags", "--item-url", url}, "Tags for " + url + "\n"},  // an item without tags
        {{"add-tag", "--item-url", url, "--name", "apt-x", "--kind", "malware"},
         "[+] Tagged item with apt-x (actor), a tag that already existed\n"},
        {{"add-tag", "--item-url", url, "--name", "apt-x", "--kind", "malware"},
         "[+] Tagged item with apt-x (actor), a tag that already existed\n"},
        {{"add-tag", "--item-url", url, "--name", "mine"}, "[+] Tagged item with mine (custom)\n"},
        {{"list-tags", "--item-url", url}, "Tags for " + url + "\n - apt-x (actor)\n - mine (custom)\n"},
        {{"add-artifact", "--item-url", url, "--kind", "yara", "--file", "r.yar", "--content", "x"},
         "[+] Artifact added: kind=yara, name='yara'\n"},
        {{"add-artifact", "--item-url", url, "--kind", "yara", "--name", "again", "--file", "r.yar"},
         "[+] Artifact already stored: kind=yara, name='yara'\n"},
        {{"add-artifact", "--item-url", url, "--kind", "kql", "--name", "q1", "--content", "T | take 1"},
         "[+] Artifact added: kind=kql, name='q1'\n"},
        {{"list-artifacts", "--item-url", url},
         "Artifacts for " + url + "\n - kql: q1 (10 bytes)\n - yara: yara (26 bytes)\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_tags WHERE item_id=5"), 2);
}

// A window reaching past the first date the date functions take holds every
// dated item, up to the largest count of days the parser takes.
TEST_F(ItemCli, StatsPastTheDateRangeCountsEveryItem) {
    seed();
    {
        auto conn = store::open_connection(db);
        conn.exec(
            "INSERT INTO items (source, source_url, item_url, title, first_seen_at, is_junk) VALUES "
            "('Ancient', 'https://a.example/feed', 'https://a.example/1', 'Very old', "
            "'0100-01-01T00:00:00+00:00', 0)");
    }
    const std::pair<std::string, int> cases[] = {
        {"36500", 7}, {"2461391", 8}, {"2461392", 8}, {"9223372036854775807", 8}};
    for (const auto& [days, articles] : cases) {
        SCOPED_TRACE(days);
        const auto r = run({"stats", "--days", days});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find("\n - IOCs")),
                  "[+] TI Stats (last " + days +
                      " days, by ingestion time)\n - Articles ingested: " + std::to_string(articles));
    }
}

// The terminal listings show an item's URL, and a source named by its
// feed's URL, as every printed URL is shown: a secret in its query or its
// path is hidden in every form it takes, what names none is shown as it is,
// while the stored URLs keep it all.
TEST_F(ItemCli, ListingsHideAKeyInAnItemUrl) {
    seed();
    struct Form {
        std::string tail, shown, secret;  // secret: empty when there is none
    };
    const Form forms[] = {
        {"?api_key=K3Y&page=2", "?api_key=***&page=2", "K3Y"},
        {";jsessionid=PATHSID", ";jsessionid=***", "PATHSID"},
        {"?q=1;token=SEMITOKEN", "?q=1;token=***", "SEMITOKEN"},
        {"?pwd=SHORTPWD", "?pwd=***", "SHORTPWD"},
        {"?u=http%253A%252F%252Fuser%253ANESTEDPW%2540h.example", "?u=http%253A%252F%252F***%2540h.example",
         "NESTEDPW"},
        {"?jwt=JWTVALUE&sessid=SESSIDVALUE", "?jwt=***&sessid=***", "VALUE"},
        {"?x=token=REREAD", "?x=token=***", "REREAD"},
        {"?state=eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJKV1RTVUIifQ.c2ln", "?state=***", "eyJzdWIiOiJKV1RTVUIifQ"},
        {"/go/http://user:PASLASH%2Fss@other.example/x", "/go/http://***@other.example/x", "PASLASH"},
        {"?u=http%3A%2F%2Fuser%3APADEEP%252Fss%40host%2Fx", "?u=http%3A%2F%2F***%40host%2Fx", "PADEEP"},
        {"/r//TOKENUSER@cdn.example/x", "/r//***@cdn.example/x", "TOKENUSER"},
        {"?proxy=me:PROXYPW@px", "?proxy=***@px", "PROXYPW"},
        {"/wiki/User:BOBNAME@home", "/wiki/***@home", "BOBNAME"},
        {"?to=mailto:bob@example.com&author=bob", "?to=mailto:bob@example.com&author=bob", ""},
    };
    for (const Form& form : forms) {
        const std::string stored = "https://news.example/a1" + form.tail;
        {
            auto conn = store::open_connection(db);
            conn.exec("UPDATE items SET item_url = '" + stored + "', source = 'https://feeds.example/rss" +
                      form.tail + "' WHERE id = 1");
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list"}, std::vector<std::string>{"find-by-tag", "--name", "apt-x"}}) {
            SCOPED_TRACE(args[0] + " " + form.tail);
            const auto r = run(args);
            EXPECT_EQ(r.exit_code, 0) << r.err;
            if (!form.secret.empty()) {
                EXPECT_EQ(r.out.find(form.secret), std::string::npos) << r.out;
            }
            EXPECT_NE(r.out.find("https://news.example/a1" + form.shown), std::string::npos) << r.out;
            if (args[0] == "find-by-tag") {
                EXPECT_NE(r.out.find("[https://feeds.example/rss" + form.shown + "]"), std::string::npos)
                    << r.out;
            }
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE item_url = '" + stored + "'"), 1);
    }
}

TEST_F(ItemCli, RetainTwiceAndResetThenList) {
    seed();
    // Item 8 is from 2001 and carries an IOC and a tag link.
    ASSERT_EQ(count("SELECT COUNT(*) FROM iocs WHERE item_id=8"), 1);
    for (int i = 0; i < 2; ++i) {
        auto r = run({"retain"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE id=8"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 8);
    }
    auto reset = run({"reset-db"});
    EXPECT_EQ(reset.exit_code, 0) << reset.err;
    EXPECT_EQ(reset.out, "[+] Database reset (all data removed).\n");
    auto list = run({"list"});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(list.out, read_file(items_fixture("list_empty.txt")));
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
}

}  // namespace
