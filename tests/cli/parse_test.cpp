// The command-line table: what each argument vector yields, and the exact
// usage errors with their status.
#include <gtest/gtest.h>

#include <functional>

#include "cli/cli.h"

namespace orvik::cli {
namespace {

// Prepends a fixed program path as argv[0], so each case lists only the words typed after the
// program. Usage lines then read "orvik-ti", because the parser names the program by the last path
// component of argv[0]. UsageLinesNameTheProgramAsStarted shows "/opt/tools/ti" giving "ti".
std::vector<std::string> argv_of(std::vector<std::string> words) {
    words.insert(words.begin(), "/some/where/orvik-ti");
    return words;
}

// Runs parse_command_line on the words with that argv[0]. env defaults to an empty ParseEnv. The
// taxii cases pass ParseEnv{"from-env.db"} to supply the database path that taxii-ingest falls
// back on when --db-path is absent.
ParseOutcome parse(std::vector<std::string> words, ParseEnv env = {}) {
    return parse_command_line(argv_of(std::move(words)), env);
}

// Returns the text before the first newline. When there is none, find gives npos and substr keeps
// the whole string. The tests compare only this "error: ..." line because the rest of the report
// holds usage, tips or argument lists.
std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

// One case that must parse: the words, a check run on the resulting Cli, and an optional
// environment for the taxii subcommands.
struct FieldCase {
    std::vector<std::string> words;
    std::function<void(const Cli&)> check;
    ParseEnv env = {};
};

// Every vector here must parse with nothing written to either stream. Each check then reads the
// defaults or the given values out of the Cli and its command variant.
TEST(CommandLine, ArgumentVectorsYieldTheirFields) {
    const std::vector<FieldCase> cases = {
        {{"stats"},
         [](const Cli& c) {
             // With no global options given, the global fields hold their defaults: ti.db,
             // feeds.yaml, sources.yaml, concurrency 6 and timeout 30 seconds.
             EXPECT_EQ(c.db, "ti.db");
             EXPECT_EQ(c.feeds, "feeds.yaml");
             EXPECT_EQ(c.sources, "sources.yaml");
             EXPECT_EQ(c.concurrency, 6u);
             EXPECT_EQ(c.timeout, 30u);
             // std::get throws std::bad_variant_access if the parsed command is another
             // alternative, and gtest reports that thrown exception as a failure of this test.
             auto& s = std::get<Stats>(c.command);
             EXPECT_EQ(s.days, 14);
             EXPECT_FALSE(s.include_junk);
         }},
        {{"--db", "other.db", "--timeout", "0", "--concurrency", "2", "stats", "--days", "-3"},
         [](const Cli& c) {
             EXPECT_EQ(c.db, "other.db");
             // A timeout of 0 passes the parser unchanged. Only concurrency has a separate check,
             // require_concurrency, which SmallShared shows throwing on 0.
             EXPECT_EQ(c.timeout, 0u);
             EXPECT_EQ(c.concurrency, 2u);
             // "-3" after --days is taken as the value, although it begins with "-", because it is
             // a negative number and --days is numeric.
             EXPECT_EQ(std::get<Stats>(c.command).days, -3);
         }},
        {{"--db=eq.db", "list", "--limit=7"},
         [](const Cli& c) {
             // The "--name=value" form works for global and subcommand options alike. Here
             // --limit=7 yields 7.
             EXPECT_EQ(c.db, "eq.db");
             EXPECT_EQ(std::get<List>(c.command).limit, 7u);
         }},
        {{"ingest", "--feeds", "mine.yaml", "--concurrency", "3", "--timeout", "5", "--sources", "s.yml"},
         [](const Cli& c) {
             // Options given after "ingest" fill the Ingest variant's own fields. The global Cli
             // fields with the same names keep their defaults, so code that runs ingest must read
             // the variant, not the globals.
             EXPECT_EQ(c.feeds, "feeds.yaml");
             EXPECT_EQ(c.sources, "sources.yaml");
             EXPECT_EQ(c.concurrency, 6u);
             EXPECT_EQ(c.timeout, 30u);
             auto& i = std::get<Ingest>(c.command);
             EXPECT_EQ(i.feeds, "mine.yaml");
             EXPECT_EQ(i.sources, "s.yml");
             EXPECT_EQ(i.concurrency, 3u);
             EXPECT_EQ(i.timeout, 5u);
         }},
        {{"ingest"},
         [](const Cli& c) {
             auto& i = std::get<Ingest>(c.command);
             // The ingest subcommand has its own defaults, 8 and 20. These differ from the global
             // 6 and 30, so one set of defaults cannot stand in for the other.
             EXPECT_EQ(i.concurrency, 8u);
             EXPECT_EQ(i.timeout, 20u);
         }},
        {{"list"},
         [](const Cli& c) {
             // list defaults to 50 rows and excludes junk.
             EXPECT_EQ(std::get<List>(c.command).limit, 50u);
             EXPECT_FALSE(std::get<List>(c.command).include_junk);
         }},
        {{"list", "--include-junk"},
         [](const Cli& c) { EXPECT_TRUE(std::get<List>(c.command).include_junk); }},
        {{"retain"}, [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<Retain>(c.command)); }},
        {{"export"},
         [](const Cli& c) {
             auto& e = std::get<Export>(c.command);
             // export writes 1000 rows to output.csv by default; export-iocs, below, writes 5000
             // to iocs.csv.
             EXPECT_EQ(e.out, "output.csv");
             EXPECT_EQ(e.limit, 1000u);
         }},
        {{"export-iocs"},
         [](const Cli& c) {
             auto& e = std::get<ExportIocs>(c.command);
             EXPECT_EQ(e.out, "iocs.csv");
             EXPECT_EQ(e.limit, 5000u);
         }},
        {{"export-artifacts", "--kind", "yara"},
         [](const Cli& c) {
             auto& e = std::get<ExportArtifacts>(c.command);
             EXPECT_EQ(e.kind, "yara");
             EXPECT_EQ(e.out, "artifacts.ndjson");
             // The days default for export-artifacts is 0, while stats, find-by-tag and
             // auto-export default to 14.
             EXPECT_EQ(e.days, 0);
             EXPECT_FALSE(e.include_junk);
             EXPECT_EQ(e.limit, 100000u);
         }},
        {{"ingest-twitter"},
         [](const Cli& c) {
             auto& t = std::get<IngestTwitter>(c.command);
             EXPECT_EQ(t.twitter, "twitter.yaml");
             // An absent --bearer leaves the optional empty. The next case shows that an explicit
             // empty string is a distinct, present value.
             EXPECT_FALSE(t.bearer.has_value());
             EXPECT_EQ(t.max_results, 50);
             EXPECT_EQ(t.lang, "en");
             EXPECT_EQ(t.concurrency, 6u);
             EXPECT_EQ(t.timeout, 20u);
         }},
        {{"ingest-twitter", "--max-results", "255", "--bearer", ""},
         [](const Cli& c) {
             auto& t = std::get<IngestTwitter>(c.command);
             // 255 is the top of the accepted 0..=255 range for --max-results. The usage cases
             // show 256 being refused.
             EXPECT_EQ(t.max_results, 255);
             // "--bearer" followed by "" stores an optional holding the empty string, not nullopt.
             // So the empty word is taken as the value rather than skipped.
             EXPECT_EQ(t.bearer, std::optional<std::string>(""));
         }},
        {{"ingest-twitter-users", "--max-results", "0"},
         [](const Cli& c) {
             auto& t = std::get<IngestTwitterUsers>(c.command);
             // 0 is the bottom of the --max-results range and is accepted.
             EXPECT_EQ(t.max_results, 0);
             // Both exclude flags default to true. They take no value: "--exclude-retweets=false"
             // is a usage error, so the command line cannot turn them off.
             EXPECT_TRUE(t.exclude_retweets);
             EXPECT_TRUE(t.exclude_replies);
             EXPECT_EQ(t.concurrency, 3u);
             EXPECT_EQ(t.timeout, 20u);
         }},
        {{"ingest-twitter-users", "--exclude-retweets", "--exclude-replies"},
         [](const Cli& c) {
             auto& t = std::get<IngestTwitterUsers>(c.command);
             // The users variant defaults max_results to 5, concurrency to 3 and timeout to 20.
             // These are not the same defaults as the plain twitter ingest (50, 6, 20).
             EXPECT_EQ(t.max_results, 5);
             EXPECT_TRUE(t.exclude_retweets);
             EXPECT_TRUE(t.exclude_replies);
         }},
        {{"add-tag", "--item-url", "https://a/1", "--name", "apt"},
         [](const Cli& c) {
             auto& t = std::get<AddTag>(c.command);
             EXPECT_EQ(t.item_url, "https://a/1");
             EXPECT_EQ(t.name, "apt");
             // add-tag fills kind with "custom" when --kind is not given.
             EXPECT_EQ(t.kind, "custom");
         }},
        {{"find-by-tag", "--name", "x"},
         [](const Cli& c) { EXPECT_EQ(std::get<FindByTag>(c.command).days, 14); }},
        {{"add-artifact", "--item-url", "u", "--kind", "yara", "--content", "rule x {}"},
         [](const Cli& c) {
             auto& a = std::get<AddArtifact>(c.command);
             // name defaults to the empty string. file stays unset, and content holds only what
             // --content gave.
             EXPECT_EQ(a.name, "");
             EXPECT_FALSE(a.file.has_value());
             EXPECT_EQ(a.content, std::optional<std::string>("rule x {}"));
         }},
        {{"auto-export"},
         [](const Cli& c) {
             auto& a = std::get<AutoExport>(c.command);
             // With no --webhook-header and no --webhook-url, the header list is empty and the URL
             // is unset. out_dir is the current folder ".".
             EXPECT_TRUE(a.webhook_header.empty());
             EXPECT_FALSE(a.webhook_url.has_value());
             EXPECT_EQ(a.out_dir, ".");
             EXPECT_EQ(a.days, 14);
             EXPECT_EQ(a.concurrency, 8u);
         }},
        {{"auto-export", "--webhook-header", "B: 2", "--webhook-url", "http://h/", "--webhook-header",
          "A: 1"},
         [](const Cli& c) {
             auto& a = std::get<AutoExport>(c.command);
             // Repeated --webhook-header values are kept in the order typed, not sorted. Another
             // option between the repeats does not reset the list.
             EXPECT_EQ(a.webhook_header, (std::vector<std::string>{"B: 2", "A: 1"}));
             EXPECT_EQ(a.webhook_url, std::optional<std::string>("http://h/"));
         }},
        {{"ingest-single-feed", "https://f/rss"},
         [](const Cli& c) { EXPECT_EQ(std::get<IngestSingleFeed>(c.command).url, "https://f/rss"); }},
        {{"ingest-single", "https://a/b"},
         [](const Cli& c) {
             auto& i = std::get<IngestSingle>(c.command);
             EXPECT_EQ(i.url, "https://a/b");
             // The optional second positional, source, stays unset when only the URL is given.
             EXPECT_FALSE(i.source.has_value());
         }},
        // A word that names another subcommand is just a value here.
        {{"ingest-single", "list", "stats"},
         [](const Cli& c) {
             auto& i = std::get<IngestSingle>(c.command);
             // Once ingest-single is chosen, following words fill its positionals in order: url,
             // then source. This holds even when the words spell other subcommand names.
             EXPECT_EQ(i.url, "list");
             EXPECT_EQ(i.source, std::optional<std::string>("stats"));
         }},
        {{"ioc-add", "1.2.3[.]4"},
         [](const Cli& c) {
             auto& i = std::get<IocAdd>(c.command);
             // The value is stored exactly as typed, brackets included. Parsing does not rewrite
             // it.
             EXPECT_EQ(i.value, "1.2.3[.]4");
             EXPECT_FALSE(i.type.has_value());
             EXPECT_FALSE(i.item_id.has_value());
         }},
        {{"ioc-add", "v", "42"},
         [](const Cli& c) {
             auto& i = std::get<IocAdd>(c.command);
             // The second positional is the type, a string. So "42" lands in type and item_id
             // stays unset; only a third word fills item_id.
             EXPECT_EQ(i.type, std::optional<std::string>("42"));
             EXPECT_FALSE(i.item_id.has_value());
         }},
        {{"ioc-add", "example.org", "domain", "-7"},
         [](const Cli& c) {
             // item_id is parsed as a signed 64-bit number, so a negative third positional such as
             // -7 is accepted.
             EXPECT_EQ(std::get<IocAdd>(c.command).item_id, std::optional<std::int64_t>(-7));
         }},
        {{"ioc-import", "list.txt", "12"},
         [](const Cli& c) {
             auto& i = std::get<IocImport>(c.command);
             EXPECT_EQ(i.file, "list.txt");
             EXPECT_EQ(i.item_id, std::optional<std::int64_t>(12));
         }},
        {{"ingest-other", "--dir", "rules", "--kind", "yara"},
         [](const Cli& c) {
             auto& i = std::get<IngestOther>(c.command);
             EXPECT_EQ(i.dir, "rules");
             EXPECT_EQ(i.kind, "yara");
         }},
        {{"export-stix"},
         [](const Cli& c) { EXPECT_EQ(std::get<ExportStix>(c.command).out, "exports/iocs_stix.json"); }},
        {{"export-iocs-csv"},
         [](const Cli& c) { EXPECT_EQ(std::get<ExportIocsCsv>(c.command).out, "exports/iocs.csv"); }},
        {{"summarize-one", "42"}, [](const Cli& c) { EXPECT_EQ(std::get<SummarizeOne>(c.command).id, 42); }},
        {{"update-techniques", "-9223372036854775808"},
         [](const Cli& c) {
             // The smallest 64-bit value parses. The usage cases show 9223372036854775808 too
             // large for update-techniques and -9223372036854775809 too small for backfill-tags.
             EXPECT_EQ(std::get<UpdateTechniques>(c.command).id, std::numeric_limits<std::int64_t>::min());
         }},
        {{"taxii-serve"},
         [](const Cli& c) {
             // taxii-serve leaves db_path unset even when the environment supplies a path. The env
             // fallback applies to taxii-ingest, not to this command's parsed fields.
             auto& t = std::get<TaxiiServe>(c.command).args;
             EXPECT_EQ(t.bind, "127.0.0.1:8080");
             EXPECT_FALSE(t.api_key.has_value());
             EXPECT_FALSE(t.db_path.has_value());
         },
         ParseEnv{"from-env.db"}},
        {{"taxii-ingest"},
         [](const Cli& c) {
             auto& t = std::get<TaxiiIngest>(c.command);
             // With no --db-path, taxii-ingest takes the path from the environment. Without one,
             // the usage cases show a missing-argument error instead.
             EXPECT_EQ(t.db_path, "from-env.db");
             EXPECT_EQ(t.api_root, "/api/");
             EXPECT_EQ(t.collection, "Enterprise ATT&CK");
             EXPECT_EQ(t.api_key, "");
             EXPECT_EQ(t.server.rfind("https://", 0), 0u) << t.server;
             EXPECT_GE(t.server.size(), 7u);
             EXPECT_EQ(t.server.substr(t.server.size() - 7), "/taxii/");
         },
         ParseEnv{"from-env.db"}},
        {{"taxii-ingest", "--db-path", "given.db"},
         [](const Cli& c) { EXPECT_EQ(std::get<TaxiiIngest>(c.command).db_path, "given.db"); },
         ParseEnv{"from-env.db"}},
        {{"ingest-pdf-url", "--url", "https://r/x.pdf"},
         [](const Cli& c) {
             auto& p = std::get<IngestPdfUrl>(c.command);
             EXPECT_EQ(p.url, "https://r/x.pdf");
             EXPECT_FALSE(p.source.has_value());
         }},
        {{"backfill-tags"},
         [](const Cli& c) { EXPECT_FALSE(std::get<BackfillTags>(c.command).days.has_value()); }},
        {{"backfill-tags", "30"},
         [](const Cli& c) {
             // A positional "30" fills the optional days.
             EXPECT_EQ(std::get<BackfillTags>(c.command).days, std::optional<std::int64_t>(30));
         }},
        {{"reset-db"}, [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<ResetDb>(c.command)); }},
    };
    // The words are joined with trailing spaces into the trace, so a failing check names its case.
    // ASSERT_TRUE returns from the whole test, so the first case that fails to parse skips all
    // later cases.
    for (const auto& tc : cases) {
        std::string joined;
        for (const auto& w : tc.words) joined += w + " ";
        SCOPED_TRACE(joined);
        ParseOutcome o = parse(tc.words, tc.env);
        ASSERT_TRUE(o.cli.has_value()) << o.err;
        // Successful parses print nothing. Output only appears for help, version or errors.
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        tc.check(*o.cli);
    }
}

