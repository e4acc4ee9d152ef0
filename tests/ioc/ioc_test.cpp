/*
 * Tests the indicator helpers from raw text through to the database. refang undoes defanging
 * markers, and parse_ioc_line and parse_ioc_text classify pasted lines. find_article_iocs scans
 * article text with fixed IP and digest patterns. store_iocs, extract_article_iocs, run_ioc_add
 * and run_ioc_import write rows for an item. The storage tests share the IocDb fixture, which
 * opens a fresh database in a temporary directory, applies the schema, adds one item and keeps
 * every line sent to the second sink in err, so the command tests can compare exact reports; count
 * and rows read the iocs table back.
 */
#include "ioc/ioc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/regex.h"
#include "ioc/ioc_commands.h"
#include "store/db.h"
#include "support/support.h"

using namespace orvik;
using namespace orvik::ioc;
using orvik::testing::TempDir;

namespace {

// ---------------------------------------------------------------- refang ---

TEST(Refang, UndoesEachMarkerInOrder) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Surrounding blanks are trimmed, and the spaced word forms " dot ", " . " and " at " are
    // replaced together with their blanks. refang does not check that its result is an indicator,
    // so prose such as "meet at noon" also becomes "meet@noon".
    const Case cases[] = {
        {"  evil[.]example  ", "evil.example"},
        {"evil(.)example", "evil.example"},
        {"evil dot example", "evil.example"},
        {"evil[dot]example", "evil.example"},
        {"evil . example", "evil.example"},
        {"hxxps://bad.example/p", "https://bad.example/p"},
        {"hxxp://bad.example/p", "http://bad.example/p"},
        {"hxxps[:]//bad.example", "https://bad.example"},
        {"hxxp[:]//bad[.]example[/]x", "http://bad.example/x"},
        {"https[://]bad.example", "https://bad.example"},
        {"user[at]mail[.]example", "user@mail.example"},
        {"user at mail.example", "user@mail.example"},
        {"meet at noon", "meet@noon"},
        // Upper-case markers are left alone.
        {"evil[DOT]example HXXP://x", "evil[DOT]example HXXP://x"},
        {"a[.]b(.)c[dot]d", "a.b.c.d"},
    };
    // Streaming the input after EXPECT_EQ names the failing case in the report.
    for (const Case& c : cases) EXPECT_EQ(refang(c.in), c.out) << c.in;
}

// -------------------------------------------------------- parse_ioc_line ---

struct LineCase {
    const char* line;
    // std::nullopt means the line must yield no indicator at all.
    std::optional<Ioc> expected;
};

