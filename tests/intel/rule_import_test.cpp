/*
 * Tests the indicator extractor and the rule-folder importer against a real store. Table cases pin
 * down what extract_iocs_from_text returns: types, order, case handling and size limits. A
 * randomized comparison checks the linear domain and e-mail matchers span for span against the
 * regex engine, and timing tests require cost linear in the input. The RuleImportDb fixture opens
 * a fresh database in a temporary folder, applies the schema in SetUp, and routes printed lines
 * into CapturedOut, so each test can compare the exact progress and warning lines that
 * import_rule_folder and extract_iocs_from_rules write.
 */
#include "intel/rule_import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/line_writer.h"
#include "base/regex.h"
#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::intel;
using orvik::testing::TempDir;
using orvik::testing::write_file;
namespace fs = std::filesystem;

namespace {

using Iocs = std::vector<ioc::Ioc>;

// Expected vectors are compared whole, so order and duplicates both count; the cases list
// indicators grouped by type name alphabetically, then by lower-cased value.
TEST(ExtractIocsFromText, TypesValuesAndOrder) {
    struct Case {
        const char* what;
        std::string text;
        Iocs expected;
    };
    // Digest lengths are 32, 40 and 64 hex digits; the 48-digit case shows that a length in
    // between yields nothing.
    const std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string sha1 = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
    const std::string sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    const std::vector<Case> cases = {
        {"a hash in both cases keeps its first spelling",
         "h = \"D41D8CD98F00B204E9800998ECF8427E\" and " + md5,
         {{"D41D8CD98F00B204E9800998ECF8427E", "md5"}}},
        {"each digest length",
         sha256 + " " + sha1 + " " + md5,
         {{md5, "md5"}, {sha1, "sha1"}, {sha256, "sha256"}}},
        {"48 hex digits are no digest", "0123456789abcdef0123456789abcdef01234567abcdef01", {}},
        {"dotted quads, above 255 too",
         "999.999.999.999 and 10.0.0.1",
         {{"10.0.0.1", "ip"}, {"999.999.999.999", "ip"}}},
        {"e-mail lower-cased, its domain part a domain",
         "Mail SOC@Corp.Example now",
         {{"Corp.Example", "domain"}, {"soc@corp.example", "email"}}},
        {"CVE in any case, three digits accepted",
         "cve-2021-444 CVE-2023-23397 cve-2023-23397",
         {{"CVE-2021-444", "cve"}, {"CVE-2023-23397", "cve"}}},
        {"url stops at quotes and brackets; its host is a domain",
         "u = 'https://Evil.example/a?b=1' <http://x.example/p>",
         {{"Evil.example", "domain"},
          {"x.example", "domain"},
          {"http://x.example/p", "url"},
          {"https://Evil.example/a?b=1", "url"}}},
        {"domains sorted by lower-cased value, duplicates by ASCII case",
         "b.example A.example a.EXAMPLE file.dll",
         {{"A.example", "domain"}, {"b.example", "domain"}, {"file.dll", "domain"}}},
        {"no dot, no domain; digits are no top-level domain", "localhost 1.2.3 word.x1", {}},
        {"values too long to store are left out",
         "http://a.example/" + std::string(4079, 'p') + " " + "http://b.example/" + std::string(4080, 'p') +
             " " + std::string(4090, 'u') + "@c.example",
         {{"a.example", "domain"},
          {"b.example", "domain"},
          {"c.example", "domain"},
          {"http://a.example/" + std::string(4079, 'p'), "url"}}},
        {"sorted by the value fully lower-cased, duplicates only by ASCII case",
         "Kb.example \u212aa.example KA.example ka.example",
         {{"\u212aa.example", "domain"}, {"KA.example", "domain"}, {"Kb.example", "domain"}}},
        {"a domain of 254 bytes or more is dropped",
         std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "." +
             std::string(60, 'd') + "." + std::string(60, 'e') + ".com",
         {}},
    };
    // The case's description is printed with any mismatch, so a failure names its case.
    for (const auto& c : cases) EXPECT_EQ(extract_iocs_from_text(c.text), c.expected) << c.what;
}

// The linear domain and e-mail matchers find exactly what the patterns find
// through the regex engine, on random texts made of the characters that
// matter at their edges (the Kelvin sign and the long s fold to k and s; a
// combining accent and "_" are word characters outside the classes).
TEST(RuleMatchers, AgreeWithTheRegexEngine) {
    // A label is one alphanumeric character plus at most 62 more, so 63 is the longest; the
    // top-level part needs two or more letters.
    const Regex domain(R"((?i)\b([a-z0-9][a-z0-9\-]{0,62}\.)+[a-z]{2,}\b)");
    // The local part may hold dots, "%", "+" and "-", which is why the alphabet includes them.
    const Regex email(R"((?i)\b[A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,}\b)");
    // "." appears twice to double its weight, "a@" makes addresses more frequent, and "de"
    // supplies a two-letter top-level part.
    const std::vector<std::string> alphabet = {"a", "b",      "c",      "de",     "Z",      "1", ".",
                                               ".", "a@",     "-",      "@",      "_",      "%", "+",
                                               " ", "\u212a", "\u017f", "\u00e9", "\u0301", "'"};
    // Collects the start and end of each engine match, the same form the linear matchers return,
    // so the vectors compare directly.
    const auto spans = [](const Regex& r, std::string_view t) {
        std::vector<Span> out;
        r.for_each(t, [&](const Match& m) { out.emplace_back(m.start(), m.end()); });
        return out;
    };
    // A fixed seed makes any failing text reproducible; ASSERT stops at the first mismatch and
    // prints that text in quotes.
    std::mt19937 rng(99);
    std::size_t domains = 0, emails = 0;
    // Short texts, then longer ones: chains of many labels, several addresses per run.
    for (const auto& [rounds, pieces] : {std::pair{40000, 30}, std::pair{3000, 300}}) {
        for (int round = 0; round < rounds; ++round) {
            std::string t;
            // Length runs from 0 to pieces - 1 alphabet entries, so the empty text is tested too.
            const int len = static_cast<int>(rng() % static_cast<unsigned>(pieces));
            for (int i = 0; i < len; ++i) t += alphabet[rng() % alphabet.size()];
            ASSERT_EQ(rule_domain_matches(t), spans(domain, t)) << "'" << t << "'";
            ASSERT_EQ(rule_email_matches(t), spans(email, t)) << "'" << t << "'";
            // These totals feed the checks below, which make sure the random texts actually
            // produce matches rather than passing vacuously.
            domains += spans(domain, t).size();
            emails += spans(email, t).size();
        }
    }
    // The texts do reach both patterns.
    EXPECT_GT(domains, 1000u);
    EXPECT_GT(emails, 200u);
    // Labels of 63 characters and more, counted in characters, not bytes.
    for (std::size_t n : {62u, 63u, 64u}) {
        for (const std::string& tail : {std::string(), std::string("\u212a\u017f")}) {
            // With the tail the label still has n characters but three more bytes (the Kelvin sign
            // takes three UTF-8 bytes, the long s two), so a matcher counting bytes would disagree
            // at 62 and 63.
            const std::string label = std::string(n - (tail.empty() ? 0 : 2), 'a') + tail;
            // Each label is placed at a domain's start, behind "x-" (adding two characters past
            // the limit), and on both sides of an "@".
            const std::string t = label + ".example " + "x-" + label + ".c.de " + label + "@" + label + ".de";
            EXPECT_EQ(rule_domain_matches(t), spans(domain, t)) << n;
            EXPECT_EQ(rule_email_matches(t), spans(email, t)) << n;
        }
    }
}

// Long runs without a match cost in proportion to their length.
TEST(RuleMatchers, LongRunsWithoutMatchStayFast) {
    // The first run is one-letter labels ending on the digit "1", so there is no letter-only
    // top-level part; the second ends in "@x" with no dot after the "@". Neither may match, at any
    // k.
    EXPECT_TRUE(orvik::testing::grows_linearly(orvik::testing::cpu_growth([](int k) {
        std::string t;
        for (int i = 0; i < 25000 * k; ++i) t += "a.";
        t += "1 ";
        for (int i = 0; i < 12500 * k; ++i) t += ".a";
        t += "@x";
        EXPECT_TRUE(extract_iocs_from_text(t).empty());
    })));
}

// Installs sinks that append to out and err for the object's lifetime; the destructor passes empty
// sinks to detach them.
struct CapturedOut {
    std::string out, err;
    CapturedOut() {
        set_line_sinks([this](std::string_view s) { out.append(s); },
                       [this](std::string_view s) { err.append(s); });
    }
    ~CapturedOut() { set_line_sinks({}, {}); }
};

// Member order matters: dir is built first so the database path exists, and members are destroyed
// in reverse, so the sinks are detached and the connection closed before the folder goes.
struct RuleImportDb : ::testing::Test {
    TempDir dir;
    store::Connection conn = store::open_connection((dir / "ti.db").string());
    CapturedOut captured;