// One case that must fail as a usage error, with the expected first message line and the usage
// line printed below it.
struct UsageCase {
    std::vector<std::string> words;
    std::string message;  // the first line after "error: "
    std::string usage;    // the usage line of the error
};

// Each case must yield no Cli, status 2 and an empty standard output. Standard error must start
// with "error: " plus the message, and must contain the usage line framed by blank lines and
// followed by the help hint.
TEST(CommandLine, UsageErrorsExitWithStatusTwo) {
    // The top-level usage line appears when the error falls on a program option or before any
    // subcommand is chosen.
    const std::string top = "Usage: orvik-ti [OPTIONS] <COMMAND>";
    // Once a subcommand is chosen, the usage line names it. Program options such as --db after it
    // are "unexpected". Numbers accept only plain digits: a sign on an unsigned option, hex,
    // spaces and decimal points all give "invalid digit". Empty text and overflow have their own
    // messages. An undecodable byte such as "\xff" is refused as invalid UTF-8.
    const std::vector<UsageCase> cases = {
        {{"--db", "x.db"}, "'orvik-ti' requires a subcommand but one was not provided", top},
        {{"bogus"}, "unrecognized subcommand 'bogus'", top},
        {{"--bogus", "stats"}, "unexpected argument '--bogus' found", top},
        {{"stats", "--db", "x.db"}, "unexpected argument '--db' found", "Usage: orvik-ti stats [OPTIONS]"},
        {{"stats", "-V"}, "unexpected argument '-V' found", "Usage: orvik-ti stats [OPTIONS]"},
        {{"retain", "--days", "3"}, "unexpected argument '--days' found", "Usage: orvik-ti retain"},
        {{"enrich-iocs", "x"}, "unexpected argument 'x' found", "Usage: orvik-ti enrich-iocs"},
        {{"list", "stats"}, "unexpected argument 'stats' found", "Usage: orvik-ti list [OPTIONS]"},
        {{"--timeout", "abc", "stats"},
         "invalid value 'abc' for '--timeout <TIMEOUT>': invalid digit found in string",
         top},
        {{"--concurrency", "1.5", "stats"},
         "invalid value '1.5' for '--concurrency <CONCURRENCY>': invalid digit found in string",
         top},
        {{"--timeout", "0x10", "stats"},
         "invalid value '0x10' for '--timeout <TIMEOUT>': invalid digit found in string",
         top},
        {{"--timeout", "-1", "stats"},
         "invalid value '-1' for '--timeout <TIMEOUT>': invalid digit found in string",
         top},
        {{"--timeout", " 5", "stats"},
         "invalid value ' 5' for '--timeout <TIMEOUT>': invalid digit found in string",
         top},
        {{"--timeout", "", "stats"},
         "invalid value '' for '--timeout <TIMEOUT>': cannot parse integer from empty string",
         top},
        {{"--timeout", "18446744073709551616", "stats"},
         "invalid value '18446744073709551616' for '--timeout <TIMEOUT>': number too large to fit in target type",
         top},
        {{"--db", "a.db", "--db", "b.db", "stats"},
         "the argument '--db <DB>' cannot be used multiple times",
         top},
        {{"--db"}, "a value is required for '--db <DB>' but none was supplied", top},
        {{"list", "--limit"},
         "a value is required for '--limit <LIMIT>' but none was supplied",
         "Usage: orvik-ti list [OPTIONS]"},
        {{"ingest-twitter", "--max-results", "256"},
         "invalid value '256' for '--max-results <MAX_RESULTS>': 256 is not in 0..=255",
         "Usage: orvik-ti ingest-twitter [OPTIONS]"},
        {{"ingest-twitter-users", "--max-results", "-1"},
         "invalid value '-1' for '--max-results <MAX_RESULTS>': -1 is not in 0..=255",
         "Usage: orvik-ti ingest-twitter-users [OPTIONS]"},
        {{"ingest-twitter-users", "--exclude-retweets=false"},
         "unexpected value 'false' for '--exclude-retweets' found; no more were expected",
         "Usage: orvik-ti ingest-twitter-users [OPTIONS]"},
        {{"list", "--include-junk=true"},
         "unexpected value 'true' for '--include-junk' found; no more were expected",
         "Usage: orvik-ti list [OPTIONS]"},
        {{"list", "--include-junk", "--include-junk"},
         "the argument '--include-junk' cannot be used multiple times",
         "Usage: orvik-ti list [OPTIONS]"},
        {{"export-artifacts"},
         "the following required arguments were not provided:",
         "Usage: orvik-ti export-artifacts [OPTIONS] --kind <KIND>"},
        {{"ingest-single-feed"},
         "the following required arguments were not provided:",
         "Usage: orvik-ti ingest-single-feed <URL>"},
        {{"ingest-single-feed", "--url", "x"},
         "unexpected argument '--url' found",
         "Usage: orvik-ti ingest-single-feed <URL>"},
        {{"ingest-single", "--url", "x"},
         "unexpected argument '--url' found",
         "Usage: orvik-ti ingest-single <URL> [SOURCE]"},
        {{"ioc-add", "a", "b", "3", "d"},
         "unexpected argument 'd' found",
         "Usage: orvik-ti ioc-add <VALUE> [TYPE] [ITEM_ID]"},
        {{"ioc-import", "f.txt", "x"},
         "invalid value 'x' for '[ITEM_ID]': invalid digit found in string",
         "Usage: orvik-ti ioc-import <FILE> [ITEM_ID]"},
        {{"summarize-one"},
         "the following required arguments were not provided:",
         "Usage: orvik-ti summarize-one <ID>"},
        {{"summarize-one", "4x"},
         "invalid value '4x' for '<ID>': invalid digit found in string",
         "Usage: orvik-ti summarize-one <ID>"},
        {{"update-techniques", "9223372036854775808"},
         "invalid value '9223372036854775808' for '<ID>': number too large to fit in target type",
         "Usage: orvik-ti update-techniques <ID>"},
        {{"backfill-tags", "-9223372036854775809"},
         "invalid value '-9223372036854775809' for '[DAYS]': number too small to fit in target type",
         "Usage: orvik-ti backfill-tags [DAYS]"},
        {{"taxii-ingest"},
         "the following required arguments were not provided:",
         "Usage: orvik-ti taxii-ingest [OPTIONS] --db-path <DB_PATH>"},
        {{"ingest-other", "--dir", "d"},
         "the following required arguments were not provided:",
         "Usage: orvik-ti ingest-other --dir <DIR> --kind <KIND>"},
        {{"stats", "\xff"}, "invalid UTF-8 was detected in one or more arguments", top},
        {{"help", "bogus"}, "unrecognized subcommand 'bogus'", top},
    };
    // Same word joining and trace as in the first test, so each failure names its case.
    for (const auto& tc : cases) {
        std::string joined;
        for (const auto& w : tc.words) joined += w + " ";
        SCOPED_TRACE(joined);
        ParseOutcome o = parse(tc.words);
        EXPECT_FALSE(o.cli.has_value());
        // Status 2 marks a usage error. EmptyPathsAreRefused shows status 1 for the later
        // empty-path check.
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_EQ(o.out, "");
        // Only the first line is compared exactly. Tips and argument lists may follow it.
        EXPECT_EQ(first_line(o.err), "error: " + tc.message);
        // find rather than equality, because a tip or list of required arguments may sit between
        // the message and the usage block. The usage block and the closing hint must still appear
        // as one exact run of text.
        EXPECT_NE(o.err.find("\n\n" + tc.usage + "\n\nFor more information, try '--help'.\n"),
                  std::string::npos)
            << o.err;
    }
}

