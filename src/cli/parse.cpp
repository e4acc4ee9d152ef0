// The command-line definition and its parse. Which word is an option's value
// is decided here first (with_option_values); CLI11 then matches the words
// against the definition (names, subcommand scope, left-over words); the
// checks of counts, types, required arguments and every text shown to the user
// (help, usage lines, error messages) are made here from one table, so they do
// not depend on the library's own wording.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <stdexcept>

#include "config/site_settings.h"
#include "base/text.h"
#include "cli/cli.h"

namespace orvik::cli {

namespace {

enum class Kind { Text, OptText, List, Flag, Usize, U64, I64, U8, OptI64 };

struct ArgDef {
    std::string id;
    Kind kind = Kind::Text;
    bool positional = false;
    bool required = false;
    std::optional<std::string> default_text;
    std::string help;
    std::optional<std::string> env;  // environment fallback (shown in help)

    std::string long_name() const {
        std::string s = "--" + id;
        std::replace(s.begin(), s.end(), '_', '-');
        return s;
    }
    std::string value_name() const { return text::ascii_upper(id); }
    bool takes_value() const { return kind != Kind::Flag; }
    // How the argument is named in usage lines and messages.
    std::string display() const {
        if (positional) return required ? "<" + value_name() + ">" : "[" + value_name() + "]";
        if (!takes_value()) return long_name();
        return long_name() + " <" + value_name() + ">";
    }
};

struct CommandDef {
    std::string name;
    std::string help;
    std::vector<ArgDef> args;
};

// --- building the table -------------------------------------------------

ArgDef opt(std::string id, Kind kind, std::optional<std::string> def, std::string help = {}) {
    ArgDef a;
    a.id = std::move(id);
    a.kind = kind;
    a.default_text = std::move(def);
    a.help = std::move(help);
    return a;
}
ArgDef req(std::string id, std::string help = {}) {
    ArgDef a;
    a.id = std::move(id);
    a.required = true;
    a.help = std::move(help);
    return a;
}
ArgDef pos(std::string id, Kind kind, bool required, std::string help = {}) {
    ArgDef a;
    a.id = std::move(id);
    a.kind = kind;
    a.positional = true;
    a.required = required;
    a.help = std::move(help);
    return a;
}
ArgDef flag(std::string id, bool def, std::string help = {}) {
    return opt(std::move(id), Kind::Flag, def ? "true" : "false", std::move(help));
}
template <typename T>
std::string num(T v) {
    return std::to_string(v);
}

CommandDef top_command() {
    const Cli d;
    return {"orvik-ti",
            "Orvik Threat Intelligence",
            {opt("db", Kind::Text, d.db, "SQLite DB path"),
             opt("feeds", Kind::Text, d.feeds, "Path to feeds.yaml"),
             opt("sources", Kind::Text, d.sources, "Path to sources.yaml (optional)"),
             opt("concurrency", Kind::Usize, num(d.concurrency), "Max parallel feed/article tasks"),
             opt("timeout", Kind::U64, num(d.timeout), "HTTP request timeout (seconds)")}};
}

std::vector<CommandDef> subcommands(const ParseEnv& env) {
    std::vector<CommandDef> v;
    {
        const Ingest d;
        v.push_back({"ingest",
                     "Ingest feeds",
                     {opt("feeds", Kind::Text, d.feeds), opt("sources", Kind::Text, d.sources),
                      opt("concurrency", Kind::Usize, num(d.concurrency),
                          "Concurrency (simultaneous HTTP requests)"),
                      opt("timeout", Kind::U64, num(d.timeout), "HTTP timeout seconds")}});
    }
    {
        const List d;
        v.push_back({"list",
                     "List items (table) ordered by earliest publish time",
                     {opt("limit", Kind::Usize, num(d.limit)),
                      flag("include_junk", d.include_junk, "Include junk items")}});
    }
    v.push_back({"retain", "Apply retention: mark >3d as junk, delete >30d", {}});
    {
        const Export d;
        v.push_back({"export",
                     "Export items to CSV for Excel",
                     {opt("out", Kind::Text, d.out), opt("limit", Kind::Usize, num(d.limit)),
                      flag("include_junk", d.include_junk, "Include junk items too")}});
    }
    {
        const ExportIocs d;
        v.push_back({"export-iocs",
                     "Export extracted IOCs to CSV",
                     {opt("out", Kind::Text, d.out), opt("limit", Kind::Usize, num(d.limit)),
                      flag("include_junk", d.include_junk, "Include items marked as junk")}});
    }
    {
        const Stats d;
        v.push_back({"stats",
                     "Show high-level stats (last N days)",
                     {opt("days", Kind::I64, num(d.days)),
                      flag("include_junk", d.include_junk, "Include items marked as junk")}});
    }
    {
        const IngestTwitter d;
        v.push_back({"ingest-twitter",
                     "Ingest recent tweets for hashtags and accounts (requires X/Twitter API Bearer) "
                     "(Under Construction)",
                     {opt("twitter", Kind::Text, d.twitter),
                      opt("bearer", Kind::OptText, std::nullopt,
                          "Override bearer from CLI or env if not in YAML"),
                      opt("max_results", Kind::U8, num(unsigned(d.max_results))),
                      opt("lang", Kind::Text, d.lang),
                      opt("concurrency", Kind::Usize, num(d.concurrency)),
                      opt("timeout", Kind::U64, num(d.timeout))}});
    }
    {
        const IngestTwitterUsers d;
        v.push_back({"ingest-twitter-users",
                     "Ingest recent tweets for specific users (user timeline API) (Under Construction)",
                     {opt("twitter", Kind::Text, d.twitter), opt("bearer", Kind::OptText, std::nullopt),
                      opt("max_results", Kind::U8, num(unsigned(d.max_results))),
                      flag("exclude_retweets", d.exclude_retweets),
                      flag("exclude_replies", d.exclude_replies),
                      opt("concurrency", Kind::Usize, num(d.concurrency)),
                      opt("timeout", Kind::U64, num(d.timeout))}});
    }
    {
        const AddTag d;
        v.push_back({"add-tag",
                     "Add a tag to an item",
                     {req("item_url"), req("name"), opt("kind", Kind::Text, d.kind)}});
    }
    v.push_back({"list-tags", "List tags for an item", {req("item_url")}});
    {
        const FindByTag d;
        v.push_back({"find-by-tag",
                     "Find items by tag (last N days)",
                     {req("name"), opt("days", Kind::I64, num(d.days)),
                      flag("include_junk", d.include_junk)}});
    }
    {
        const AddArtifact d;
        v.push_back({"add-artifact",
                     "Attach an artifact (rule/playbook) to an item",
                     {req("item_url"), req("kind"), opt("name", Kind::Text, d.name),
                      opt("file", Kind::OptText, std::nullopt,
                          "Provide either --file or --content (file takes precedence)"),
                      opt("content", Kind::OptText, std::nullopt)}});
    }
    v.push_back({"list-artifacts", "List artifacts for an item", {req("item_url")}});
    {
        const ExportArtifacts d;
        v.push_back({"export-artifacts",
                     "Export all artifacts of a kind (optionally last N days) to a file",
                     {req("kind"), opt("out", Kind::Text, d.out), opt("days", Kind::I64, num(d.days)),
                      flag("include_junk", d.include_junk), opt("limit", Kind::Usize, num(d.limit))}});
    }
    {
        const AutoExport d;
        v.push_back(
            {"auto-export",
             "Ingest, then export articles + IOCs; optionally push IOCs to a webhook (JSON)",
             {opt("feeds", Kind::Text, d.feeds), opt("sources", Kind::Text, d.sources),
              opt("out_dir", Kind::Text, d.out_dir),
              opt("days", Kind::I64, num(d.days), "Days cutoff for exports (default 14)"),
              flag("include_junk", d.include_junk, "Include junk items in exports"),
              opt("webhook_url", Kind::OptText, std::nullopt,
                  "Optional webhook URL to POST IOCs JSON (e.g., Splunk HEC / custom collector)"),
              opt("webhook_header", Kind::List, std::nullopt,
                  "Optional extra header for webhook POST, repeatable, e.g. --webhook-header "
                  "\"Authorization: Splunk <token>\""),
              opt("concurrency", Kind::Usize, num(d.concurrency), "Concurrency for ingest"),
              opt("timeout", Kind::U64, num(d.timeout), "HTTP timeout (seconds) for ingest/webhook")}});
    }
    v.push_back({"ingest-single-feed",
                 "Ingest Single Feed",
                 {pos("url", Kind::Text, true, "RSS/Atom feed URL to ingest once (debug/testing)")}});
    v.push_back({"ingest-single",
                 "Ingest a Single URL",
                 {pos("url", Kind::Text, true), pos("source", Kind::OptText, false)}});
    v.push_back(
        {"ioc-add",
         "Add a single IOC manually (defanged or normal)",
         {pos("value", Kind::Text, true, "IOC value (defanged or normal)"),
          pos("type", Kind::OptText, false,
              "Optional IOC type override (ip, domain, url, md5, sha1, sha256, email, cve)"),
          pos("item_id", Kind::OptI64, false, "Optional item id to attach this IOC to")}});
    v.push_back({"ioc-import",
                 "Import IOCs from a text file (one per line, or value,type)",
                 {pos("file", Kind::Text, true, "Path to a text file containing IOCs"),
                  pos("item_id", Kind::OptI64, false, "Optional item id to attach these IOCs to")}});
    v.push_back({"ingest-yesterday-only", "Ingest past 24 hours sources from feeds", {}});
    v.push_back({"ingest-other",
                 "Sigma Rule Ingestion (under construction) YARA Rule Ingestion (under construction)",
                 {req("dir"), req("kind")}});
    v.push_back({"extract-iocs-from-rules", "IOC Extraction from Rules (under construction)", {}});
    v.push_back({"enrich-iocs", "IOC Enrichment via VirusTotal and URLHaus", {}});
    v.push_back({"export-stix", "Export ingested IOCs to STIX format",
                 {opt("out", Kind::Text, ExportStix{}.out)}});
    v.push_back({"export-iocs-csv", "Export IOCs to CSV format",
                 {opt("out", Kind::Text, ExportIocsCsv{}.out)}});
    v.push_back({"summarize-batch", "Summarize all items at once", {}});
    v.push_back({"summarize-one", "Summarize Item by ID", {pos("id", Kind::I64, true)}});
    v.push_back({"update-techniques", "Generate MITRE techniques for an Item ID",
                 {pos("id", Kind::I64, true)}});
    v.push_back({"taxii-serve",
                 "Orvik TI read-only local  TAXII 2.1 API",
                 {opt("bind", Kind::Text, TaxiiServeArgs{}.bind,
                      "Bind address, e.g. 127.0.0.1:8080 or 0.0.0.0:8080"),
                  opt("api_key", Kind::OptText, std::nullopt, "API key for Authorization: Bearer <key>"),
                  opt("db_path", Kind::OptText, std::nullopt,
                      "Optional DB path; if omitted, uses ORVIK_TI_DB")}});
    {
        const TaxiiIngest d;
        ArgDef db_path = req("db_path");
        db_path.env = "ORVIK_TI_DB";
        if (env.orvik_ti_db) db_path.required = false;  // the variable supplies it
        v.push_back({"taxii-ingest",
                     "Ingest IOCs via TAXII from a TAXII server (Defaults to MITRE's TAXII server')",
                     {opt("server", Kind::Text, site_settings().default_taxii_server),
                      opt("api_root", Kind::Text, d.api_root),
                      opt("collection", Kind::Text, d.collection), db_path,
                      opt("api_key", Kind::Text, d.api_key)}});
    }
    v.push_back({"ingest-pdf-url",
                 "Ingest a PDF report and extract YARA Detection rules from it",
                 {req("url", "PDF URL (e.g. https://.../report.pdf)"),
                  opt("source", Kind::OptText, std::nullopt,
                      "Optional override for the source label stored in DB")}});
    v.push_back({"backfill-tags", "", {pos("days", Kind::OptI64, false)}});
    v.push_back({"reset-db", "Drop all tables and start fresh (DANGEROUS)", {}});
    return v;
}

const char* const kNames[] = {
    "ingest",          "list",           "retain",           "export",
    "export-iocs",     "stats",          "ingest-twitter",   "ingest-twitter-users",
    "add-tag",         "list-tags",      "find-by-tag",      "add-artifact",
    "list-artifacts",  "export-artifacts", "auto-export",    "ingest-single-feed",
    "ingest-single",   "ioc-add",        "ioc-import",       "ingest-yesterday-only",
    "ingest-other",    "extract-iocs-from-rules", "enrich-iocs", "export-stix",
    "export-iocs-csv", "summarize-batch", "summarize-one",   "update-techniques",
    "taxii-serve",     "taxii-ingest",   "ingest-pdf-url",   "backfill-tags",
    "reset-db"};
static_assert(std::size(kNames) == command_count);

constexpr const char* kHelpCommandHelp = "Print this message or the help of the given subcommand(s)";

// --- help and usage ------------------------------------------------------

std::string usage_line(const std::string& program, const CommandDef& def, bool is_top) {
    std::string u = "Usage: " + program;
    if (!is_top) u += " " + def.name;
    bool optional_options = is_top;  // the top level has its optional globals
    for (const auto& a : def.args)
        if (!a.positional && !a.required) optional_options = true;
    if (optional_options) u += " [OPTIONS]";
    for (const auto& a : def.args)
        if (!a.positional && a.required) u += " " + a.display();
    for (const auto& a : def.args)
        if (a.positional) u += " " + a.display();
    if (is_top) u += " <COMMAND>";
    return u;
}

void rstrip(std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
}

// Two-column rows: name, padded to the widest name of the section, then text.
void write_rows(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    std::size_t width = 0;
    for (const auto& r : rows) width = std::max(width, text::display_width(r.first));
    for (const auto& r : rows) {
        std::string line = "  " + r.first;
        line.append(width - text::display_width(r.first) + 2, ' ');
        line += r.second;
        rstrip(line);
        out += line + "\n";
    }
}

std::string arg_help(const ArgDef& a, const ParseEnv& env) {
    std::string h = a.help;
    auto add = [&](const std::string& s) {
        if (!h.empty()) h += ' ';
        h += s;
    };
    if (a.env) add("[env: " + *a.env + "=" + env.orvik_ti_db.value_or("") + "]");
    if (a.default_text) add("[default: " + *a.default_text + "]");
    return h;
}

std::string command_help(const std::string& program, const CommandDef& def, bool is_top,
                         const std::vector<CommandDef>* subs, const ParseEnv& env) {
    std::string out;
    if (!def.help.empty()) out += def.help + "\n\n";
    out += usage_line(program, def, is_top) + "\n";
    if (subs) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& s : *subs) rows.emplace_back(s.name, s.help);
        rows.emplace_back("help", kHelpCommandHelp);
        out += "\nCommands:\n";
        write_rows(out, rows);
    }
    std::vector<std::pair<std::string, std::string>> positionals, options;
    for (const auto& a : def.args) {
        if (a.positional)
            positionals.emplace_back(a.display(), arg_help(a, env));
        else
            options.emplace_back("    " + a.display(), arg_help(a, env));
    }
    options.emplace_back("-h, --help", "Print help");
    if (is_top) options.emplace_back("-V, --version", "Print version");
    if (!positionals.empty()) {
        out += "\nArguments:\n";
        write_rows(out, positionals);
    }
    out += "\nOptions:\n";
    write_rows(out, options);
    return out;
}