    // Runs before each test body, so every test starts with an empty schema-built database.
    void SetUp() override { store::apply_schema(conn); }
    // Reads column 0 of the single row the query must return.
    std::int64_t count(const std::string& sql) {
        return store::query_one_row(conn, sql, {}, [](const store::Row& r) { return r.integer(0); });
    }
    // Rows become "kind|name|content" strings in a set, so the tests do not depend on row order.
    std::set<std::string> artifacts() {
        std::set<std::string> out;
        conn.query("SELECT kind || '|' || name || '|' || content FROM artifacts", {},
                   [&](const store::Row& r) { out.insert(r.text(0)); });
        return out;
    }
};

// Of the eight entries under rules, only the three regular files count: symlinked file, symlinked
// folder and the pipe are passed over.
TEST_F(RuleImportDb, ImportsRegularFilesOnly) {
    const fs::path rules = dir / "rules";
    const fs::path outside = dir / "outside";
    fs::create_directories(rules / "a");
    fs::create_directories(rules / "b" / "deeper");
    fs::create_directories(outside);
    write_file(rules / "a" / "rule.yar", "rule one { condition: true }");
    write_file(rules / "b" / "deeper" / "rule.yar", "rule two { condition: true }");
    write_file(rules / "b" / "copy.yar", "rule one { condition: true }");  // same content
    write_file(rules / "\xff.yar", "rule three { condition: true }");      // name not UTF-8
    write_file(outside / "secret.txt", "secret 10.9.8.7");
    fs::create_symlink(outside / "secret.txt", rules / "link.yar");
    fs::create_directory_symlink(outside, rules / "linked-folder");
    // A FIFO is a non-regular file with a .yar name; the counts below show it is not imported.
    ASSERT_EQ(mkfifo((rules / "pipe.yar").c_str(), 0600), 0);

    // The return value is the number of artifacts newly stored.
    EXPECT_EQ(import_rule_folder(conn, rules.string(), "yara"), 3u);
    EXPECT_EQ(captured.out, "[+] Ingested 3 yara rules from " + rules.string() + "\n");
    // rule.yar and copy.yar hold the same rule: one artifact, named after
    // whichever the folder listed first.
    std::set<std::string> got = artifacts();
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(got.count("yara|rule.yar|rule one { condition: true }") ||
                got.count("yara|copy.yar|rule one { condition: true }"));
    EXPECT_TRUE(got.count("yara|rule.yar|rule two { condition: true }"));
    // The file whose name is not UTF-8 is expected to be stored under the name "rule.txt".
    EXPECT_TRUE(got.count("yara|rule.txt|rule three { condition: true }"));
    // The import attaches its artifacts to one item with these fixed fields.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items WHERE item_url = 'local://rules' AND "
                    "source = 'local-rule-import' AND source_url = 'file:///' AND "
                    "title = 'Local Rule Imports' AND first_seen_at IS NOT NULL AND is_junk = 0"),
              1);

    // Again: nothing new; under another kind: everything again.
    EXPECT_EQ(import_rule_folder(conn, rules.string(), "yara"), 0u);
    // A different kind stores all three again, yet the item count stays 1, so the same item is
    // reused.
    EXPECT_EQ(import_rule_folder(conn, rules.string(), "other"), 3u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
}