// Which word is an option's value: never a word that begins with "-",
// except a negative number for a numeric option; "--name=" is the empty value.
TEST(CommandLine, OptionValuesNeverTakeTheNextOption) {
    // An empty error means the parse must succeed, and then check is called. check defaults to an
    // empty std::function, which throws std::bad_function_call if called, so every success case
    // must supply one.
    struct Case {
        std::vector<std::string> words;
        std::string error;  // the first line after "error: "; empty: the parse succeeds
        std::string usage;
        std::function<void(const Cli&)> check = {};
    };
    const std::string top = "Usage: orvik-ti [OPTIONS] <COMMAND>";
    // A word that begins with "-" is never taken as a value, including "-" alone. The exception is
    // a negative number for a numeric option, and only when the whole word is a number. "-2" after
    // the unsigned --concurrency is taken and then fails the digit check. "-1" after the text
    // option --content is not taken.
    const std::vector<Case> cases = {
        // An option followed by another option has no value.
        {{"export", "--out", "--include-junk"},
         "a value is required for '--out <OUT>' but none was supplied",
         "Usage: orvik-ti export [OPTIONS]"},
        {{"--db", "--timeout", "5", "stats"},
         "a value is required for '--db <DB>' but none was supplied",
         top},
        {{"--timeout", "-h", "stats"},
         "a value is required for '--timeout <TIMEOUT>' but none was supplied",
         top},
        {{"stats", "--days", "--include-junk"},
         "a value is required for '--days <DAYS>' but none was supplied",
         "Usage: orvik-ti stats [OPTIONS]"},
        {{"find-by-tag", "--name", "-x"},
         "a value is required for '--name <NAME>' but none was supplied",
         "Usage: orvik-ti find-by-tag [OPTIONS] --name <NAME>"},
        {{"list", "--limit", "-"},
         "a value is required for '--limit <LIMIT>' but none was supplied",
         "Usage: orvik-ti list [OPTIONS]"},
        {{"auto-export", "--webhook-header", "-H"},
         "a value is required for '--webhook-header <WEBHOOK_HEADER>' but none was supplied",
         "Usage: orvik-ti auto-export [OPTIONS]"},
        // A negative number is a value only for a numeric option, and only when it is one.
        {{"add-artifact", "--item-url", "u", "--kind", "k", "--content", "-1"},
         "a value is required for '--content <CONTENT>' but none was supplied",
         "Usage: orvik-ti add-artifact [OPTIONS] --item-url <ITEM_URL> --kind <KIND>"},
        {{"stats", "--days", "-3x"},
         "a value is required for '--days <DAYS>' but none was supplied",
         "Usage: orvik-ti stats [OPTIONS]"},
        {{"stats", "--days", "-9"},
         "",
         "",
         [](const Cli& c) { EXPECT_EQ(std::get<Stats>(c.command).days, -9); }},
        {{"export-artifacts", "--kind", "yara", "--days", "-0"},
         "",
         "",
         [](const Cli& c) { EXPECT_EQ(std::get<ExportArtifacts>(c.command).days, 0); }},
        {{"--concurrency", "-2", "stats"},
         "invalid value '-2' for '--concurrency <CONCURRENCY>': invalid digit found in string",
         top},
        {{"--timeout", "-1.5", "stats"},
         "invalid value '-1.5' for '--timeout <TIMEOUT>': invalid digit found in string",
         top},
        {{"backfill-tags", "-5"},
         "",
         "",
         [](const Cli& c) {
             // A negative number is also accepted as a numeric positional, with no "--" needed.
             EXPECT_EQ(std::get<BackfillTags>(c.command).days, std::optional<std::int64_t>(-5));
         }},
        // "--name=" is the empty value, which the option's own check judges.
        {{"--db=", "stats"}, "", "", [](const Cli& c) { EXPECT_EQ(c.db, ""); }},
        {{"--db=", "list", "stats"}, "unexpected argument 'stats' found", "Usage: orvik-ti list [OPTIONS]"},
        {{"stats", "--days="},
         "invalid value '' for '--days <DAYS>': cannot parse integer from empty string",
         "Usage: orvik-ti stats [OPTIONS]"},
        {{"ingest-twitter", "--bearer=", "--lang", "de"},
         "",
         "",
         [](const Cli& c) {
             // "--bearer=" gives a present empty token, and parsing continues with --lang.
             auto& t = std::get<IngestTwitter>(c.command);
             EXPECT_EQ(t.bearer, std::optional<std::string>(""));
             EXPECT_EQ(t.lang, "de");
         }},
        // "=" is how a value that begins with "-" is given.
        {{"add-artifact", "--item-url", "u", "--kind", "k", "--content=--not-an-option"},
         "",
         "",
         [](const Cli& c) {
             // The "=" form is the way to give a value that begins with "-". The text after the
             // first "=" is taken whole.
             EXPECT_EQ(std::get<AddArtifact>(c.command).content,
                       std::optional<std::string>("--not-an-option"));
         }},
        // A word that names a subcommand can still be a value.
        {{"--db", "list", "stats"},
         "",
         "",
         [](const Cli& c) {
             // "list" is consumed as the value of --db, so "stats" is the subcommand.
             EXPECT_EQ(c.db, "list");
             EXPECT_TRUE(std::holds_alternative<Stats>(c.command));
         }},
    };
    // One loop serves both success and failure cases, keyed on whether error is empty.
    for (const auto& tc : cases) {
        std::string joined;
        for (const auto& w : tc.words) joined += w + " ";
        SCOPED_TRACE(joined);
        ParseOutcome o = parse(tc.words);
        // Standard output must stay empty whether the parse succeeds or fails.
        EXPECT_EQ(o.out, "");
        // On success, standard error must be empty and the case's check runs. continue skips the
        // failure assertions.
        if (tc.error.empty()) {
            ASSERT_TRUE(o.cli.has_value()) << o.err;
            EXPECT_EQ(o.err, "");
            tc.check(*o.cli);
            continue;
        }
        // On failure, the case expects status 2, the exact first line, and the usage block with
        // the help hint.
        EXPECT_FALSE(o.cli.has_value());
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_EQ(first_line(o.err), "error: " + tc.error);
        EXPECT_NE(o.err.find("\n\n" + tc.usage + "\n\nFor more information, try '--help'.\n"),
                  std::string::npos)
            << o.err;
    }
}

