#pragma once
// The parsed command line of orvik-ti: the global options and one record per
// subcommand. Member initialisers are the command line's defaults, so a
// default-constructed record is what the parser yields when no option is given.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"

namespace orvik::cli {

struct Ingest {
    std::string feeds = "feeds.yaml";
    std::string sources = "sources.yaml";
    std::size_t concurrency = 8;
    std::uint64_t timeout = 20;
};
struct List {
    std::size_t limit = 50;
    bool include_junk = false;
};
struct Retain {};
struct Export {
    std::string out = "output.csv";
    std::size_t limit = 1000;
    bool include_junk = false;
};
struct ExportIocs {
    std::string out = "iocs.csv";
    std::size_t limit = 5000;
    bool include_junk = false;
};
struct Stats {
    std::int64_t days = 14;
    bool include_junk = false;
};
struct IngestTwitter {
    std::string twitter = "twitter.yaml";
    std::optional<std::string> bearer;
    std::uint8_t max_results = 50;
    std::string lang = "en";
    std::size_t concurrency = 6;
    std::uint64_t timeout = 20;
};
struct IngestTwitterUsers {
    std::string twitter = "twitter.yaml";
    std::optional<std::string> bearer;
    std::uint8_t max_results = 5;
    bool exclude_retweets = true;  // always true: the flag cannot turn it off
    bool exclude_replies = true;   // always true
    std::size_t concurrency = 3;
    std::uint64_t timeout = 20;
};
struct AddTag {
    std::string item_url;
    std::string name;
    std::string kind = "custom";
};
struct ListTags {
    std::string item_url;
};
struct FindByTag {
    std::string name;
    std::int64_t days = 14;
    bool include_junk = false;
};
struct AddArtifact {
    std::string item_url;
    std::string kind;
    std::string name;  // default: empty text
    std::optional<std::string> file;
    std::optional<std::string> content;
};
struct ListArtifacts {
    std::string item_url;
};
struct ExportArtifacts {
    std::string kind;
    std::string out = "artifacts.ndjson";
    std::int64_t days = 0;
    bool include_junk = false;
    std::size_t limit = 100000;
};
struct AutoExport {
    std::string feeds = "feeds.yaml";
    std::string sources = "sources.yaml";
    std::string out_dir = ".";
    std::int64_t days = 14;
    bool include_junk = false;
    std::optional<std::string> webhook_url;
    std::vector<std::string> webhook_header;
    std::size_t concurrency = 8;
    std::uint64_t timeout = 20;
};
struct IngestSingleFeed {
    std::string url;
};
struct IngestSingle {
    std::string url;
    std::optional<std::string> source;
};
struct IocAdd {
    std::string value;
    std::optional<std::string> type;
    std::optional<std::int64_t> item_id;
};
struct IocImport {
    std::string file;
    std::optional<std::int64_t> item_id;
};
struct IngestYesterdayOnly {};
struct IngestOther {
    std::string dir;
    std::string kind;
};
struct ExtractIocsFromRules {};
struct EnrichIocs {};
struct ExportStix {
    std::string out = "exports/iocs_stix.json";
};
struct ExportIocsCsv {
    std::string out = "exports/iocs.csv";
};
struct SummarizeBatch {};
struct SummarizeOne {
    std::int64_t id = 0;
};
struct UpdateTechniques {
    std::int64_t id = 0;
};
struct TaxiiServeArgs {
    std::string bind = "127.0.0.1:8080";
    std::optional<std::string> api_key;
    std::optional<std::string> db_path;  // the command falls back to ORVIK_TI_DB itself
};
struct TaxiiServe {
    TaxiiServeArgs args;
};
struct TaxiiIngest {
    std::string server;  // default: the configured public ATT&CK TAXII discovery URL
    std::string api_root = "/api/";
    std::string collection = "Enterprise ATT&CK";
    std::string db_path;  // required; the parser falls back to ORVIK_TI_DB
    std::string api_key;  // default: empty text (no key sent)
};
struct IngestPdfUrl {
    std::string url;
    std::optional<std::string> source;
};
struct BackfillTags {
    std::optional<std::int64_t> days;
};
struct ResetDb {};

// One alternative per subcommand, in the order of the help. The command table
// (command_table.cpp) names and describes each; it must list them in this
// order, or the build fails.
using Commands =
    std::variant<Ingest, List, Retain, Export, ExportIocs, Stats, IngestTwitter, IngestTwitterUsers, AddTag,
                 ListTags, FindByTag, AddArtifact, ListArtifacts, ExportArtifacts, AutoExport,
                 IngestSingleFeed, IngestSingle, IocAdd, IocImport, IngestYesterdayOnly, IngestOther,
                 ExtractIocsFromRules, EnrichIocs, ExportStix, ExportIocsCsv, SummarizeBatch, SummarizeOne,
                 UpdateTechniques, TaxiiServe, TaxiiIngest, IngestPdfUrl, BackfillTags, ResetDb>;

inline constexpr std::size_t command_count = std::variant_size_v<Commands>;

struct Cli {
    std::string db = "ti.db";
    Commands command;
    std::string feeds = "feeds.yaml";
    std::string sources = "sources.yaml";
    std::size_t concurrency = 6;
    std::uint64_t timeout = 30;
};

// The subcommand's name on the command line, from the command table.
const char* command_name(const Commands& command);
const char* command_name(std::size_t index);  // by position, 0-based

// What the environment contributes to parsing.
struct ParseEnv {
    std::optional<std::string> orvik_ti_db;  // fallback of taxii-ingest --db-path
    static ParseEnv from_process();
};

// The parser's result: either a Cli, or what to print and the exit status
// (help and version: standard output, 0; no argument: help on standard
// error, 2; usage errors: standard error, 2; a path option given as empty
// text: "Error: empty path given for '--out': ..." on standard error, 1).
struct ParseOutcome {
    std::optional<Cli> cli;
    int exit_code = 0;
    std::string out;
    std::string err;
};

// args[0] is the program path; its file name names the program in usage lines.
ParseOutcome parse_command_line(const std::vector<std::string>& args, const ParseEnv& env);

// The help text of the top-level command (empty name) or of one subcommand,
// as `--help` prints it. `program` is the name used in usage lines.
std::string help_text(const std::string& program, const std::string& subcommand = {});

// The error of taxii-serve when neither --db-path nor ORVIK_TI_DB gives a
// database: "ORVIK_TI_DB not set ...", or "... is empty ..." for a variable
// set to the empty text.
Error missing_db_path_error(bool variable_empty = false);

// Commands that run bounded task batches refuse a concurrency of 0 with this
// error (a batch with no permits would never start a task).
void require_concurrency(std::size_t concurrency, const char* option = "--concurrency");

}  // namespace orvik::cli