TEST_F(RuleImportDb, NotAFolderMissingFolderAndUnreadableFile) {
    fs::create_directories(dir / "sigma");
    write_file(dir / "sigma" / "one.yml", "title: One");
    fs::create_symlink(dir / "sigma" / "one.yml", dir / "file-link");
    fs::create_symlink("/dev/null", dir / "device-link");
    fs::create_directory_symlink(dir / "sigma", dir / "folder-link");
    // Nothing to walk: refused before the pseudo item is made.
    const std::pair<fs::path, const char*> refused[] = {
        {dir / "absent", "does not exist"},
        {dir / "sigma" / "one.yml", "is not a folder"},
        {dir / "file-link", "is not a folder"},
        {dir / "device-link", "is not a folder"},
    };
    // ADD_FAILURE, unlike FAIL, lets the loop go on to the remaining paths.
    for (const auto& [path, why] : refused) {
        try {
            import_rule_folder(conn, path.string(), "sigma");
            ADD_FAILURE() << "no error for " << path;
        } catch (const Error& e) {
            EXPECT_EQ(e.message(), "rule folder '" + path.string() + "' " + why);
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 0);
    EXPECT_EQ(captured.out, "");
    // A link to a folder is that folder.
    EXPECT_EQ(import_rule_folder(conn, (dir / "folder-link").string(), "sigma"), 1u);
    EXPECT_EQ(captured.out, "[+] Ingested 1 sigma rules from " + (dir / "folder-link").string() + "\n");

    // Rule files found, none readable: the import's error names the first.
    fs::create_directories(dir / "bad");
    const std::string latin1 = (dir / "bad" / "latin1.yar").string();
    // A lone 0xE9 byte is not valid UTF-8.
    write_file(latin1, "caf\xe9");
    captured.out.clear();
    try {
        import_rule_folder(conn, (dir / "bad").string(), "yara");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "1 of 1 rule file(s) could not be read: '" + latin1 +
                                   "': stream did not contain valid UTF-8");
        // The error carries its message only, with no nested causes.
        EXPECT_TRUE(e.causes().empty());
    }
    EXPECT_EQ(captured.out, "");
    // A rule file over the input bound (sparse: nothing is written to disk).
    fs::remove(latin1);
    write_file(dir / "bad" / "huge.yar", "");
    // 64 << 20 is 67,108,864 bytes; one more puts the file one byte over the bound, and
    // resize_file fills it with zeros.
    fs::resize_file(dir / "bad" / "huge.yar", (std::uintmax_t(64) << 20) + 1);
    try {
        import_rule_folder(conn, (dir / "bad").string(), "yara");
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "1 of 1 rule file(s) could not be read: '" +
                                   (dir / "bad" / "huge.yar").string() + "' is larger than 64 MiB");
    }
    // Neither failed run stored anything; only the sigma rule imported through the link remains.
    EXPECT_EQ(artifacts(), (std::set<std::string>{"sigma|one.yml|title: One"}));
}