// How words are told apart: "--" ends the options, and the words after it
// are the subcommand's positionals, never options of the program (a
// subcommand without room for them refuses them); short letters group, "-5"
// is a word, and "--flag=" is the bare flag.
TEST(CommandLine, DoubleDashGroupedLettersAndNumbers) {
    // outcome is "ok", "help", or the expected first error line after "error: ". check is used
    // only for "ok".
    struct Case {
        std::vector<std::string> words;
        std::string outcome;  // "ok", "help", or the first error line after "error: "
        std::function<void(const Cli&)> check = {};
    };
    // After "--", words go to the subcommand's positionals. A subcommand with no positionals
    // refuses them, and a later "--" is just a word. A negative number fills a positional, but
    // stats has none, so "-5" is refused there. Grouped short letters are read left to right:
    // "-hx" reaches h first and prints help, while "-xh" fails on the unknown x. "--include-junk="
    // is the bare flag.
    const std::vector<Case> cases = {
        {{"ingest-single", "--", "--weird"},
         "ok",
         [](const Cli& c) { EXPECT_EQ(std::get<IngestSingle>(c.command).url, "--weird"); }},
        {{"ioc-add", "a", "--", "-1"},
         "ok",
         [](const Cli& c) { EXPECT_EQ(std::get<IocAdd>(c.command).type, std::optional<std::string>("-1")); }},
        {{"ingest-single", "-5", "-6"},
         "ok",
         [](const Cli& c) {
             EXPECT_EQ(std::get<IngestSingle>(c.command).source, std::optional<std::string>("-6"));
         }},
        {{"--", "stats"}, "ok", [](const Cli& c) { EXPECT_TRUE(std::holds_alternative<Stats>(c.command)); }},
        {{"stats", "--include-junk="},
         "ok",
         [](const Cli& c) { EXPECT_TRUE(std::get<Stats>(c.command).include_junk); }},
        {{"stats", "--", "--days", "3"}, "unexpected argument '--days' found"},
        {{"stats", "--", "--db", "other.db"}, "unexpected argument '--db' found"},
        {{"update-techniques", "5", "--", "--db", "other.db"}, "unexpected argument '--db' found"},
        {{"ingest-single", "u", "--", "--source", "--db"}, "unexpected argument '--db' found"},
        {{"stats", "--", "--"}, "unexpected argument '--' found"},
        {{"ingest-single", "--", "u", "--"},
         "ok",
         [](const Cli& c) {
             EXPECT_EQ(std::get<IngestSingle>(c.command).source, std::optional<std::string>("--"));
             // A "--" inside the subcommand leaves the program options untouched, so db keeps its
             // ti.db default.
             EXPECT_EQ(c.db, "ti.db");
         }},
        {{"stats", "-5"}, "unexpected argument '-5' found"},
        {{"list", "-xh"}, "unexpected argument '-xh' found"},
        {{"help", "list", "stats"}, "unrecognized subcommand 'stats'"},
        {{"-hV"}, "help"},
        {{"stats", "-hx"}, "help"},
        {{"help", "-h"}, "help"},
    };
    // Each case dispatches on its outcome string: "ok", "help", or an expected error line.
    for (const auto& tc : cases) {
        std::string joined;
        for (const auto& w : tc.words) joined += w + " ";
        SCOPED_TRACE(joined);
        ParseOutcome o = parse(tc.words);
        // ASSERT_TRUE returns from the whole test, so an unexpected parse failure ends the
        // remaining cases too.
        if (tc.outcome == "ok") {
            ASSERT_TRUE(o.cli.has_value()) << o.err;
            tc.check(*o.cli);
        } else if (tc.outcome == "help") {
            // Help requested by a flag exits 0 and prints its usage line to standard output.
            EXPECT_EQ(o.exit_code, 0);
            EXPECT_NE(o.out.find("Usage: orvik-ti"), std::string::npos) << o.out;
        } else {
            // Any other outcome must be a usage error with status 2 and the given first line.
            EXPECT_EQ(o.exit_code, 2);
            EXPECT_EQ(first_line(o.err), "error: " + tc.outcome);
        }
    }
}

