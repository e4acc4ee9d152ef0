#include "commands/tags.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "item_fixture.h"

using namespace orvik;
using namespace orvik::commands;
using namespace orvik::testing;
using store::Row;

namespace {

std::string message_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const Error& e) {
        std::string m = e.message();
        for (const auto& c : e.causes()) m += " | " + c;
        return m;
    }
    return "(no error)";
}

struct Tags : ItemDb {
    void SetUp() override {
        ItemDb::SetUp();
        seed();
    }
};

TEST_F(Tags, AddTagReusesTagByNameAndLinksOnce) {
    add_tag(conn, "https://jp.example/3", "fresh-tag", "custom");
    add_tag(conn, "https://jp.example/3", "fresh-tag", "custom");
    add_tag(conn, "https://jp.example/3", "apt-x", "malware");  // exists as actor: stays actor
    EXPECT_EQ(count("SELECT COUNT(*) FROM item_tags WHERE item_id=3"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name='apt-x' AND kind='actor'"), 1);
    list_tags(conn, "https://jp.example/3");
    std::string out = take_out();
    EXPECT_EQ(out.rfind("Tags for https://jp.example/3\n", 0), 0u);
    EXPECT_NE(out.find(" - fresh-tag (custom)\n"), std::string::npos);
    EXPECT_NE(out.find(" - apt-x (actor)\n"), std::string::npos);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
}

TEST_F(Tags, FailedLinkLeavesNoNewTag) {
    conn.exec(
        "CREATE TEMP TRIGGER no_link BEFORE INSERT ON main.item_tags BEGIN SELECT RAISE(ABORT, 'blocked'); END;");
    EXPECT_EQ(message_of([&] { add_tag(conn, "https://jp.example/3", "fresh-tag", "custom"); }), "blocked");
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name='fresh-tag'"), 0);
}

TEST_F(Tags, UnknownUrl) {
    std::int64_t tags_before = count("SELECT COUNT(*) FROM tags");
    EXPECT_EQ(message_of([&] { add_tag(conn, "https://nowhere.example/", "new-tag", "custom"); }),
              "no item with url 'https://nowhere.example/'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), tags_before);
    // A URL typed with a user name and password never shows them: they are marked.
    const std::string secret = "https://admin:S3cret@nowhere.example/";
    EXPECT_EQ(message_of([&] { add_tag(conn, secret, "new-tag", "custom"); }),
              "no item with url 'https://***@nowhere.example/'");
    // The listings of an item that is not there fail before their heading.
    for (const std::pair<std::string, std::string>& typed :
         {std::pair<std::string, std::string>{"https://nowhere.example/", "https://nowhere.example/"},
          {secret, "https://***@nowhere.example/"}}) {
        const std::string& url = typed.first;
        EXPECT_EQ(message_of([&] { list_tags(conn, url); }), "no item with url '" + typed.second + "'");
        EXPECT_EQ(message_of([&] { list_artifacts(conn, url); }), "no item with url '" + typed.second + "'");
    }
    EXPECT_EQ(take_out(), "");
}

TEST_F(Tags, FindByTagGolden) {
    // Items 1, 2 and 4 are in the window; 6 is junk, 8 is old.
    find_by_tag(conn, "apt-x", 14, false);
    expect_golden(take_out(), "find_by_tag.txt");
    find_by_tag(conn, "APT-X", 14, false);  // exact, case-sensitive
    expect_golden(take_out(), "find_by_tag_empty.txt");
    find_by_tag(conn, "apt-x", 14, true);
    std::string with_junk = take_out();
    EXPECT_NE(with_junk.find(
                  " - [Junk Source] Junk item  (2098-04-01T00:00:00+00:00)\n   https://junk.example/6\n"),
              std::string::npos);
    EXPECT_EQ(message_of([&] { find_by_tag(conn, "apt-x", -1, false); }),
              "--days must be 0 or more (got -1)");
}

TEST_F(Tags, FindByTagReturnsAtMost200) {
    conn.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<205) "
        "INSERT INTO items(source, source_url, item_url, title, first_seen_at) "
        "SELECT 's','u','bulk'||i,'t', '2099-01-01T00:00:00+00:00' FROM n;"
        "INSERT INTO item_tags(item_id, tag_id) SELECT id, 2 FROM items WHERE item_url LIKE 'bulk%';");
    find_by_tag(conn, "Loader", 14, false);
    std::string out = take_out();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1 + 2 * 200);
}

TEST_F(Tags, ArtifactsListingGolden) {
    list_artifacts(conn, "https://news.example/a1");
    expect_golden(take_out(), "list_artifacts.txt");
    list_artifacts(conn, "https://two.example/5");
    expect_golden(take_out(), "list_artifacts_empty.txt");
}