TEST(ParseIocLine, ClassifiesEveryTypeAndRejectsNonIndicators) {
    // Each digest is one character repeated, so only the lengths 64, 40 and 32 decide the type;
    // the upper-case sha1 shows that case is kept in the value.
    const std::string sha256(64, 'a');
    const std::string sha1(40, 'B');
    const std::string md5(32, 'c');
    const std::vector<LineCase> cases = {
        // Bare values, one per type, including defanged forms.
        {"1.2.3.4", Ioc{"1.2.3.4", "ip"}},
        {"1.2.3[.]4", Ioc{"1.2.3.4", "ip"}},
        {"999.999.999.999", Ioc{"999.999.999.999", "ip"}},  // no octet range test here
        {"hxxps://bad[.]example/p", Ioc{"https://bad.example/p", "url"}},
        {"ftp://files.example/x", Ioc{"ftp://files.example/x", "url"}},
        {"user[at]mail[.]example", Ioc{"user@mail.example", "email"}},
        {"cve-2024-12345", Ioc{"cve-2024-12345", "cve"}},
        {"CVE-2024-3400", Ioc{"CVE-2024-3400", "cve"}},
        {"evil[.]example", Ioc{"evil.example", "domain"}},
        {"sub.Evil-Site.co.uk", Ioc{"sub.Evil-Site.co.uk", "domain"}},
        {md5.c_str(), Ioc{md5, "md5"}},
        {sha1.c_str(), Ioc{sha1, "sha1"}},
        {sha256.c_str(), Ioc{sha256, "sha256"}},
        {"deadbeef", Ioc{"deadbeef", "sha256"}},  // other lengths are sha256
        {"1234", Ioc{"1234", "sha256"}},
        // The explicit two-field form.
        {"1.2.3.4,IP", Ioc{"1.2.3.4", "ip"}},
        {"abc,md5", Ioc{"abc", "md5"}},  // a named type is not tested
        {"bad[.]example,domain", Ioc{"bad.example", "domain"}},
        {"https://x.example/a,y", Ioc{"https://x.example/a,y", "url"}},  // not a type
        // Nothing.
        {"1.2.3.4, ip", std::nullopt},  // the type keeps its blank
        {",ip", std::nullopt},
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        {"# 1.2.3.4", std::nullopt},
        {"meet at noon", std::nullopt},
        {"not an indicator", std::nullopt},
        {"1.2.3", std::nullopt},
        {"CVE-2024-123", std::nullopt},
        {"a,b,ip", std::nullopt},
    };
    for (const LineCase& c : cases) {
        // The line is quoted in the failure message so that leading and trailing blanks are
        // visible.
        EXPECT_EQ(parse_ioc_line(c.line), c.expected) << '"' << c.line << '"';
    }
}

// parse_ioc_text applies the line rules to each line in order. A trailing carriage return is
// dropped before parsing, comment and blank lines vanish, duplicates are kept, and a line holding
// invalid UTF-8 is lost without stopping the lines after it.
TEST(ParseIocText, SplitsLinesDropsCarriageReturnsAndRepairsBadBytes) {
    EXPECT_EQ(parse_ioc_text("1.2.3.4\r\nevil[.]example\r\n"),
              (std::vector<Ioc>{{"1.2.3.4", "ip"}, {"evil.example", "domain"}}));
    // A last line without a line feed counts; repeats are kept.
    EXPECT_EQ(parse_ioc_text("# header\n\n8.8.8.8\n8.8.8.8"),
              (std::vector<Ioc>{{"8.8.8.8", "ip"}, {"8.8.8.8", "ip"}}));
    // An invalid byte spoils only its own line.
    EXPECT_EQ(parse_ioc_text("bad\xff\xfe line\n5.6.7.8\n"), (std::vector<Ioc>{{"5.6.7.8", "ip"}}));
}

// ----------------------------------------------------- find_article_iocs ---