std::string help_command_help(const std::string& program) {
    return std::string(kHelpCommandHelp) + "\n\nUsage: " + program +
           " help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
}

// --- values ---------------------------------------------------------------

// Decimal text only, as the integer parsers of the command line accept it:
// an optional sign ('-' only for signed types), then digits.
std::optional<std::string> integer_error(const std::string& s, bool is_signed, std::int64_t& out_signed,
                                         std::uint64_t& out_unsigned) {
    if (s.empty()) return "cannot parse integer from empty string";
    std::size_t i = 0;
    bool negative = false;
    if (s[0] == '+' || (is_signed && s[0] == '-')) {
        negative = s[0] == '-';
        i = 1;
        if (s.size() == 1) return "invalid digit found in string";
    }
    for (std::size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return "invalid digit found in string";
    const char* first = s.data() + i;
    const char* last = s.data() + s.size();
    if (is_signed) {
        std::uint64_t magnitude = 0;
        auto r = std::from_chars(first, last, magnitude);
        const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                             : std::uint64_t(std::numeric_limits<std::int64_t>::max());
        if (r.ec == std::errc::result_out_of_range || magnitude > limit)
            return negative ? "number too small to fit in target type" : "number too large to fit in target type";
        out_signed = negative ? std::int64_t(0 - magnitude) : std::int64_t(magnitude);
    } else {
        auto r = std::from_chars(first, last, out_unsigned);
        if (r.ec == std::errc::result_out_of_range) return "number too large to fit in target type";
    }
    return std::nullopt;
}

// One parse scope (the top level or the chosen subcommand): definition,
// CLI11 options by argument id, and the typed values once checked.
struct Scope {
    const CommandDef* def = nullptr;
    bool is_top = false;
    CLI::App* app = nullptr;
    std::map<std::string, CLI::Option*> options;
    CLI::Option* help = nullptr;
    CLI::Option* version = nullptr;

    std::map<std::string, std::string> text;
    std::map<std::string, std::vector<std::string>> list;
    std::map<std::string, bool> flags;
    std::map<std::string, std::int64_t> signed_values;
    std::map<std::string, std::uint64_t> unsigned_values;
};

struct UsageError {
    std::string message;
};

void add_to_app(Scope& scope) {
    for (const auto& a : scope.def->args) {
        CLI::Option* o = nullptr;
        if (a.kind == Kind::Flag) {
            // A bare flag yields the marker; anything else was an explicit value.
            o = scope.app->add_flag(a.long_name() + "{\x01}");
        } else if (a.positional) {
            o = scope.app->add_option(a.value_name());
        } else {
            o = scope.app->add_option(a.long_name());
        }
        o->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        scope.options[a.id] = o;
    }
    scope.help = scope.app->add_flag("-h,--help")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    if (scope.is_top)
        scope.version = scope.app->add_flag("-V,--version")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The first word that matched nothing in this scope ("--" marks are no words).
std::optional<std::string> first_unexpected(const CLI::App& app) {
    for (const auto& w : app.remaining())
        if (w != "--") return w;
    return std::nullopt;
}

bool looks_like_option(const std::string& w) { return w.size() > 1 && w[0] == '-'; }

// Edit distance with adjacent swaps counted as one edit (bytes; the names
// compared are ASCII).
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The known name a mistyped word most likely meant: the closest within a
// third of its length (at least one edit), else the only name it begins.
std::optional<std::string> similar_name(std::string_view word, const std::vector<std::string>& names) {
    if (word.size() > 64) return std::nullopt;
    std::optional<std::string> best;
    std::size_t best_distance = std::max<std::size_t>(1, word.size() / 3) + 1;
    for (const auto& n : names) {
        const std::size_t dist = edit_distance(word, n);
        if (dist < best_distance) best = n, best_distance = dist;
    }
    if (best) return best;
    std::vector<std::string> prefixed;
    for (const auto& n : names)
        if (word.size() >= 3 && n.size() > word.size() && n.compare(0, word.size(), word) == 0) prefixed.push_back(n);
    if (prefixed.size() == 1) return prefixed.front();
    return std::nullopt;
}

std::string with_tip(std::string message, const std::optional<std::string>& tip) {
    if (tip) message += "\n\n  tip: " + *tip;
    return message;
}

std::vector<std::string> option_names(const CommandDef& def) {
    std::vector<std::string> names;
    for (const auto& a : def.args)
        if (!a.positional) names.push_back(a.long_name());
    names.push_back("--help");
    return names;
}

// "unexpected argument" with a hint: the option meant, or where a global
// option goes.
std::string unexpected_argument(const std::string& word, const CommandDef& scope, const CommandDef& top,
                                bool at_top) {
    std::optional<std::string> tip;
    if (looks_like_option(word)) {
        const std::string name = word.substr(0, word.find('='));
        if (!at_top) {
            for (const auto& a : top.args)
                if (!a.positional && a.long_name() == name)
                    tip = "'" + name + "' is an option of the program itself: put it before the subcommand";
        }
        if (!tip)
            if (auto s = similar_name(name, option_names(scope))) tip = "a similar argument exists: '" + *s + "'";
    }
    return with_tip("unexpected argument '" + word + "' found", tip);
}

std::string unrecognized_subcommand(const std::string& word, const std::vector<CommandDef>& subs) {
    std::vector<std::string> names;
    for (const auto& s : subs) names.push_back(s.name);
    names.push_back("help");
    std::optional<std::string> tip;
    if (auto s = similar_name(word, names)) tip = "a similar subcommand exists: '" + *s + "'";
    return with_tip("unrecognized subcommand '" + word + "'", tip);
}

// Checks counts and types and fills the typed values; throws UsageError.
void check_values(Scope& scope, const ParseEnv& env) {
    std::vector<std::string> missing;
    for (const auto& a : scope.def->args) {
        CLI::Option* o = scope.options.at(a.id);
        const auto& results = o->results();
        if (a.kind == Kind::Flag) {
            for (const auto& r : results)
                if (r != "\x01")
                    throw UsageError{"unexpected value '" + r + "' for '" + a.long_name() +
                                     "' found; no more were expected"};
        }
        if (a.kind != Kind::List && results.size() > 1)
            throw UsageError{"the argument '" + a.display() + "' cannot be used multiple times"};
        if (a.kind == Kind::List) {
            scope.list[a.id] = results;
            continue;
        }
        if (a.kind == Kind::Flag) {
            scope.flags[a.id] = results.empty() ? (*a.default_text == "true") : true;
            continue;
        }
        std::optional<std::string> value;
        if (!results.empty())
            value = results.front();
        else if (a.env && a.env == std::string("ORVIK_TI_DB") && env.orvik_ti_db)
            value = *env.orvik_ti_db;
        else if (a.default_text)
            value = *a.default_text;
        if (!value) {
            if (a.required) missing.push_back(a.display());
            continue;
        }
        auto invalid = [&](const std::string& reason) {
            return UsageError{"invalid value '" + *value + "' for '" + a.display() + "': " + reason};
        };
        std::int64_t sv = 0;
        std::uint64_t uv = 0;
        switch (a.kind) {
            case Kind::Text:
            case Kind::OptText:
                scope.text[a.id] = *value;
                break;
            case Kind::I64:
            case Kind::OptI64:
                if (auto e = integer_error(*value, true, sv, uv)) throw invalid(*e);
                scope.signed_values[a.id] = sv;
                break;
            case Kind::U8:
                if (auto e = integer_error(*value, true, sv, uv)) throw invalid(*e);
                if (sv < 0 || sv > 255) throw invalid(std::to_string(sv) + " is not in 0..=255");
                scope.unsigned_values[a.id] = std::uint64_t(sv);
                break;
            case Kind::Usize:
            case Kind::U64:
                if (auto e = integer_error(*value, false, sv, uv)) throw invalid(*e);
                scope.unsigned_values[a.id] = uv;
                break;
            case Kind::List:
            case Kind::Flag:
                break;
        }
    }
    if (!missing.empty()) {
        std::string m = "the following required arguments were not provided:";
        for (const auto& d : missing) m += "\n  " + d;
        throw UsageError{m};
    }
}

// Typed access to a checked scope.
struct Values {
    const Scope& s;
    std::string str(const char* id) const { return s.text.at(id); }
    std::optional<std::string> opt_str(const char* id) const {
        auto it = s.text.find(id);
        if (it == s.text.end()) return std::nullopt;
        return it->second;
    }
    std::vector<std::string> list(const char* id) const { return s.list.at(id); }
    bool flag(const char* id) const { return s.flags.at(id); }
    std::int64_t i64(const char* id) const { return s.signed_values.at(id); }
    std::optional<std::int64_t> opt_i64(const char* id) const {
        auto it = s.signed_values.find(id);
        if (it == s.signed_values.end()) return std::nullopt;
        return it->second;
    }
    std::uint64_t u64(const char* id) const { return s.unsigned_values.at(id); }
    std::size_t usize(const char* id) const { return std::size_t(s.unsigned_values.at(id)); }
    std::uint8_t u8(const char* id) const { return std::uint8_t(s.unsigned_values.at(id)); }
};

const char* name_at(std::size_t index) { return index < command_count ? kNames[index] : ""; }

Commands build_command(std::size_t index, const Values& v) {
    switch (index) {
        case 0: return Ingest{v.str("feeds"), v.str("sources"), v.usize("concurrency"), v.u64("timeout")};
        case 1: return List{v.usize("limit"), v.flag("include_junk")};
        case 2: return Retain{};
        case 3: return Export{v.str("out"), v.usize("limit"), v.flag("include_junk")};
        case 4: return ExportIocs{v.str("out"), v.usize("limit"), v.flag("include_junk")};
        case 5: return Stats{v.i64("days"), v.flag("include_junk")};
        case 6:
            return IngestTwitter{v.str("twitter"), v.opt_str("bearer"), v.u8("max_results"),
                                 v.str("lang"), v.usize("concurrency"), v.u64("timeout")};
        case 7:
            return IngestTwitterUsers{v.str("twitter"), v.opt_str("bearer"), v.u8("max_results"),
                                      v.flag("exclude_retweets"), v.flag("exclude_replies"),
                                      v.usize("concurrency"), v.u64("timeout")};
        case 8: return AddTag{v.str("item_url"), v.str("name"), v.str("kind")};
        case 9: return ListTags{v.str("item_url")};
        case 10: return FindByTag{v.str("name"), v.i64("days"), v.flag("include_junk")};
        case 11:
            return AddArtifact{v.str("item_url"), v.str("kind"), v.str("name"), v.opt_str("file"),
                               v.opt_str("content")};
        case 12: return ListArtifacts{v.str("item_url")};
        case 13:
            return ExportArtifacts{v.str("kind"), v.str("out"), v.i64("days"), v.flag("include_junk"),
                                   v.usize("limit")};
        case 14:
            return AutoExport{v.str("feeds"),        v.str("sources"),         v.str("out_dir"),
                              v.i64("days"),         v.flag("include_junk"),   v.opt_str("webhook_url"),
                              v.list("webhook_header"), v.usize("concurrency"), v.u64("timeout")};
        case 15: return IngestSingleFeed{v.str("url")};
        case 16: return IngestSingle{v.str("url"), v.opt_str("source")};
        case 17: return IocAdd{v.str("value"), v.opt_str("type"), v.opt_i64("item_id")};
        case 18: return IocImport{v.str("file"), v.opt_i64("item_id")};
        case 19: return IngestYesterdayOnly{};
        case 20: return IngestOther{v.str("dir"), v.str("kind")};
        case 21: return ExtractIocsFromRules{};
        case 22: return EnrichIocs{};
        case 23: return ExportStix{v.str("out")};
        case 24: return ExportIocsCsv{v.str("out")};
        case 25: return SummarizeBatch{};
        case 26: return SummarizeOne{v.i64("id")};
        case 27: return UpdateTechniques{v.i64("id")};
        case 28: return TaxiiServe{TaxiiServeArgs{v.str("bind"), v.opt_str("api_key"), v.opt_str("db_path")}};
        case 29:
            return TaxiiIngest{v.str("server"), v.str("api_root"), v.str("collection"), v.str("db_path"),
                               v.str("api_key")};
        case 30: return IngestPdfUrl{v.str("url"), v.opt_str("source")};
        case 31: return BackfillTags{v.opt_i64("days")};
        case 32: return ResetDb{};
    }
    throw UsageError{"the subcommand '" + std::string(name_at(index)) + "' wasn't recognized"};
}

std::string program_name(const std::vector<std::string>& args) {
    if (args.empty() || args[0].empty()) return "orvik-ti";
    std::string name = std::filesystem::path(args[0]).filename().string();
    return name.empty() ? std::string("orvik-ti") : name;
}

ParseOutcome usage_failure(const std::string& message, const std::string& usage) {
    ParseOutcome o;
    o.exit_code = 2;
    o.err = "error: " + message + "\n\n" + usage + "\n\nFor more information, try '--help'.\n";
    return o;
}

// --- option values --------------------------------------------------------

bool is_numeric(Kind k) {
    return k == Kind::Usize || k == Kind::U64 || k == Kind::I64 || k == Kind::U8 || k == Kind::OptI64;
}

// "-" followed by decimal digits, with at most one fraction part.
bool is_negative_decimal(std::string_view w) {
    if (w.size() < 2 || w[0] != '-') return false;
    std::size_t i = 1, digits = 0;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i, ++digits;
    if (digits == 0) return false;
    if (i == w.size()) return true;
    if (w[i] != '.') return false;
    std::size_t fraction = ++i;
    while (i < w.size() && w[i] >= '0' && w[i] <= '9') ++i;
    return i > fraction && i == w.size();
}

// A word that begins with "-" is never an option's value (it is the next
// option, or a mistyped one), except a negative number for a numeric option.
bool can_be_value(const std::string& word, const ArgDef& option) {
    return word.empty() || word[0] != '-' || (is_numeric(option.kind) && is_negative_decimal(word));
}

const ArgDef* value_option(const CommandDef& def, std::string_view name) {
    for (const auto& a : def.args)
        if (!a.positional && a.takes_value() && a.long_name() == name) return &a;
    return nullptr;
}

// CLI11 takes the word after an option as its value whatever it is, and
// reads "--name=" as "--name" with the next word. So every value option is
// handed over here as the two words "--name" and its value, decided by our
// rule: "--name=value" gives the text after "=" (possibly empty, possibly
// starting with "-"); "--name" takes the next word if that can be a value;
// otherwise the option has no value, which is a usage error. Scopes follow
// the command line: the top level until a subcommand name, then that
// subcommand's own arguments. Everything after "--" is left as it is.
struct ValueWords {
    std::vector<std::string> words;  // without the program path
    std::optional<ParseOutcome> failure;
};

ValueWords with_option_values(const std::vector<std::string>& args, const std::string& program,
                              const CommandDef& top, const std::vector<CommandDef>& subs) {
    static const CommandDef no_values{};  // the help subcommand's scope
    ValueWords out;
    const CommandDef* scope = &top;
    bool at_top = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& w = args[i];
        if (w == "--") {
            out.words.insert(out.words.end(), args.begin() + std::ptrdiff_t(i), args.end());
            break;
        }
        if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
            const std::size_t eq = w.find('=');
            const std::string name = w.substr(0, eq);
            if (const ArgDef* a = value_option(*scope, name)) {
                out.words.push_back(name);
                if (eq != std::string::npos) {
                    out.words.push_back(w.substr(eq + 1));
                } else if (i + 1 < args.size() && can_be_value(args[i + 1], *a)) {
                    out.words.push_back(args[++i]);
                } else {
                    out.failure = usage_failure("a value is required for '" + a->display() + "' but none was supplied",
                                                usage_line(program, *scope, at_top));
                    return out;
                }
                continue;
            }
        } else if (at_top && (w.empty() || w[0] != '-')) {
            if (w == "help") {
                scope = &no_values, at_top = false;
            } else {
                for (const auto& s : subs)
                    if (s.name == w) scope = &s, at_top = false;
            }
        }
        out.words.push_back(w);
    }
    return out;
}