// A mistyped name gets a hint naming what was probably meant; a word far
// from every name gets none.
TEST(CommandLine, MistypedNamesGetATip) {
    // tip is the expected text after "tip: ". Empty means the report must contain no tip at all.
    struct Case {
        std::vector<std::string> words;
        std::string tip;  // empty: no tip line
    };
    // A near miss of a subcommand or option name gets a tip naming the likely word. A program
    // option placed after a subcommand gets a tip to move it forward, in both the spaced and "="
    // forms. Words far from every name, and known names in the wrong place, get no tip.
    const std::vector<Case> cases = {
        {{"lst"}, "a similar subcommand exists: 'list'"},
        {{"stast"}, "a similar subcommand exists: 'stats'"},
        {{"ingest-yesterday"}, "a similar subcommand exists: 'ingest-yesterday-only'"},
        {{"taxii-serv"}, "a similar subcommand exists: 'taxii-serve'"},
        {{"help", "exprot"}, "a similar subcommand exists: 'export'"},
        {{"frobnicate"}, ""},
        {{"list", "--limt", "5"}, "a similar argument exists: '--limit'"},
        {{"list", "--include_junk"}, "a similar argument exists: '--include-junk'"},
        {{"--tiemout", "5", "stats"}, "a similar argument exists: '--timeout'"},
        {{"stats", "--db", "x.db"},
         "'--db' is an option of the program itself: put it before the subcommand"},
        {{"stats", "--db=x.db"}, "'--db' is an option of the program itself: put it before the subcommand"},
        {{"list", "--zzzzzz"}, ""},
        {{"list", "stats"}, ""},
        // A known name out of place was not mistyped: no tip names the word itself.
        {{"help", "list", "stats"}, ""},
        {{"stats", "--", "--days", "3"}, ""},
    };
    for (const auto& tc : cases) {
        // The trace shows only the first one or two words, which is enough to tell these cases
        // apart.
        SCOPED_TRACE(tc.words.front() + (tc.words.size() > 1 ? " " + tc.words[1] : ""));
        ParseOutcome o = parse(tc.words);
        // Every case here is a usage error with status 2, tip or not.
        EXPECT_EQ(o.exit_code, 2);
        // The tip is found by its marker, a blank line followed by "  tip: ".
        const auto at = o.err.find("\n\n  tip: ");
        if (tc.tip.empty()) {
            EXPECT_EQ(at, std::string::npos) << o.err;
        } else {
            ASSERT_NE(at, std::string::npos) << o.err;
            // at is the first of the two newlines. "\n\n  tip: " is 9 characters, so the tip text
            // starts at at + 9. The search for its end starts at at + 2 to skip the two leading
            // newlines. For "\n\n  tip: x\n" starting at 0, the end is 10 and the length 10 - 0 -
            // 9 = 1, giving "x".
            EXPECT_EQ(o.err.substr(at + 9, o.err.find('\n', at + 2) - at - 9), tc.tip) << o.err;
        }
    }
}

