/*
 * Tests the YAML config readers and the file loaders built on them. parse_feeds, parse_sources and
 * parse_attack_map turn text into a feed list, a host-to-SourceMeta map and a list of TechRule,
 * and throw Error with a reader message that may end in a position. load_attack_map,
 * read_feeds_file and load_sources add file handling: they wrap read or parse failures in a
 * context message and keep the system or reader text as the first cause. load_sources also
 * searches a given path and then fixed places beside the executable, and reports each skip as a
 * line on the error sink. The ExeDir fixture redirects the executable folder and the line sinks,
 * which are process-wide, and restores both after each test.
 */
#include "config/files.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/line_writer.h"
#include "platform/exe_path.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::config;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Runs f and returns the message of the Error it throws, or "<no error>" when it returns normally.
// Other exception types are not caught, so they fail the test.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return "<no error>";
}

// Like error_of, but returns the first entry of the Error's cause list, or "<no cause>" when that
// list is empty. This lets a test check the underlying system or reader text apart from the
// wrapping message.
template <typename F>
std::string cause_of(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.causes().empty() ? "<no cause>" : e.causes().front();
    }
    return "<no error>";
}

// rfind from position 0 can only match at index 0, so this is a prefix test. An empty p always
// matches, which makes the "syntax error" case below assert only that some error was raised.
bool starts_with(const std::string& s, const std::string& p) { return s.rfind(p, 0) == 0; }

}  // namespace

TEST(ConfigParse, ReaderErrors) {
    struct Case {
        const char* what;
        int kind;  // 0 feeds, 1 sources, 2 attack map
        const char* yaml;
        const char* message;  // expected prefix (the position follows)
    };
    const Case cases[] = {
        {"empty feeds file", 0, "", "EOF while parsing a value"},
        {"comment-only file", 0, "# nothing\n", "EOF while parsing a value"},
        {"feeds document without content", 0, "---\n", "missing field `feeds`"},
        {"no feeds key", 0, "urls: [a]\n", "missing field `feeds`"},
        {"feeds twice", 0, "feeds: [a]\nfeeds: [b]\n", "duplicate field `feeds`"},
        {"top-level sequence", 0, "- a\n", "invalid type: sequence, expected struct Feeds"},
        {"entry is a mapping", 0, "feeds:\n  - url: a\n", "invalid type: map, expected a string"},
        {"feeds is a scalar", 0, "feeds: abc\n", "invalid type: string \"abc\", expected a sequence"},
        {"mapping as key", 0, "? [a]\n: b\n", "invalid type: sequence, expected field identifier"},
        {"two documents", 0, "feeds: []\n---\nfeeds: []\n",
         "deserializing from YAML containing more than one document is not supported"},
        {"syntax error", 0, "feeds: [a\n", ""},
        // The YAML library's own multi-document loader never returns on these.
        {"stray comma", 0, ",", "did not find expected node content"},
        {"comma after a document", 1, "{meta: {}},\n", "did not find expected node content"},
        {"attack map stray comma", 2, ", x", "did not find expected node content"},
        {"sources without meta", 1, "---\n", "missing field `meta`"},
        {"meta twice", 1, "meta: {}\nmeta: {}\n", "duplicate field `meta`"},
        {"country twice", 1, "meta:\n  a.com:\n    country: US\n    country: UK\n",
         "duplicate field `country`"},
        {"entry not a mapping", 1, "meta:\n  a.com: [x]\n",
         "invalid type: sequence, expected struct SourceMeta"},
        {"sources top-level scalar", 1, "hello\n", "invalid type: string \"hello\", expected struct Sources"},
        {"publisher is a map", 1, "meta:\n  a.com:\n    publisher: {x: 1}\n",
         "invalid type: map, expected a string"},
        {"attack map without phrases", 2, "- technique_id: T1\n  technique_name: N\n",
         "missing field `phrases`"},
        {"attack map missing id first", 2, "- phrases: []\n", "missing field `technique_id`"},
        {"attack map missing name", 2, "- technique_id: T1\n  phrases: []\n",
         "missing field `technique_name`"},
        {"attack map empty file", 2, "", "EOF while parsing a value"},
        {"attack map top-level mapping", 2, "technique_id: T1\n", "invalid type: map, expected a sequence"},
        {"attack map entry scalar", 2, "- T1566\n",
         "invalid type: string \"T1566\", expected struct TechRule"},
        {"attack map duplicate", 2,
         "- technique_id: T1\n  technique_id: T2\n  technique_name: N\n  phrases: []\n",
         "duplicate field `technique_id`"},
        {"attack map null id", 2, "- technique_id:\n  technique_name: N\n  phrases: []\n",
         "invalid type: unit value, expected a string"},
        // No list is not an empty list.
        {"attack map null phrases", 2, "- technique_id: T1\n  technique_name: N\n  phrases:\n",
         "invalid type: unit value, expected a sequence"},
        {"attack map phrases scalar", 2, "- technique_id: T1\n  technique_name: N\n  phrases: x\n",
         "invalid type: string \"x\", expected a sequence"},
        {"attack map phrase null", 2, "- technique_id: T1\n  technique_name: N\n  phrases: [a, ~]\n",
         "invalid type: unit value, expected a string"},
    };
    // At most one of the three ifs matches, so each text goes to exactly one reader.
    for (const auto& c : cases) {
        std::string msg = error_of([&] {
            if (c.kind == 0) parse_feeds(c.yaml);
            if (c.kind == 1) parse_sources(c.yaml);
            if (c.kind == 2) parse_attack_map(c.yaml);
        });
        // This check is what gives the empty-prefix case meaning: without it, a text that parsed
        // cleanly would still pass the prefix test.
        EXPECT_NE(msg, "<no error>") << c.what;
        EXPECT_TRUE(starts_with(msg, c.message)) << c.what << ": " << msg;
    }
    // Positions are given where the reader knows them.
    EXPECT_EQ(error_of([] { parse_feeds("title: x\nfeeds: [a]\nfeeds: [b]\n"); }),
              "duplicate field `feeds` at line 3 column 1");
}