ParseOutcome print_out(std::string text) {
    ParseOutcome o;
    o.exit_code = 0;
    o.out = std::move(text);
    return o;
}

}  // namespace

const char* command_name(std::size_t index) { return name_at(index); }
const char* command_name(const Commands& command) { return kNames[command.index()]; }

ParseEnv ParseEnv::from_process() {
    ParseEnv env;
    if (const char* v = std::getenv("ORVIK_TI_DB"); v && *v && text::is_valid_utf8(v)) env.orvik_ti_db = v;
    return env;
}

Error missing_db_path_error() { return Error("ORVIK_TI_DB not set and no --db-path given"); }

void require_concurrency(std::size_t concurrency, const char* option) {
    if (concurrency == 0) throw Error(std::string(option) + " must be at least 1");
}

std::string help_text(const std::string& program, const std::string& subcommand) {
    const ParseEnv env = ParseEnv::from_process();
    const CommandDef top = top_command();
    const auto subs = subcommands(env);
    if (subcommand.empty()) return command_help(program, top, true, &subs, env);
    if (subcommand == "help") return help_command_help(program);
    for (const auto& s : subs)
        if (s.name == subcommand) return command_help(program, s, false, nullptr, env);
    return {};
}

ParseOutcome parse_command_line(const std::vector<std::string>& args, const ParseEnv& env) {
    const std::string program = program_name(args);
    const CommandDef top = top_command();
    const std::vector<CommandDef> subs = subcommands(env);
    const std::string top_usage = usage_line(program, top, true);

    for (std::size_t i = 1; i < args.size(); ++i)
        if (!text::is_valid_utf8(args[i]))
            return usage_failure("invalid UTF-8 was detected in one or more arguments", top_usage);

    if (args.size() <= 1) {
        ParseOutcome o;
        o.exit_code = 2;
        o.err = command_help(program, top, true, &subs, env);
        return o;
    }

    CLI::App app{"", program};
    app.set_help_flag();
    app.allow_extras();
    Scope top_scope;
    top_scope.def = &top;
    top_scope.is_top = true;
    top_scope.app = &app;
    add_to_app(top_scope);

    std::vector<Scope> sub_scopes(subs.size());
    for (std::size_t i = 0; i < subs.size(); ++i) {
        Scope& s = sub_scopes[i];
        s.def = &subs[i];
        s.app = app.add_subcommand(subs[i].name);
        s.app->allow_extras();
        add_to_app(s);
    }
    CLI::App* help_app = app.add_subcommand("help");
    help_app->allow_extras();
    CLI::Option* help_words = help_app->add_option("COMMAND");
    help_words->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.require_subcommand(0, 1);

    ValueWords words = with_option_values(args, program, top, subs);
    if (words.failure) return std::move(*words.failure);
    std::vector<std::string> reversed(words.words.rbegin(), words.words.rend());
    try {
        app.parse(std::move(reversed));
    } catch (const CLI::ParseError& e) {
        return usage_failure(e.what(), top_usage);
    }

    // The top level: help and version first, then its own words and values.
    if (top_scope.help->count() > 0) return print_out(command_help(program, top, true, &subs, env));
    if (top_scope.version->count() > 0) return print_out("orvik-ti v1.1\n");
    if (auto w = first_unexpected(app)) {
        if (looks_like_option(*w)) return usage_failure(unexpected_argument(*w, top, top, true), top_usage);
        return usage_failure(unrecognized_subcommand(*w, subs), top_usage);
    }
    try {
        check_values(top_scope, env);
    } catch (const UsageError& e) {
        return usage_failure(e.message, top_usage);
    }

    if (help_app->parsed()) {
        const auto& words = help_words->results();
        if (words.empty()) return print_out(command_help(program, top, true, &subs, env));
        const std::string& name = words.front();
        // Subcommands have no subcommands of their own.
        if (auto w = first_unexpected(*help_app)) {
            const std::string usage =
                name == "help" ? "Usage: " + program + " help [COMMAND]..." : top_usage;
            return usage_failure(unrecognized_subcommand(*w, subs), usage);
        }
        if (name == "help") return print_out(help_command_help(program));
        for (const auto& s : subs)
            if (s.name == name) return print_out(command_help(program, s, false, nullptr, env));
        return usage_failure(unrecognized_subcommand(name, subs), top_usage);
    }

    std::size_t chosen = subs.size();
    for (std::size_t i = 0; i < subs.size(); ++i)
        if (sub_scopes[i].app->parsed()) chosen = i;
    if (chosen == subs.size()) {
        std::string list;
        for (const auto& s : subs) list += s.name + ", ";
        list += "help";
        return usage_failure("'" + program + "' requires a subcommand but one was not provided\n  [subcommands: " +
                                 list + "]",
                             top_usage);
    }

    Scope& sub = sub_scopes[chosen];
    const std::string sub_usage = usage_line(program, subs[chosen], false);
    if (sub.help->count() > 0) return print_out(command_help(program, subs[chosen], false, nullptr, env));
    if (auto w = first_unexpected(*sub.app))
        return usage_failure(unexpected_argument(*w, subs[chosen], top, false), sub_usage);
    ParseOutcome o;
    try {
        check_values(sub, env);
        Values tv{top_scope};
        Cli cli;
        cli.db = tv.str("db");
        cli.command = build_command(chosen, Values{sub});
        cli.feeds = tv.str("feeds");
        cli.sources = tv.str("sources");
        cli.concurrency = tv.usize("concurrency");
        cli.timeout = tv.u64("timeout");
        o.cli = std::move(cli);
    } catch (const UsageError& e) {
        return usage_failure(e.message, sub_usage);
    }
    return o;
}

}  // namespace orvik::cli