// A path given as empty text is refused before anything runs, like an
// empty --db: the error report names the option, status 1.
TEST(CommandLine, EmptyPathsAreRefused) {
    // option is the name the error must report, such as "--out" or a positional placeholder like
    // "<FILE>". Empty means the vector must parse.
    struct Case {
        std::vector<std::string> words;
        std::string option;  // empty: accepted
    };
    // An empty path is refused whether given as a separate "" word or with "--name=". A positional
    // path is reported by its placeholder. When several paths are empty, the global one is
    // reported first. Text options that are not paths may be empty, and so may --db.
    const std::vector<Case> cases = {
        {{"--feeds", "", "stats"}, "--feeds"},
        {{"--sources=", "stats"}, "--sources"},
        {{"ingest", "--feeds", ""}, "--feeds"},
        {{"ingest", "--sources="}, "--sources"},
        {{"export", "--out", ""}, "--out"},
        {{"export-iocs", "--out="}, "--out"},
        {{"ingest-twitter", "--twitter", ""}, "--twitter"},
        {{"ingest-twitter-users", "--twitter="}, "--twitter"},
        {{"add-artifact", "--item-url", "u", "--kind", "yara", "--file", ""}, "--file"},
        {{"export-artifacts", "--kind", "yara", "--out="}, "--out"},
        {{"auto-export", "--out-dir="}, "--out-dir"},
        {{"auto-export", "--feeds", ""}, "--feeds"},
        {{"auto-export", "--sources="}, "--sources"},
        {{"ioc-import", ""}, "<FILE>"},
        {{"ingest-other", "--dir", "", "--kind", "yara"}, "--dir"},
        {{"export-stix", "--out="}, "--out"},
        {{"export-iocs-csv", "--out", ""}, "--out"},
        {{"taxii-serve", "--db-path="}, "--db-path"},
        {{"taxii-ingest", "--db-path", ""}, "--db-path"},
        // The global paths come first.
        {{"--feeds=", "export", "--out="}, "--feeds"},
        // Texts that are not paths may be empty; so may --db here (run preparation refuses it).
        {{"add-tag", "--item-url", "u", "--name", "", "--kind", ""}, ""},
        {{"taxii-ingest", "--db-path", "x.db", "--api-root", "", "--api-key", ""}, ""},
        {{"--db", "", "stats"}, ""},
        {{"auto-export", "--out-dir", "out"}, ""},
    };
    // Accepted cases only need a Cli. Refused cases must match the whole standard-error text
    // exactly.
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& w : c.words) joined += w + " ";
        SCOPED_TRACE(joined);
        ParseOutcome o = parse(c.words);
        if (c.option.empty()) {
            EXPECT_TRUE(o.cli.has_value()) << o.err;
            continue;
        }
        EXPECT_FALSE(o.cli.has_value());
        // Status 1, not the 2 used for usage errors. There is also no usage block or help hint:
        // the report is the single "Error:" line checked below.
        EXPECT_EQ(o.exit_code, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "Error: empty path given for '" + c.option + "': a file or folder name is needed\n");
    }
}