// A file that is not UTF-8 text among others is skipped by name, the others
// are imported, and the count of those skipped closes the run; the next run
// gets past it as well.
TEST_F(RuleImportDb, AnUnreadableFileAmongOthersIsSkipped) {
    const fs::path rules = dir / "rules";
    fs::create_directories(rules);
    write_file(rules / "one.yar", "rule one { condition: true }");
    // The literal is split after \x7f because a hex escape would otherwise swallow the following
    // "E" and "F"; the length of 10 keeps the embedded NUL and the bytes after it.
    write_file(rules / "binary.yar", std::string("\x7f"
                                                 "ELF\x02\x01\x01\0\xff\xfe",
                                                 10));
    write_file(rules / "two.yar", "rule two { condition: true }");
    const std::string binary = (rules / "binary.yar").string();
    // The first run stores two rules and the second none, but both print the same two warnings
    // because the binary file is still there.
    for (std::uint64_t expected : {2u, 0u}) {
        captured.out.clear();
        captured.err.clear();
        EXPECT_EQ(import_rule_folder(conn, rules.string(), "yara"), expected);
        EXPECT_EQ(captured.out,
                  "[+] Ingested " + std::to_string(expected) + " yara rules from " + rules.string() + "\n");
        EXPECT_EQ(captured.err, "[!] rule file skipped: '" + binary +
                                    "': stream did not contain valid UTF-8\n"
                                    "[!] 1 of 3 rule file(s) could not be read: '" +
                                    binary + "': stream did not contain valid UTF-8\n");
    }
    EXPECT_EQ(artifacts(), (std::set<std::string>{"yara|one.yar|rule one { condition: true }",
                                                  "yara|two.yar|rule two { condition: true }"}));
    // A folder without rule files is no failure.
    fs::create_directories(dir / "empty");
    captured.err.clear();
    // An empty folder returns 0 and writes no warning.
    EXPECT_EQ(import_rule_folder(conn, (dir / "empty").string(), "yara"), 0u);
    EXPECT_EQ(captured.err, "");
}

TEST_F(RuleImportDb, ExtractsIndicatorsOfRuleKindsOnly) {
    conn.execute("INSERT INTO items (id, source, source_url, item_url) VALUES (7, 's', 'u', 'https://i/7')");
    conn.execute(
        "INSERT INTO artifacts (item_id, kind, name, content) VALUES "
        "(7, 'yara', 'y', 'rule r { strings: $a = \"1.2.3.4\" condition: $a }'),"
        "(7, 'snort', 's', 'alert tcp 1.2.3.4 any -> 5.6.7.8 80'),"
        "(7, 'sigma-rules', 'x', '9.9.9.9'),"
        "(7, 'ioc', 'x', '8.8.8.8')");
    EXPECT_EQ(extract_iocs_from_rules(conn), 2u);
    EXPECT_EQ(captured.out, "[+] Extracted 2 IOCs from rules\n");
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE item_id = 7 AND type = 'ip' AND "
                    "value IN ('1.2.3.4', '5.6.7.8') AND first_seen_at IS NOT NULL AND ingested_at IS NULL"),
              2);
    // Nothing new the second time, so 0.
    EXPECT_EQ(extract_iocs_from_rules(conn), 0u);

    // A NULL name ends the run with a row error; rows before it stay.
    conn.execute(
        "INSERT INTO artifacts (item_id, kind, name, content) VALUES "
        "(7, 'kql', NULL, 'evil.example'), (7, 'kql', 'later', 'later.example')");
    EXPECT_THROW(extract_iocs_from_rules(conn), Error);
    // The NULL-name row comes first and nothing precedes it, so neither it nor the later row
    // leaves an indicator.
    EXPECT_EQ(count("SELECT COUNT(*) FROM iocs WHERE value LIKE '%.example'"), 0);
}

}  // namespace