// Unknown top-level keys such as title are ignored. Entries keep their source order, and repeated
// URLs are kept. Plain scalars like 123 and true come back as their text. A null "feeds:" reads as
// an empty list, unlike null phrases in the attack map, which is an error.
TEST(ConfigParse, FeedsKeepOrderDuplicatesAndScalarText) {
    auto f =
        parse_feeds("title: ignored\nfeeds:\n  - https://a/feed\n  - 123\n  - true\n  - https://a/feed\n");
    EXPECT_EQ(f.feeds, (std::vector<std::string>{"https://a/feed", "123", "true", "https://a/feed"}));
    EXPECT_TRUE(parse_feeds("feeds:\n").feeds.empty());
    EXPECT_TRUE(parse_feeds("feeds: []\n").feeds.empty());
}

// The feed list is read from the parser's events when it has its usual
// shape and as a tree otherwise: both ways give the same list or the same
// error, whatever the text.
TEST(ConfigParse, FeedListReadsAsItsTreeDoes) {
    // Turns either outcome into one string: a parsed list becomes bracketed entries, so a list
    // holding a and b becomes "[a][b]" and an empty list becomes "". An Error becomes "error: "
    // plus its message. Two parse paths can then be compared with a single equality on success and
    // on failure alike.
    const auto outcome = [](auto&& parse, std::string_view text) {
        try {
            std::string out;
            for (const std::string& f : parse(text).feeds) out += "[" + f + "]";
            return out;
        } catch (const Error& e) {
            return "error: " + e.message();
        }
    };
    // The texts go beyond plain lists: anchors and aliases, tags, null and nested entries,
    // duplicate or complex keys, non-mapping tops, several documents, syntax errors and block
    // scalars.
    const std::vector<std::string> texts = {
        "feeds:\n  - https://a/1\n  - 'https://a/2'\n  - \"https://a/3\"\n",
        "feeds: [a, b, c]\n",
        "{feeds: [a]}\n",
        "feeds:\n",
        "feeds: ~\n",
        "feeds: []\n",
        "# comment\ntitle: x\nother: {a: [1, {b: c}], d: ~}\nfeeds:\n  - a # note\nmore: [x, [y]]\n",
        "feeds: &list [a, b]\ncopy: *list\n",
        "feeds: [&one a, *one]\n",
        "base: &list [a]\nfeeds: *list\n",
        "feeds: !!seq [a]\n",
        "feeds: [!!str 1, 2, true, null, ~]\n",
        "feeds: [a, ~]\n",
        "feeds: [a, [b]]\n",
        "feeds: [a, {b: c}]\n",
        "feeds: https://a/1\n",
        "feeds: {a: b}\n",
        "feeds: [a]\nfeeds: [b]\n",
        "? [complex]\n: key\nfeeds: [a]\n",
        "~: x\nfeeds: [a]\n",
        "- a\n- b\n",
        "just text\n",
        "",
        "---\n",
        "title: x\n",
        "feeds: [a]\n---\nfeeds: [b]\n",
        "feeds: [a\n",
        ",",
        "feeds: [a]\n,\n",
        "feeds: |\n  block\n",
        "feeds:\n  - >-\n    folded\n    line\n",
    };
    for (const std::string& text : texts)
        EXPECT_EQ(outcome(parse_feeds, text), outcome(detail::parse_feeds_as_tree, text)) << text;
    // An alias repeats its anchored value. Here *one gives a second "a", and an alias used as the
    // whole value of feeds reads the anchored list.
    EXPECT_EQ(outcome(parse_feeds, "feeds: [&one a, *one]\n"), "[a][a]");
    EXPECT_EQ(outcome(parse_feeds, "base: &list [a]\nfeeds: *list\n"), "[a]");
}

