// The command line of orvik-ti: every subcommand's name, help and arguments.
// An argument's kind and default follow from the member it fills.
#include <algorithm>
#include <type_traits>
#include <variant>

#include "base/site_settings.h"
#include "base/text.h"
#include "cli/command_table.h"

namespace orvik::cli::table {

std::string ArgDef::long_name() const {
    std::string s = "--" + id;
    std::replace(s.begin(), s.end(), '_', '-');
    return s;
}

std::string ArgDef::value_name() const { return text::ascii_upper(id); }

std::string ArgDef::display() const {
    if (positional) return required ? "<" + value_name() + ">" : "[" + value_name() + "]";
    if (!takes_value()) return long_name();
    return long_name() + " <" + value_name() + ">";
}

namespace {

// --- binding arguments to members ----------------------------------------

template <typename M>
constexpr Kind kind_of() {
    if constexpr (std::is_same_v<M, std::string>) return Kind::Text;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>) return Kind::OptText;
    else if constexpr (std::is_same_v<M, std::vector<std::string>>) return Kind::List;
    else if constexpr (std::is_same_v<M, bool>) return Kind::Flag;
    else if constexpr (std::is_same_v<M, std::uint8_t>) return Kind::U8;
    else if constexpr (std::is_unsigned_v<M> && sizeof(M) == 8) return Kind::Unsigned;
    else if constexpr (std::is_same_v<M, std::int64_t>) return Kind::I64;
    else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>) return Kind::OptI64;
    else static_assert(!sizeof(M), "no command-line kind for this member type");
}

template <typename M>
void assign(M& member, const Value& v) {
    if constexpr (std::is_same_v<M, std::string>) member = v.text;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>) member = v.given ? std::optional(v.text) : std::nullopt;
    else if constexpr (std::is_same_v<M, std::vector<std::string>>) member = v.list;
    else if constexpr (std::is_same_v<M, bool>) member = v.flag;
    else if constexpr (std::is_same_v<M, std::uint8_t>) member = std::uint8_t(v.unsigned_value);
    else if constexpr (std::is_unsigned_v<M>) member = M(v.unsigned_value);
    else if constexpr (std::is_same_v<M, std::int64_t>) member = v.signed_value;
    else member = v.given ? std::optional(v.signed_value) : std::nullopt;
}

// The member initialiser as the help shows it; none for optional members.
template <typename M>
std::optional<std::string> default_text_of(const M& m) {
    if constexpr (std::is_same_v<M, std::string>) return m;
    else if constexpr (std::is_same_v<M, bool>) return m ? "true" : "false";
    else if constexpr (std::is_same_v<M, std::uint8_t>) return std::to_string(unsigned(m));
    else if constexpr (std::is_integral_v<M>) return std::to_string(m);
    else return std::nullopt;
}

// A member of T, possibly inside one of T's members.
template <typename T, typename M>
struct Field {
    std::function<M&(T&)> get;
};
template <typename T, typename M>
Field<T, M> field(M T::*m) {
    return {[m](T& t) -> M& { return t.*m; }};
}
template <typename T, typename A, typename M>
Field<T, M> field(A T::*outer, M A::*inner) {
    return {[outer, inner](T& t) -> M& { return (t.*outer).*inner; }};
}

template <typename T>
struct Arg {
    ArgDef def;
    std::function<void(T&, const Value&)> store;
};

template <typename T, typename M>
Arg<T> make_arg(std::string id, Field<T, M> f, bool positional, std::string help) {
    Arg<T> a;
    a.def.id = std::move(id);
    a.def.kind = kind_of<M>();
    a.def.positional = positional;
    a.def.help = std::move(help);
    T defaults{};
    a.def.default_text = default_text_of(f.get(defaults));
    a.store = [get = std::move(f.get)](T& t, const Value& v) { assign(get(t), v); };
    return a;
}