TEST_F(Tags, AddArtifactContentRules) {
    const std::string url = "https://two.example/5";
    auto rule = dir / "rule.yar";
    write_file(rule, "rule from_file { condition: true }\n");
    // File wins over content; the stored text is untrimmed.
    add_artifact(conn, url, "yara", "", rule.string(), std::string("ignored"));
    // Non-ASCII content: three characters.
    add_artifact(conn, url, "kql", "named", std::nullopt, std::string("äöü"));
    // Same kind and content again: ignored, the first name stays.
    add_artifact(conn, url, "kql", "other-name", std::nullopt, std::string("äöü"));
    list_artifacts(conn, url);
    EXPECT_EQ(take_out(),
              "Artifacts for https://two.example/5\n"
              " - kql: named (3 bytes)\n"
              " - yara: yara (35 bytes)\n");

    auto bad_utf8 = dir / "bad.bin";
    write_file(bad_utf8, std::string("\xff\xfe rule", 7));
    struct Case {
        std::optional<std::string> file, content;
        std::string message;
    };
    const std::string empty = "artifact content is empty; provide --file or --content";
    const Case cases[] = {
        {std::nullopt, std::nullopt, empty},
        {std::nullopt, std::string(" \t\n\u3000"), empty},
        {std::nullopt, std::string(""), empty},
        {(dir / "missing.yar").string(), std::string("content"),
         "reading file " + (dir / "missing.yar").string() + " | No such file or directory (os error 2)"},
        {bad_utf8.string(), std::nullopt,
         "reading file " + bad_utf8.string() + " | stream did not contain valid UTF-8"},
        {dir.path().string(), std::nullopt,
         "reading file " + dir.path().string() + " | '" + dir.path().string() + "' is not a regular file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of([&] { add_artifact(conn, url, "sigma", "n", c.file, c.content); }), c.message);
    // The item is looked up before any file is read.
    EXPECT_EQ(message_of([&] {
                  add_artifact(conn, "https://nowhere.example/", "yara", "", (dir / "missing.yar").string(),
                               std::nullopt);
              }),
              "no item with url 'https://nowhere.example/'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM artifacts WHERE kind='sigma'"), 1);  // the seeded one
}

// Each line is printed as its row is read: a row that cannot be read ends
// the command, and what was printed before it stays.
TEST_F(Tags, ListingsKeepTheLinesBeforeABadRow) {
    conn.exec(
        "INSERT INTO artifacts(item_id, kind, name, content) VALUES (5, 'a', 'first', 'x'), (5, 'b', NULL, 'y');"
        "INSERT INTO items(id, source, source_url, item_url, title, published_at) VALUES"
        " (100, 'src', 'https://s/', 'https://s/new', 'New', datetime('now')),"
        " (101, X'01', 'https://s/', 'https://s/old', 'Old', datetime('now', '-1 day'));"
        "INSERT INTO tags(id, name, kind) VALUES (100, 'stream-tag', 'custom');"
        "INSERT INTO item_tags(item_id, tag_id) VALUES (100, 100), (101, 100);");
    EXPECT_NE(message_of([&] { list_artifacts(conn, "https://two.example/5"); }).find("Invalid column type"),
              std::string::npos);
    EXPECT_EQ(take_out(), "Artifacts for https://two.example/5\n - a: first (1 bytes)\n");

    EXPECT_NE(message_of([&] { find_by_tag(conn, "stream-tag", 14, false); }).find("Invalid column type"),
              std::string::npos);
    const std::string out = take_out();
    EXPECT_EQ(out.rfind("[+] Items tagged 'stream-tag':\n - [src] New  (", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.find(")\n")), ")\n   https://s/new\n") << out;
}

TEST_F(Tags, ExportArtifactsGolden) {
    auto out = (dir / "a.ndjson").string();
    export_artifacts(conn, "yara", out, 0, false, 100000);
    expect_golden(read_file(out), "export_artifacts.ndjson");
    EXPECT_EQ(captured.out, "");  // the dispatcher prints the confirmation

    struct Case {
        const char* kind;
        std::int64_t days;
        bool junk;
        std::int64_t limit;
        std::size_t lines;
    };
    const Case cases[] = {
        {"yara", 0, true, 100000, 5},    // junk item's rule too
        {"yara", -5, false, 100000, 4},  // negative days: no window
        {"yara", 14, false, 100000, 4},  // far-future items are inside any window
        {"yara", 0, false, 1, 1},       {"yara", 0, false, 0, 0},
        {"YARA", 0, false, 100000, 0},  // exact kind
        {"snort", 0, false, 100000, 0},
    };
    for (const auto& c : cases) {
        write_file(out, "previous content that must go\n");
        export_artifacts(conn, c.kind, out, c.days, c.junk, c.limit);
        std::string text = read_file(out);
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), c.lines)
            << c.kind << " " << c.days << " " << c.limit;
    }
    export_artifacts(conn, "snort", out, 0, false, 100000);
    expect_golden(read_file(out), "export_artifacts_empty.ndjson");

    write_file(dir / "plain", "x");
    const std::string blocked = (dir / "plain" / "a.ndjson").string();
    EXPECT_EQ(message_of([&] { export_artifacts(conn, "yara", blocked, 0, false, 10); }),
              "failed to write '" + blocked + "': Not a directory (os error 20)");
}

}  // namespace