TEST(ConfigParse, SourcesFieldsAndRepeatedHosts) {
    auto s = parse_sources(
        "meta:\n"
        "  www.a.com:\n    publisher: A\n    country: US\n    confidence: high\n    tier: 1\n"
        "  b.com:\n    publisher: ''\n    country: ~\n    confidence: NULL\n"
        "  c.com:\n"
        "  d.com:\n    publisher: Old\n"
        "  d.com:\n    country: FR\n"
        "  e.com:\n    publisher: 'null'\n    country: 44\n");
    // Five hosts, not six: the second d.com replaces the first.
    ASSERT_EQ(s.meta.size(), 5u);
    EXPECT_EQ(s.meta["www.a.com"], (SourceMeta{"A", "US", "high"}));
    // The empty quoted publisher, ~ and NULL all compare equal to a default SourceMeta, and so
    // does c.com, which has no value at all.
    EXPECT_EQ(s.meta["b.com"], SourceMeta{});
    EXPECT_EQ(s.meta["c.com"], SourceMeta{});
    // The later d.com entry replaces the earlier one whole, so publisher Old is lost instead of
    // merged.
    EXPECT_EQ(s.meta["d.com"], (SourceMeta{std::nullopt, "FR", std::nullopt}));  // later entry wins whole
    // The quoted 'null' stays the text "null", and the plain 44 becomes the string "44".
    EXPECT_EQ(s.meta["e.com"], (SourceMeta{"null", "44", std::nullopt}));        // quoted text is text
    // A null meta value gives an empty map, not an error.
    EXPECT_TRUE(parse_sources("meta:\n").meta.empty());
}

// The unknown notes key is ignored, and an empty phrases list is allowed.
TEST(ConfigParse, AttackMap) {
    auto rules = parse_attack_map(
        "- technique_id: T1566\n  technique_name: Phishing\n  phrases: [spear-phishing, 'malicious attachment']\n"
        "  notes: ignored\n"
        "- technique_id: T1059\n  technique_name: Command and Scripting Interpreter\n  phrases: []\n");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0], (TechRule{"T1566", "Phishing", {"spear-phishing", "malicious attachment"}}));
    EXPECT_EQ(rules[1].technique_id, "T1059");
    EXPECT_TRUE(rules[1].phrases.empty());
    // A document with no content gives no rules. An empty text, by contrast, fails with "EOF while
    // parsing a value".
    EXPECT_TRUE(parse_attack_map("---\n").empty());
}