// --name <NAME>, defaulting to the member's initialiser (none when optional).
template <typename T, typename M>
Arg<T> opt(std::string id, Field<T, M> f, std::string help = {}) {
    return make_arg(std::move(id), std::move(f), false, std::move(help));
}
template <typename T, typename M>
Arg<T> opt(std::string id, M T::*m, std::string help = {}) {
    return opt(std::move(id), field(m), std::move(help));
}
// --name <NAME> that must be given.
template <typename T, typename M>
Arg<T> req(std::string id, M T::*m, std::string help = {}) {
    Arg<T> a = make_arg(std::move(id), field(m), false, std::move(help));
    a.def.required = true;
    a.def.default_text.reset();
    return a;
}
// <NAME> when the member is a plain value, [NAME] when it is optional.
template <typename T, typename M>
Arg<T> pos(std::string id, M T::*m, std::string help = {}) {
    Arg<T> a = make_arg(std::move(id), field(m), true, std::move(help));
    a.def.required = a.def.kind != Kind::OptText && a.def.kind != Kind::OptI64;
    a.def.default_text.reset();
    return a;
}

template <typename T>
struct Sub {
    using type = T;
    std::string name;
    std::string help;
    std::vector<Arg<T>> args;
};

template <typename T, typename R = T>
std::pair<CommandDef, std::function<R(const std::vector<Value>&)>> erase(Sub<T> sub) {
    CommandDef def{std::move(sub.name), std::move(sub.help), {}};
    std::vector<std::function<void(T&, const Value&)>> stores;
    for (auto& a : sub.args) {
        def.args.push_back(std::move(a.def));
        stores.push_back(std::move(a.store));
    }
    auto build = [stores = std::move(stores)](const std::vector<Value>& values) -> R {
        T record{};
        for (std::size_t i = 0; i < stores.size(); ++i) stores[i](record, values[i]);
        return record;
    };
    return {std::move(def), std::move(build)};
}

// The subcommands, checked at compile time against Commands: one entry per
// alternative, in the same order.
template <typename... T>
std::vector<CommandEntry> entries_of(Sub<T>... subs) {
    static_assert(std::is_same_v<std::variant<T...>, Commands>,
                  "the command table lists every Commands alternative, in order");
    std::vector<CommandEntry> out;
    (
        [&] {
            auto [def, build] = erase<T, Commands>(std::move(subs));
            out.push_back({std::move(def), std::move(build)});
        }(),
        ...);
    return out;
}

}  // namespace

TopEntry top_entry() {
    auto [def, build] = erase<Cli, Cli>(Sub<Cli>{
        "orvik-ti",
        "Orvik Threat Intelligence",
        {opt("db", &Cli::db, "SQLite DB path"), opt("feeds", &Cli::feeds, "Path to feeds.yaml"),
         opt("sources", &Cli::sources, "Path to sources.yaml (optional)"),
         opt("concurrency", &Cli::concurrency, "Max parallel feed/article tasks"),
         opt("timeout", &Cli::timeout, "HTTP request timeout (seconds)")}});
    return {std::move(def), std::move(build)};
}