TEST(CommandLine, MissingArgumentsAreListedOnePerLine) {
    // add-tag is given only --kind, so both of its required options are missing.
    ParseOutcome o = parse({"add-tag", "--kind", "k"});
    EXPECT_EQ(o.exit_code, 2);
    // rfind(text, 0) == 0 is a prefix test, since rfind from position 0 can only match at 0. Each
    // missing argument sits on its own two-space-indented line, and a blank line closes the list.
    EXPECT_EQ(o.err.rfind("error: the following required arguments were not provided:\n"
                          "  --item-url <ITEM_URL>\n"
                          "  --name <NAME>\n\n",
                          0),
              0u)
        << o.err;

    // A missing subcommand lists every subcommand in brackets. Only the start (ingest, list,
    // retain) and end (backfill-tags, reset-db, help) are pinned, so inserting a subcommand in the
    // middle keeps this passing.
    o = parse({"--db", "x.db"});
    EXPECT_NE(o.err.find("\n  [subcommands: ingest, list, retain, "), std::string::npos) << o.err;
    EXPECT_NE(o.err.find(", backfill-tags, reset-db, help]\n"), std::string::npos) << o.err;
}

TEST(CommandLine, VersionAndHelp) {
    // Both version flags print the same line to standard output with status 0, and nothing on
    // standard error.
    for (const char* flag : {"-V", "--version"}) {
        ParseOutcome o = parse({flag});
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_EQ(o.out, "orvik-ti v1.1\n");
        EXPECT_EQ(o.err, "");
    }
    // No argument at all: the help, on standard error, status 2.
    ParseOutcome none = parse_command_line({"orvik-ti"}, {});
    // With no words at all, the full help goes to standard error with status 2. The next lines
    // show that --help prints the same text to standard output with status 0.
    EXPECT_EQ(none.exit_code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, help_text("orvik-ti"));

    ParseOutcome top = parse({"--help"});
    EXPECT_EQ(top.exit_code, 0);
    EXPECT_EQ(top.out, help_text("orvik-ti"));
    // The help opens with the title, a blank line, the top usage line and the Commands heading, in
    // that order.
    EXPECT_EQ(
        top.out.rfind("Orvik Threat Intelligence\n\nUsage: orvik-ti [OPTIONS] <COMMAND>\n\nCommands:\n", 0),
        0u);
    // -h and the bare help subcommand print exactly the same text as --help.
    EXPECT_EQ(parse({"-h"}).out, top.out);
    EXPECT_EQ(parse({"help"}).out, top.out);
    // The subcommands in declaration order, each with its help text.
    std::size_t at = 0;
    // Checks order as well as presence. Each name is searched from just past the previous match,
    // so a subcommand listed out of order fails to be found. at = found + 1 moves past the newline
    // that began the match.
    for (std::size_t i = 0; i < command_count; ++i) {
        // The trailing space makes "ingest" match only its own line, not "ingest-twitter" or
        // "ingest-single".
        std::size_t found = top.out.find(std::string("\n  ") + command_name(i) + " ", at);
        // backfill-tags has no description, so its line ends right after the name and the usual
        // trailing space never appears.
        if (std::string(command_name(i)) == "backfill-tags")  // no help text: nothing after the name
            found = top.out.find("\n  backfill-tags\n", at);
        ASSERT_NE(found, std::string::npos) << command_name(i);
        at = found + 1;
    }
    // These lines must appear byte for byte, including the column padding. Widening a name or an
    // option placeholder shifts the padding and breaks these matches.
    for (
        const char* line :
        {"  ingest                   Ingest feeds\n",
         "  taxii-serve              Orvik TI read-only local  TAXII 2.1 API\n",
         "  taxii-ingest             Ingest IOCs via TAXII from a TAXII server (Defaults to MITRE's TAXII server')\n",
         "  ingest-other             Sigma Rule Ingestion (under construction) YARA Rule Ingestion (under construction)\n",
         "      --db <DB>                    SQLite DB path [default: ti.db]\n",
         "      --concurrency <CONCURRENCY>  Max parallel feed/article tasks [default: 6]\n",
         "      --timeout <TIMEOUT>          HTTP request timeout (seconds) [default: 30]\n",
         "  -V, --version                    Print version\n"})
        EXPECT_NE(top.out.find(line), std::string::npos) << line;

    // Every subcommand answers --help (and `help NAME`) on standard output.
    for (std::size_t i = 0; i < command_count; ++i) {
        // Subcommand help goes to standard output with status 0. It starts with a usage line
        // naming the subcommand and lists -h/--help, but not --version, which is offered only at
        // the top level.
        SCOPED_TRACE(command_name(i));
        std::vector<std::string> words = {command_name(i), "--help"};
        ParseOutcome o = parse(words);
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_NE(o.out.find(std::string("Usage: orvik-ti ") + command_name(i)), std::string::npos);
        EXPECT_NE(o.out.find("  -h, --help"), std::string::npos);
        EXPECT_EQ(o.out.find("--version"), std::string::npos);
        // `help NAME` must print exactly what `NAME --help` prints.
        EXPECT_EQ(parse({"help", command_name(i)}).out, o.out);
    }
}