TEST(FindArticleIocs, MatchesOnlyWholeAddressesAndDigests) {
    // h64 uses upper-case hex to show that a digest's case is kept in the result.
    const std::string h32(32, 'a'), h40(40, 'b'), h64(64, 'C');
    struct Case {
        std::string text;
        std::vector<Ioc> expected;
    };
    // Addresses are checked octet by octet, so an octet of 256 or a three-part version yields
    // nothing. Matches run left to right without overlap, so "1.2.3.4.5" gives only its first four
    // parts.
    const std::vector<Case> cases = {
        {"C2 at 10.0.0.1 and 192.168.1.254.", {{"10.0.0.1", "ip"}, {"192.168.1.254", "ip"}}},
        {"bad 256.1.1.1 and 10.0.0.256 here", {}},
        {"1.2.3.4.5", {{"1.2.3.4", "ip"}}},
        {"version 1.2.3 only", {}},
        {"md5 " + h32 + " sha1 " + h40 + " sha256 " + h64, {{h32, "md5"}, {h40, "sha1"}, {h64, "sha256"}}},
        // A 64-digit run yields only the sha256; longer or shorter runs nothing.
        {h64, {{h64, "sha256"}}},
        {std::string(65, 'a') + " " + std::string(31, 'a') + " " + std::string(33, 'a'), {}},
        // Partial hashes inside longer word runs do not count.
        {"x" + h32 + " " + h32 + "_", {}},
        // Case is kept; order is by pattern, then by position.
        {h40 + " 1.1.1.1 " + h32, {{"1.1.1.1", "ip"}, {h32, "md5"}, {h40, "sha1"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(find_article_iocs(c.text), c.expected) << c.text;
}

TEST(FindArticleIocs, WordBoundariesAreUnicodeAware) {
    const std::string h32(32, 'd');
    // A letter with a combining accent or a non-ASCII letter next to the
    // digest is a word character, so the digest is not whole.
    EXPECT_TRUE(find_article_iocs("\xC3\xA9" + h32).empty());
    EXPECT_TRUE(find_article_iocs(h32 + "\xCC\x81").empty());
    // Punctuation and non-ASCII white space are boundaries.
    EXPECT_EQ(find_article_iocs("\xE2\x80\x9C" + h32 + "\xE2\x80\x9D"), (std::vector<Ioc>{{h32, "md5"}}));
    // Invalid bytes are repaired, not fatal.
    EXPECT_EQ(find_article_iocs("\xff 8.8.4.4 \xc3"), (std::vector<Ioc>{{"8.8.4.4", "ip"}}));
}

TEST(FindArticleIocs, AgreesWithEachPatternRunOverTheWholeText) {
    // The scan only runs the patterns where they can match; over a mix of
    // tricky fragments it must find exactly what the plain patterns find.
    const Regex ip(R"(\b(?:(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\.){3}(?:25[0-5]|2[0-4]\d|[01]?\d\d?)\b)");
    const Regex md5(R"(\b[a-fA-F0-9]{32}\b)");
    const Regex sha1(R"(\b[a-fA-F0-9]{40}\b)");
    const Regex sha256(R"(\b[a-fA-F0-9]{64}\b)");
    // The fragments sit at the patterns' edges: out-of-range octets, extra dots, non-ASCII digits,
    // runs one longer than a digest, word characters and separators. Random joins of them
    // therefore both form matches and break them.
    const std::vector<std::string> fragments = {
        "1.2.3.4",
        "255.255.255.255",
        "256.1.1.1",
        "01.02.003.4",
        "1.2.3.4.5",
        "..",
        ".",
        "9",
        "\xD9\xA1.\xD9\xA2.\xD9\xA3.\xD9\xA4",  // Arabic-Indic digits
        "\xEF\xBC\x91.2.3.4",                   // a full-width digit
        std::string(32, 'a'),
        std::string(40, 'B'),
        std::string(64, '0'),
        std::string(33, 'c'),
        "\xC3\xA9",
        "\xCC\x81",
        "_",
        "-",
        " ",
        "\n",
        "x",
        "g",
        "\xE2\x80\x94",
        "\xE6\x9D\xB1",
    };
    // A fixed seed and a 64-bit linear congruential step give the same 200 texts on every run, so
    // a failure can be reproduced; the shift keeps only the high bits of the state.
    std::uint64_t state = 42;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 200; ++round) {
        std::string text;
        // Each text joins 1 to 30 fragments picked at random.
        const std::size_t pieces = 1 + next() % 30;
        for (std::size_t k = 0; k < pieces; ++k) text += fragments[next() % fragments.size()];
        std::vector<Ioc> expected;
        // The expected list runs the patterns one after another over the full text, ip first and
        // sha256 last. That is the pattern-then-position order find_article_iocs must reproduce.
        for (const auto& [re, type_name] : {std::pair{&ip, "ip"}, std::pair{&md5, "md5"},
                                            std::pair{&sha1, "sha1"}, std::pair{&sha256, "sha256"}}) {
            const char* type = type_name;  // clang 14 cannot capture a structured binding
            re->for_each(text, [&](const Match& m) {
                expected.push_back(Ioc{std::string(m.group(text)), type});
            });
        }
        // ASSERT stops at the first text that differs, so the report shows one input rather than
        // many.
        ASSERT_EQ(find_article_iocs(text), expected) << text;
    }
}

// ----------------------------------------------------------------- store ---

struct IocDb : ::testing::Test {
    // Members are initialised in declaration order, so the directory exists before path is built,
    // and path exists before the connection opens.
    TempDir dir;
    std::string path = (dir / "ti.db").string();
    store::Connection conn = store::open_connection(path);
    // Row id of the item added in SetUp; tests use item + 100 as an id that has no row.
    std::int64_t item = 0;
    // Lines sent to the second sink, in the order written, each without its trailing line feed.
    std::vector<std::string> err;

    void SetUp() override {
        // The schema must exist before add_item can insert into items.
        store::apply_schema(conn);
        item = add_item("https://news.example/a");
        // The first sink discards its lines and the second records them into err, so each test
        // sees only what the code under test reported there.
        set_line_sinks([](std::string_view) {},
                       [this](std::string_view line) {
                           if (line.ends_with('\n')) line.remove_suffix(1);
                           err.emplace_back(line);
                       });
    }
    // The second sink captures this fixture, so both sinks are cleared before the fixture goes
    // away.
    void TearDown() override { set_line_sinks({}, {}); }

    // Inserts a bare item with fixed source fields and returns its new row id.
    std::int64_t add_item(const std::string& url) {
        conn.execute("INSERT INTO items(source, source_url, item_url) VALUES ('s', 'f', ?1)", {url});
        return conn.last_insert_rowid();
    }
    // where is pasted into the SQL as it stands; the default "1" counts every row.
    std::int64_t count(const std::string& where = "1") {
        return store::query_one_row(conn, "SELECT COUNT(*) FROM iocs WHERE " + where, {},
                                    [](const store::Row& r) { return r.integer(0); });
    }
    // Gives one string per iocs row in id order: the type, the value, then "t" when ingested_at is
    // set or "-" when it is NULL.
    std::vector<std::string> rows() {
        std::vector<std::string> out;
        conn.query("SELECT type, value, IFNULL(ingested_at,'-') FROM iocs ORDER BY id", {},
                   [&](const store::Row& r) {
                       out.push_back(r.text(0) + " " + r.text(1) + (r.text(2) == "-" ? " -" : " t"));
                   });
        return out;
    }
};

TEST_F(IocDb, StoreIocsCountsOnlyNewRowsAndSharesOneTime) {
    EXPECT_EQ(store_iocs(conn, item, {}), 0);
    const std::vector<Ioc> batch = {{"1.2.3.4", "ip"}, {"evil.example", "domain"}, {"1.2.3.4", "ip"}};
    EXPECT_EQ(store_iocs(conn, item, batch), 2);
    EXPECT_EQ(store_iocs(conn, item, batch), 0);
    EXPECT_EQ(count("first_seen_at = ingested_at AND ingested_at LIKE '%+00:00'"), 2);
    EXPECT_FALSE(conn.in_transaction());
}

TEST_F(IocDb, StoreIocsIsAllOrNothing) {
    // An unknown item fails on the foreign key.
    EXPECT_THROW(store_iocs(conn, item + 100, {{"1.2.3.4", "ip"}}), store::DbError);
    EXPECT_FALSE(conn.in_transaction());
    // A failure on the last of 1,000 rows leaves none of them.
    conn.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON iocs WHEN NEW.value = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::vector<Ioc> batch;
    // These are 999 distinct addresses: i / 250 gives the third octet, 0 to 3, and i % 250 the
    // fourth, so i = 998 is 10.0.3.248.
    for (int i = 0; i < 999; ++i)
        batch.push_back({"10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250), "ip"});
    // The refused value is the 1,000th entry, so every earlier insert must be rolled back for
    // count to be 0.
    batch.push_back({"boom", "domain"});
    EXPECT_THROW(store_iocs(conn, item, batch), store::DbError);
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(conn.in_transaction());
}

// A row of an item that is not stored is refused and dropped; a write that
// fails throws, so that the item's own transaction fails and is counted.
TEST_F(IocDb, ExtractArticleIocsStoresMatchesOnceAndDropsOnlyRefusedRows) {
    // The second call, with a later time, keeps the first first_seen_at. Article matches leave
    // ingested_at NULL, and the digest seen twice in one text is stored once. The IP row comes
    // first because matches are ordered by pattern.
    const std::string h64(64, 'e');
    const std::string text = "seen " + h64 + " twice " + h64 + " from 8.8.8.8";
    extract_article_iocs(conn, item, text, "2024-01-01T00:00:00+00:00");
    extract_article_iocs(conn, item, text, "2024-02-01T00:00:00+00:00");
    EXPECT_EQ(rows(), (std::vector<std::string>{"ip 8.8.8.8 -", "sha256 " + h64 + " -"}));
    EXPECT_EQ(count("first_seen_at = '2024-01-01T00:00:00+00:00'"), 2);
    // An unknown item: every insert fails and is dropped.
    EXPECT_NO_THROW(extract_article_iocs(conn, item + 100, text, "t"));
    EXPECT_EQ(count(), 2);
    // query_only makes every write fail, and that failure must be passed on rather than dropped
    // like a refused row.
    conn.exec("PRAGMA query_only = ON");
    EXPECT_THROW(extract_article_iocs(conn, item, "new 9.9.9.9", "t"), store::DbError);
    conn.exec("PRAGMA query_only = OFF");
    EXPECT_EQ(count(), 2);
}

// ------------------------------------------------------ ioc-add / import ---

TEST_F(IocDb, IocAddStoresOnceAndReportsTheCount) {
    // Each run reports through the second sink how many rows were new, so the repeat reports 0.
    run_ioc_add(conn, "1.2.3[.]4", std::nullopt, item);
    run_ioc_add(conn, "1.2.3[.]4", std::nullopt, item);
    const std::string id = std::to_string(item);
    EXPECT_EQ(err, (std::vector<std::string>{"Inserted 1 IOC(s) for item_id=" + id,
                                             "Inserted 0 IOC(s) for item_id=" + id}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"ip 1.2.3.4 t"}));
}

// The type is joined to the value as a second field, so "MD5" acts like ",MD5" typed on the line.
// A URL absorbs an unknown type, while any other value with an unknown type parses to nothing and
// raises the error.
TEST_F(IocDb, IocAddWithTypeUsesTheTwoFieldForm) {
    run_ioc_add(conn, "abc", std::string("MD5"), item);                    // taken as named
    run_ioc_add(conn, "https://x.example/a", std::string("bogus"), item);  // url keeps ",bogus"
    try {
        run_ioc_add(conn, "1.2.3.4", std::string("bogus"), item);  // nothing
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "No valid IOC found in input.");
    }
    // Without a type, a multi-line value is parsed line by line, one row per line.
    run_ioc_add(conn, "ab.example\n5.6.7.8", std::nullopt, item);  // two lines
    EXPECT_EQ(rows(), (std::vector<std::string>{"md5 abc t", "url https://x.example/a,bogus t",
                                                "domain ab.example t", "ip 5.6.7.8 t"}));
}

TEST_F(IocDb, IocCommandsFailWithoutItemOrWithUnknownItem) {
    try {
        run_ioc_add(conn, "1.2.3.4", std::nullopt, std::nullopt);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "ITEM_ID is required for IocAdd");
    }
    // The item check comes before the file is read: a missing file with no item reports the
    // missing item, not the file.
    try {
        run_ioc_import(conn, (dir / "missing.txt").string(), std::nullopt);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "ITEM_ID is required for IocImport");
    }
    // An unknown item is refused with its own message and no chained causes.
    try {
        run_ioc_add(conn, "1.2.3.4", std::nullopt, item + 100);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "no item with id " + std::to_string(item + 100));
        EXPECT_TRUE(e.causes().empty());
    }
    try {
        // A read failure keeps the path in the message, with the operating system's text as its
        // one cause.
        run_ioc_import(conn, (dir / "missing.txt").string(), item);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "reading file " + (dir / "missing.txt").string());
        EXPECT_EQ(e.causes(), std::vector<std::string>{"No such file or directory (os error 2)"});
    }
    // Not UTF-8 (what a UTF-16 editor writes): a read failure, nothing stored.
    const auto utf16 = dir / "utf16.txt";
    // The length 18 is passed explicitly because the literal holds NUL bytes that would end the
    // string early: 2 bytes before the characters plus four pieces of 4 bytes each.
    orvik::testing::write_file(utf16, std::string("\xff\xfe"
                                                  "1\0.\0"
                                                  "2\0.\0"
                                                  "3\0.\0"
                                                  "4\0\n\0",
                                                  18));
    try {
        run_ioc_import(conn, utf16.string(), item);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "reading file " + utf16.string());
        EXPECT_EQ(e.causes(), std::vector<std::string>{"stream did not contain valid UTF-8"});
    }
    // None of the failures stored a row or printed an Inserted line.
    EXPECT_EQ(count(), 0);
    EXPECT_TRUE(err.empty());
}