std::vector<CommandEntry> command_entries() {
    Arg<TaxiiIngest> taxii_db_path = req("db_path", &TaxiiIngest::db_path);
    taxii_db_path.def.env_db = true;
    Arg<TaxiiIngest> taxii_server = opt("server", &TaxiiIngest::server);
    taxii_server.def.default_text = site_settings().default_taxii_server;

    return entries_of(
        Sub<Ingest>{"ingest",
                    "Ingest feeds",
                    {opt("feeds", &Ingest::feeds), opt("sources", &Ingest::sources),
                     opt("concurrency", &Ingest::concurrency, "Concurrency (simultaneous HTTP requests)"),
                     opt("timeout", &Ingest::timeout, "HTTP timeout seconds")}},
        Sub<List>{"list",
                  "List items (table) ordered by earliest publish time",
                  {opt("limit", &List::limit), opt("include_junk", &List::include_junk, "Include junk items")}},
        Sub<Retain>{"retain", "Apply retention: mark >3d as junk, delete >30d", {}},
        Sub<Export>{"export",
                    "Export items to CSV for Excel",
                    {opt("out", &Export::out), opt("limit", &Export::limit),
                     opt("include_junk", &Export::include_junk, "Include junk items too")}},
        Sub<ExportIocs>{"export-iocs",
                        "Export extracted IOCs to CSV",
                        {opt("out", &ExportIocs::out), opt("limit", &ExportIocs::limit),
                         opt("include_junk", &ExportIocs::include_junk, "Include items marked as junk")}},
        Sub<Stats>{"stats",
                   "Show high-level stats (last N days)",
                   {opt("days", &Stats::days), opt("include_junk", &Stats::include_junk, "Include items marked as junk")}},
        Sub<IngestTwitter>{"ingest-twitter",
                           "Ingest recent tweets for hashtags and accounts (requires X/Twitter API Bearer) "
                           "(Under Construction)",
                           {opt("twitter", &IngestTwitter::twitter),
                            opt("bearer", &IngestTwitter::bearer, "Override bearer from CLI or env if not in YAML"),
                            opt("max_results", &IngestTwitter::max_results), opt("lang", &IngestTwitter::lang),
                            opt("concurrency", &IngestTwitter::concurrency), opt("timeout", &IngestTwitter::timeout)}},
        Sub<IngestTwitterUsers>{
            "ingest-twitter-users",
            "Ingest recent tweets for specific users (user timeline API) (Under Construction)",
            {opt("twitter", &IngestTwitterUsers::twitter), opt("bearer", &IngestTwitterUsers::bearer),
             opt("max_results", &IngestTwitterUsers::max_results),
             opt("exclude_retweets", &IngestTwitterUsers::exclude_retweets),
             opt("exclude_replies", &IngestTwitterUsers::exclude_replies),
             opt("concurrency", &IngestTwitterUsers::concurrency), opt("timeout", &IngestTwitterUsers::timeout)}},
        Sub<AddTag>{"add-tag",
                    "Add a tag to an item",
                    {req("item_url", &AddTag::item_url), req("name", &AddTag::name), opt("kind", &AddTag::kind)}},
        Sub<ListTags>{"list-tags", "List tags for an item", {req("item_url", &ListTags::item_url)}},
        Sub<FindByTag>{"find-by-tag",
                       "Find items by tag (last N days)",
                       {req("name", &FindByTag::name), opt("days", &FindByTag::days),
                        opt("include_junk", &FindByTag::include_junk)}},
        Sub<AddArtifact>{"add-artifact",
                         "Attach an artifact (rule/playbook) to an item",
                         {req("item_url", &AddArtifact::item_url), req("kind", &AddArtifact::kind),
                          opt("name", &AddArtifact::name),
                          opt("file", &AddArtifact::file, "Provide either --file or --content (file takes precedence)"),
                          opt("content", &AddArtifact::content)}},
        Sub<ListArtifacts>{"list-artifacts", "List artifacts for an item", {req("item_url", &ListArtifacts::item_url)}},
        Sub<ExportArtifacts>{"export-artifacts",
                             "Export all artifacts of a kind (optionally last N days) to a file",
                             {req("kind", &ExportArtifacts::kind), opt("out", &ExportArtifacts::out),
                              opt("days", &ExportArtifacts::days), opt("include_junk", &ExportArtifacts::include_junk),
                              opt("limit", &ExportArtifacts::limit)}},
        Sub<AutoExport>{
            "auto-export",
            "Ingest, then export articles + IOCs; optionally push IOCs to a webhook (JSON)",
            {opt("feeds", &AutoExport::feeds), opt("sources", &AutoExport::sources),
             opt("out_dir", &AutoExport::out_dir),
             opt("days", &AutoExport::days, "Days cutoff for exports (default 14)"),
             opt("include_junk", &AutoExport::include_junk, "Include junk items in exports"),
             opt("webhook_url", &AutoExport::webhook_url,
                 "Optional webhook URL to POST IOCs JSON (e.g., Splunk HEC / custom collector)"),
             opt("webhook_header", &AutoExport::webhook_header,
                 "Optional extra header for webhook POST, repeatable, e.g. --webhook-header "
                 "\"Authorization: Splunk <token>\""),
             opt("concurrency", &AutoExport::concurrency, "Concurrency for ingest"),
             opt("timeout", &AutoExport::timeout, "HTTP timeout (seconds) for ingest/webhook")}},
        Sub<IngestSingleFeed>{"ingest-single-feed",
                              "Ingest Single Feed",
                              {pos("url", &IngestSingleFeed::url, "RSS/Atom feed URL to ingest once (debug/testing)")}},
        Sub<IngestSingle>{"ingest-single",
                          "Ingest a Single URL",
                          {pos("url", &IngestSingle::url), pos("source", &IngestSingle::source)}},
        Sub<IocAdd>{"ioc-add",
                    "Add a single IOC manually (defanged or normal)",
                    {pos("value", &IocAdd::value, "IOC value (defanged or normal)"),
                     pos("type", &IocAdd::type,
                         "Optional IOC type override (ip, domain, url, md5, sha1, sha256, email, cve)"),
                     pos("item_id", &IocAdd::item_id, "Optional item id to attach this IOC to")}},
        Sub<IocImport>{"ioc-import",
                       "Import IOCs from a text file (one per line, or value,type)",
                       {pos("file", &IocImport::file, "Path to a text file containing IOCs"),
                        pos("item_id", &IocImport::item_id, "Optional item id to attach these IOCs to")}},
        Sub<IngestYesterdayOnly>{"ingest-yesterday-only", "Ingest past 24 hours sources from feeds", {}},
        Sub<IngestOther>{"ingest-other",
                         "Sigma Rule Ingestion (under construction) YARA Rule Ingestion (under construction)",
                         {req("dir", &IngestOther::dir), req("kind", &IngestOther::kind)}},
        Sub<ExtractIocsFromRules>{"extract-iocs-from-rules", "IOC Extraction from Rules (under construction)", {}},
        Sub<EnrichIocs>{"enrich-iocs", "IOC Enrichment via VirusTotal and URLHaus", {}},
        Sub<ExportStix>{"export-stix", "Export ingested IOCs to STIX format", {opt("out", &ExportStix::out)}},
        Sub<ExportIocsCsv>{"export-iocs-csv", "Export IOCs to CSV format", {opt("out", &ExportIocsCsv::out)}},
        Sub<SummarizeBatch>{"summarize-batch", "Summarize all items at once", {}},
        Sub<SummarizeOne>{"summarize-one", "Summarize Item by ID", {pos("id", &SummarizeOne::id)}},
        Sub<UpdateTechniques>{"update-techniques",
                              "Generate MITRE techniques for an Item ID",
                              {pos("id", &UpdateTechniques::id)}},
        Sub<TaxiiServe>{"taxii-serve",
                        "Orvik TI read-only local  TAXII 2.1 API",
                        {opt("bind", field(&TaxiiServe::args, &TaxiiServeArgs::bind),
                             "Bind address, e.g. 127.0.0.1:8080 or 0.0.0.0:8080"),
                         opt("api_key", field(&TaxiiServe::args, &TaxiiServeArgs::api_key),
                             "API key for Authorization: Bearer <key>"),
                         opt("db_path", field(&TaxiiServe::args, &TaxiiServeArgs::db_path),
                             "Optional DB path; if omitted, uses ORVIK_TI_DB")}},
        Sub<TaxiiIngest>{"taxii-ingest",
                         "Ingest IOCs via TAXII from a TAXII server (Defaults to MITRE's TAXII server')",
                         {taxii_server, opt("api_root", &TaxiiIngest::api_root),
                          opt("collection", &TaxiiIngest::collection), taxii_db_path,
                          opt("api_key", &TaxiiIngest::api_key)}},
        Sub<IngestPdfUrl>{"ingest-pdf-url",
                          "Ingest a PDF report and extract YARA Detection rules from it",
                          {req("url", &IngestPdfUrl::url, "PDF URL (e.g. https://.../report.pdf)"),
                           opt("source", &IngestPdfUrl::source, "Optional override for the source label stored in DB")}},
        Sub<BackfillTags>{"backfill-tags", "", {pos("days", &BackfillTags::days)}},
        Sub<ResetDb>{"reset-db", "Drop all tables and start fresh (DANGEROUS)", {}});
}

}  // namespace orvik::cli::table