TEST(AttackMapFile, ErrorsCarryContextAndCause) {
    TempDir dir;
    std::string missing = (dir / "attack_map.yaml").string();
    try {
        load_attack_map(missing);
        FAIL();
    } catch (const Error& e) {
        // A read failure names the path in quotes and keeps the OS text, with its error number, as
        // the only cause.
        EXPECT_EQ(e.message(), "failed to read attack map yaml at '" + missing + "'");
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_EQ(e.causes()[0], "No such file or directory (os error 2)");
    }
    write_file(dir / "bad.yaml", "- technique_id: T1\n  technique_name: N\n");
    try {
        load_attack_map((dir / "bad.yaml").string());
        FAIL();
    } catch (const Error& e) {
        // A parse failure uses a fixed message without the path. The reader message, position
        // included, is the single cause.
        EXPECT_EQ(e.message(), "failed to parse attack_map.yaml");
        ASSERT_EQ(e.causes().size(), 1u);
        EXPECT_TRUE(starts_with(e.causes()[0], "missing field `phrases`")) << e.causes()[0];
    }
    // The lone byte 0xE9 is not valid UTF-8. It is rejected while the file is read, so the message
    // is the read one, not the parse one.
    write_file(dir / "latin1.yaml", "- technique_id: T1\n  technique_name: caf\xe9\n  phrases: []\n");
    try {
        load_attack_map((dir / "latin1.yaml").string());
        FAIL();
    } catch (const Error& e) {
        EXPECT_TRUE(starts_with(e.message(), "failed to read attack map yaml at"));
    }
    // A folder with a .yaml name still fails with Error instead of reading as an empty list.
    fs::create_directory(dir / "folder.yaml");
    EXPECT_THROW(load_attack_map((dir / "folder.yaml").string()), Error);
    write_file(dir / "good.yaml", "- technique_id: T1\n  technique_name: N\n  phrases: [x]\n");
    EXPECT_EQ(load_attack_map((dir / "good.yaml").string()).size(), 1u);
}

// The executable's folder is a temporary one for these tests.
struct ExeDir : ::testing::Test {
    TempDir exe;
    TempDir work;
    std::vector<std::string> err;
    void SetUp() override {
        // find_config_file and load_sources now look under this temporary folder instead of the
        // real executable's.
        platform::set_executable_dir_for_tests(exe.path());
        // Output lines are dropped and error lines are collected, so tests can assert on exactly
        // what was reported.
        set_line_sinks([](std::string_view) {}, [this](std::string_view l) { err.emplace_back(l); });
    }
    void TearDown() override {
        // Both settings are process-wide, so they are reset to keep them from leaking into later
        // tests.
        platform::set_executable_dir_for_tests(std::nullopt);
        set_line_sinks({}, {});
    }
};

// find_config_file returns exe/config/name when any entry exists there and nullopt otherwise.
// startup_attack_map_path gives the bare "attack_map.yaml" when nothing is found and the full path
// string when something is.
TEST_F(ExeDir, FindConfigFileReportsAnyEntry) {
    EXPECT_EQ(find_config_file("feeds.yaml"), std::nullopt);
    EXPECT_EQ(startup_attack_map_path(), "attack_map.yaml");
    fs::create_directories(exe / "config" / "attack_map.yaml");  // a folder counts
    write_file(exe / "config" / "feeds.yaml", "feeds: []\n");
    EXPECT_EQ(find_config_file("feeds.yaml"), exe / "config" / "feeds.yaml");
    EXPECT_EQ(find_config_file("attack_map.yaml"), exe / "config" / "attack_map.yaml");
    EXPECT_EQ(startup_attack_map_path(), (exe / "config" / "attack_map.yaml").string());
    // The entry found is a folder, so loading through the startup path still throws.
    EXPECT_THROW(load_attack_map(startup_attack_map_path()), Error);
}