TEST(CommandLine, SubcommandHelpShowsOptionsAndDefaults) {
    struct Case {
        const char* command;
        std::vector<std::string> lines;
    };
    // Each listed line must appear exactly as written in that subcommand's help. Defaults are
    // shown in brackets even for flags ("[default: false]", "[default: true]") and for an empty
    // default ("[default: ]").
    const std::vector<Case> cases = {
        {"list",
         {"List items (table) ordered by earliest publish time\n\nUsage: orvik-ti list [OPTIONS]\n\nOptions:\n",
          "      --limit <LIMIT>  [default: 50]\n",
          "      --include-junk   Include junk items [default: false]\n"}},
        {"auto-export",
         {"      --webhook-header <WEBHOOK_HEADER>  Optional extra header for webhook POST, repeatable, e.g. "
          "--webhook-header \"Authorization: Splunk <token>\"\n",
          "      --days <DAYS>                      Days cutoff for exports (default 14) [default: 14]\n",
          "      --out-dir <OUT_DIR>                [default: .]\n"}},
        {"ingest-twitter-users", {"      --exclude-retweets           [default: true]\n"}},
        {"ingest-single-feed",
         {"Usage: orvik-ti ingest-single-feed <URL>\n\nArguments:\n"
          "  <URL>  RSS/Atom feed URL to ingest once (debug/testing)\n"}},
        {"ioc-add",
         {"  [TYPE]     Optional IOC type override (ip, domain, url, md5, sha1, sha256, email, cve)\n"}},
        {"add-artifact", {"      --name <NAME>          [default: ]\n"}},
        {"taxii-serve",
         {"      --api-key <API_KEY>  API key for Authorization: Bearer <key>\n",
          "      --db-path <DB_PATH>  Optional DB path; if omitted, uses ORVIK_TI_DB\n"}},
        {"backfill-tags", {"Usage: orvik-ti backfill-tags [DAYS]\n\nArguments:\n  [DAYS]\n"}},
    };
    // One --help parse per subcommand. Each expected line is looked up on its own, and a miss
    // prints the whole help for comparison.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.command);
        ParseOutcome o = parse({tc.command, "--help"});
        for (const auto& line : tc.lines)
            EXPECT_NE(o.out.find(line), std::string::npos) << line << "\n---\n" << o.out;
    }
    // backfill-tags has no help text: its help starts with the usage line.
    EXPECT_EQ(parse({"backfill-tags", "-h"}).out.rfind("Usage: ", 0), 0u);
}

TEST(CommandLine, HelpWinsOverMissingArguments) {
    // --help wins even though add-tag's required --item-url and --name are missing. Help is
    // printed with status 0 before any check for required arguments.
    ParseOutcome o = parse({"add-tag", "--help"});
    EXPECT_EQ(o.exit_code, 0);
    EXPECT_EQ(o.out.rfind("Add a tag to an item\n", 0), 0u);
}

TEST(CommandLine, UsageLinesNameTheProgramAsStarted) {
    // The usage line names the program by the last component of argv[0], here "ti", both for a
    // usage error and for the help printed with no arguments.
    ParseOutcome o = parse_command_line({"/opt/tools/ti", "--bogus"}, {});
    EXPECT_NE(o.err.find("\nUsage: ti [OPTIONS] <COMMAND>\n"), std::string::npos) << o.err;
    o = parse_command_line({"/opt/tools/ti"}, {});
    EXPECT_NE(o.err.find("\nUsage: ti [OPTIONS] <COMMAND>\n"), std::string::npos);
    // The version line always names orvik-ti.
    EXPECT_EQ(parse_command_line({"/opt/tools/ti", "-V"}, {}).out, "orvik-ti v1.1\n");
}

TEST(CommandLine, SmallShared) {
    // The message depends on whether the variable is unset (no argument) or set but empty
    // (argument true). The error carries no causes.
    EXPECT_EQ(missing_db_path_error().message(), "ORVIK_TI_DB not set and no --db-path given");
    EXPECT_TRUE(missing_db_path_error().causes().empty());
    EXPECT_EQ(missing_db_path_error(true).message(), "ORVIK_TI_DB is empty and no --db-path given");
    // require_concurrency throws Error on 0 and accepts 1. Parsing itself lets 0 through.
    EXPECT_THROW(require_concurrency(0), Error);
    EXPECT_NO_THROW(require_concurrency(1));
    // command_name accepts either a Commands value or an index into the declaration order. Index 0
    // is "ingest", matching the first line of the help listing.
    EXPECT_STREQ(command_name(Commands{ResetDb{}}), "reset-db");
    EXPECT_STREQ(command_name(std::size_t(0)), "ingest");
}

}  // namespace
}  // namespace orvik::cli