TEST_F(IocDb, IocImportReadsEveryLine) {
    const auto file = dir / "list.txt";
    // Carriage returns, the comment line and the blank line are dropped, and the two remaining
    // lines give one row each.
    orvik::testing::write_file(file, "# list\r\nevil[.]example\r\n\r\n1.2.3.4,ip\r\n");
    run_ioc_import(conn, file.string(), item);
    const auto empty = dir / "empty.txt";
    orvik::testing::write_file(empty, "# nothing\n\n   \n");
    // A file with no indicator raises an error instead of reporting Inserted 0, so err holds only
    // the first import's line.
    try {
        run_ioc_import(conn, empty.string(), item);
        FAIL() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "No valid IOCs found in file " + empty.string());
    }
    EXPECT_EQ(err, (std::vector<std::string>{"Inserted 2 IOC(s) from " + file.string() +
                                             " for item_id=" + std::to_string(item)}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"domain evil.example t", "ip 1.2.3.4 t"}));
}

TEST_F(IocDb, ValuesTooLongToStoreArePassedOverAndCounted) {
    // Pads the 20-byte prefix with 'a' to exactly bytes bytes, so url_of(4097) is one byte over
    // the 4096 limit.
    const auto url_of = [](std::size_t bytes) {
        const std::string head = "http://long.example/";
        return head + std::string(bytes - head.size(), 'a');
    };
    const auto file = dir / "long.txt";
    // Three values are over the limit: two URLs and the 5000-digit md5 line. They are counted as
    // skipped, while the 4096-byte URL and the address are stored.
    orvik::testing::write_file(file, url_of(200000) + "\n" + url_of(4097) + "\n" + url_of(4096) + "\n" +
                                         "1.2.3.4\n" + std::string(5000, 'f') + ",md5\n");
    run_ioc_import(conn, file.string(), item);
    // A single add reports its skip without a file name, then inserts 0.
    run_ioc_add(conn, url_of(4097), std::nullopt, item);
    const std::string id = std::to_string(item);
    EXPECT_EQ(err, (std::vector<std::string>{"Skipped 3 IOC(s) longer than 4096 bytes from " + file.string(),
                                             "Inserted 2 IOC(s) from " + file.string() + " for item_id=" + id,
                                             "Skipped 1 IOC(s) longer than 4096 bytes",
                                             "Inserted 0 IOC(s) for item_id=" + id}));
    EXPECT_EQ(rows(), (std::vector<std::string>{"url " + url_of(4096) + " t", "ip 1.2.3.4 t"}));
    // The storage itself passes them over on every path.
    EXPECT_EQ(store_iocs(conn, item, {{url_of(4097), "url"}, {"5.6.7.8", "ip"}}), 1);
    EXPECT_EQ(count("length(value) > 4096"), 0);
}

}  // namespace