TEST_F(ExeDir, LoadSourcesSearchOrder) {
    const std::string good_a = "meta:\n  a.com:\n    publisher: A\n";
    const std::string good_b = "meta:\n  b.com:\n    publisher: B\n";
    const std::string broken = "meta:\n  a.com:\n    country: X\n    country: Y\n";
    struct File {
        fs::path path;
        std::string text;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::string arg;        // the --sources value
        std::string want_host;  // "" = empty map
        std::vector<std::string> want_err_prefixes;
    };
    // The line reported once when no candidate produced a map.
    const std::string none_line = "[sources] no sources.yaml found or all failed to parse; using empty meta";
    const fs::path cfg_yaml = exe / "config" / "sources.yaml";
    const fs::path cfg_yml = exe / "config" / "sources.yml";
    const fs::path beside_yaml = exe / "sources.yaml";
    const fs::path beside_yml = exe / "sources.yml";
    const fs::path given = work / "mine.yaml";
    // The cases show the order: the given path, then config/sources.yaml, config/sources.yml,
    // sources.yaml and sources.yml beside the executable. A missing given path is passed over
    // silently. A broken, non-regular or oversized file is reported and the search moves on. 16 <<
    // 20 is 16,777,216 bytes of '#', so that file exceeds 16 MiB by the length of good_b. When the
    // given path is also a search place, a broken file there is reported twice.
    const std::vector<Case> cases = {
        {"nothing anywhere", {}, "sources.yaml", "", {none_line}},
        {"broken config file, good one beside",
         {{cfg_yaml, broken}, {beside_yaml, good_b}},
         "",
         "b.com",
         {"[sources] parse error in " + cfg_yaml.string() + ": duplicate field `country`"}},
        {"given path wins", {{given, good_b}, {cfg_yaml, good_a}}, given.string(), "b.com", {}},
        {"given path missing is not tried", {{cfg_yml, good_a}}, (work / "nope.yaml").string(), "a.com", {}},
        {"empty given path", {{beside_yml, good_a}}, "", "a.com", {}},
        // A folder, a device or a file over the bound is named and passed over.
        {"given path is a folder",
         {{beside_yaml, good_a}},
         work.path().string(),
         "a.com",
         {"[sources] skipped: '" + work.path().string() + "' is not a regular file"}},
        {"given path is a device",
         {{beside_yaml, good_a}},
         "/dev/zero",
         "a.com",
         {"[sources] skipped: '/dev/zero' is not a regular file"}},
        {"config file over the bound",
         {{cfg_yaml, good_b + std::string(16 << 20, '#')}, {beside_yaml, good_a}},
         "",
         "a.com",
         {"[sources] skipped: '" + cfg_yaml.string() + "' is larger than 16 MiB"}},
        {"broken given later candidate is tried twice",
         {{beside_yml, broken}},
         beside_yml.string(),
         "",
         {"[sources] parse error in " + beside_yml.string(),
          "[sources] parse error in " + beside_yml.string(), none_line}},
        {"config yaml before yml before beside", {{cfg_yml, good_b}, {beside_yaml, good_a}}, "", "b.com", {}},
    };
    // Every case starts from a clean tree: all candidate files are removed and config is recreated
    // empty, so files from one case never satisfy the next.
    for (const auto& c : cases) {
        fs::remove_all(exe / "config");
        fs::remove(beside_yaml);
        fs::remove(beside_yml);
        fs::remove(given);
        fs::create_directories(exe / "config");
        for (const auto& f : c.files) write_file(f.path, f.text);
        err.clear();
        auto meta = load_sources(c.arg);
        if (c.want_host.empty()) {
            EXPECT_TRUE(meta.empty()) << c.name;
        } else {
            EXPECT_EQ(meta.size(), 1u) << c.name;
            EXPECT_TRUE(meta.count(c.want_host)) << c.name;
        }
        // Error lines must match in number and order, not just appear somewhere.
        ASSERT_EQ(err.size(), c.want_err_prefixes.size()) << c.name;
        for (std::size_t i = 0; i < err.size(); ++i) {
            EXPECT_TRUE(starts_with(err[i], c.want_err_prefixes[i])) << c.name << ": " << err[i];
        }
    }
}

// read_feeds_file puts the quoted path in both messages, "failed to read" for a system failure and
// "failed to parse" for a reader failure. The system or reader text stays in the cause.
TEST_F(ExeDir, FeedsFileErrorsAreTheSystemsOrTheReaders) {
    const std::string at = "'" + (work / "feeds.yaml").string() + "'";
    EXPECT_EQ(error_of([&] { read_feeds_file(work / "feeds.yaml"); }), "failed to read feed list at " + at);
    EXPECT_EQ(cause_of([&] { read_feeds_file(work / "feeds.yaml"); }),
              "No such file or directory (os error 2)");
    write_file(work / "feeds.yaml", "- a\n");
    EXPECT_EQ(error_of([&] { read_feeds_file(work / "feeds.yaml"); }), "failed to parse feed list at " + at);
    EXPECT_TRUE(starts_with(cause_of([&] { read_feeds_file(work / "feeds.yaml"); }),
                            "invalid type: sequence, expected struct Feeds"));
}
