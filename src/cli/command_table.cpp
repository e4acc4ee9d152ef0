// The command line of orvik-ti: every subcommand's name, help and arguments.
// An argument's kind and default follow from the member it fills.
#include <type_traits>
#include <variant>

#include "base/console_interface.h"
#include "base/text.h"
#include "cli/command_table.h"
#include "config/site_settings.h"

namespace orvik::cli::table {

// The option word is derived from the id by console::option_word, so renaming an id renames the
// option on the command line.
std::string ArgDef::long_name() const { return console::option_word(id); }

// The placeholder in usage lines is the id in ASCII upper case: the id "out" shows as OUT.
std::string ArgDef::value_name() const { return text::ascii_upper(id); }

// Usage spelling: a positional is <ID> when required and [ID] when optional, an option taking no
// value is its word alone, and any other option is its word followed by <ID>. The optional
// positional "source" of ingest-single shows as [SOURCE].
std::string ArgDef::display() const {
    if (positional) return required ? "<" + value_name() + ">" : "[" + value_name() + "]";
    if (!takes_value()) return long_name();
    return long_name() + " <" + value_name() + ">";
}

namespace {

// --- binding arguments to members ----------------------------------------

template <typename M>
constexpr Kind kind_of() {
    // Maps a member's C++ type to the parser's Kind at compile time. std::uint8_t is tested before
    // the general unsigned case, and that case accepts only 8-byte unsigned types, so a member of
    // any other type reaches the dependent static_assert and stops the build rather than being
    // parsed wrongly.
    if constexpr (std::is_same_v<M, std::string>)
        return Kind::Text;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>)
        return Kind::OptText;
    else if constexpr (std::is_same_v<M, std::vector<std::string>>)
        return Kind::List;
    else if constexpr (std::is_same_v<M, bool>)
        return Kind::Flag;
    else if constexpr (std::is_same_v<M, std::uint8_t>)
        return Kind::U8;
    else if constexpr (std::is_unsigned_v<M> && sizeof(M) == 8)
        return Kind::Unsigned;
    else if constexpr (std::is_same_v<M, std::int64_t>)
        return Kind::I64;
    else if constexpr (std::is_same_v<M, std::optional<std::int64_t>>)
        return Kind::OptI64;
    else
        static_assert(!sizeof(M), "no command-line kind for this member type");
}

// Writes a parsed Value into a member along the same type split as kind_of. Optional members
// become nullopt unless the Value is marked given, so an omitted option leaves no value rather
// than empty text or zero. Integers are narrowed by plain conversion: 300 stored into a uint8_t
// member would keep only its low 8 bits, 44.
template <typename M>
void assign(M& member, const Value& v) {
    // The final else can only be std::optional<std::int64_t>, because make_arg calls kind_of on
    // the same member type and kind_of admits no other remaining type.
    if constexpr (std::is_same_v<M, std::string>)
        member = v.text;
    else if constexpr (std::is_same_v<M, std::optional<std::string>>)
        member = v.given ? std::optional(v.text) : std::nullopt;
    else if constexpr (std::is_same_v<M, std::vector<std::string>>)
        member = v.list;
    else if constexpr (std::is_same_v<M, bool>)
        member = v.flag;
    else if constexpr (std::is_same_v<M, std::uint8_t>)
        member = std::uint8_t(v.unsigned_value);
    else if constexpr (std::is_unsigned_v<M>)
        member = M(v.unsigned_value);
    else if constexpr (std::is_same_v<M, std::int64_t>)
        member = v.signed_value;
    else
        member = v.given ? std::optional(v.signed_value) : std::nullopt;
}

// The member initialiser as the help shows it; none for optional members.
template <typename M>
std::optional<std::string> default_text_of(const M& m) {
    // std::uint8_t goes through unsigned so a default of 50 prints as "50", not as the character
    // '2'. bool and uint8_t are integral too, so they must be tested before the integral case.
    // Optional and vector members give nullopt, so the help shows no default for them.
    if constexpr (std::is_same_v<M, std::string>)
        return m;
    else if constexpr (std::is_same_v<M, bool>)
        return m ? "true" : "false";
    else if constexpr (std::is_same_v<M, std::uint8_t>)
        return std::to_string(unsigned(m));
    else if constexpr (std::is_integral_v<M>)
        return std::to_string(m);
    else
        return std::nullopt;
}

// A member given as a path of member pointers: &Ingest::feeds, or
// &TaxiiServe::args, &TaxiiServeArgs::bind for a member of a member.
template <typename P>
struct MemberOf;
// Splits a pointer-to-member type M T::* into its owning record T and member type M.
template <typename T, typename M>
struct MemberOf<M T::*> {
    using record = T;
    using type = M;
};
// The record is the class that owns the first member pointer. get applies each pointer in turn:
// for &TaxiiServe::args, &TaxiiServeArgs::bind, get(r) is r.args.bind.
template <auto First, auto... Rest>
struct Path {
    using record = typename MemberOf<decltype(First)>::record;
    template <typename R>
    static auto& get(R& r) {
        // Returning auto& keeps a reference into r. With plain auto the member would be copied,
        // and store would write into the copy.
        if constexpr (sizeof...(Rest) == 0)
            return r.*First;
        else
            return Path<Rest...>::get(r.*First);
    }
};

// Pairs the description the parser reads (def) with the function that writes a parsed Value into a
// record of type T.
template <typename T>
struct Arg {
    ArgDef def;
    void (*store)(T&, const Value&) = nullptr;
};

// Plain function pointers, not closures: a hundred arguments stay cheap to compile.
template <auto... Members>
void store(typename Path<Members...>::record& r, const Value& v) {
    // Each member path instantiates its own function. All of them share the type void(*)(T&, const
    // Value&), so the arguments of one record fit in one vector.
    assign(Path<Members...>::get(r), v);
}

// Derives the argument's kind from the member's type and its help default by reading that member
// from a value-initialised record. The help therefore shows the struct's own initialiser, for
// example "8" for Ingest::concurrency. This requires every record to be default-constructible.
template <auto... Members>
Arg<typename Path<Members...>::record> make_arg(std::string id, bool positional, std::string help) {
    using T = typename Path<Members...>::record;
    using M = std::remove_reference_t<decltype(Path<Members...>::get(std::declval<T&>()))>;
    Arg<T> a;
    a.def.id = std::move(id);
    a.def.kind = kind_of<M>();
    a.def.positional = positional;
    a.def.help = std::move(help);
    T defaults{};
    a.def.default_text = default_text_of(Path<Members...>::get(defaults));
    a.store = &store<Members...>;
    return a;
}

// --name <NAME>, defaulting to the member's initialiser (none when optional).
template <auto... Members>
auto opt(std::string id, std::string help = {}) {
    // Keeps the default text that make_arg read from the member initialiser.
    return make_arg<Members...>(std::move(id), false, std::move(help));
}
// --name <NAME> that must be given.
template <auto... Members>
auto req(std::string id, std::string help = {}) {
    // A required option has no default, so the help shows none even though the member has an
    // initialiser.
    auto a = make_arg<Members...>(std::move(id), false, std::move(help));
    a.def.required = true;
    a.def.default_text.reset();
    return a;
}
// <NAME> when the member is a plain value, [NAME] when it is optional.
template <auto... Members>
auto pos(std::string id, std::string help = {}) {
    // Positionals never show a default.
    auto a = make_arg<Members...>(std::move(id), true, std::move(help));
    // Only optional members make a positional optional: IngestSingle::source and IocAdd::item_id
    // show as [SOURCE] and [ITEM_ID], while a plain string or int64 member must be given.
    a.def.required = a.def.kind != Kind::OptText && a.def.kind != Kind::OptI64;
    a.def.default_text.reset();
    return a;
}

// The same argument, holding a file or folder path.
template <typename T>
Arg<T> path(Arg<T> a) {
    // Marks the argument as a file or folder path; per the parser's contract, such an option given
    // as empty text ends with an error and exit status 1.
    a.def.path = true;
    return a;
}

// A subcommand as written in the table, still typed by its record so that make_arg and entries_of
// can check its members at compile time.
template <typename T>
struct Sub {
    using type = T;
    std::string name;
    std::string help;
    std::vector<Arg<T>> args;
};

// Separates a Sub into the untyped CommandDef the parser reads and a builder that produces R. R is
// the record itself for the top-level Cli, and Commands for each subcommand.
template <typename T, typename R = T>
std::pair<CommandDef, std::function<R(const std::vector<Value>&)>> erase(Sub<T> sub) {
    CommandDef def{std::move(sub.name), std::move(sub.help), {}};
    std::vector<void (*)(T&, const Value&)> stores;
    for (auto& a : sub.args) {
        def.args.push_back(std::move(a.def));
        stores.push_back(a.store);
    }
    auto build = [stores = std::move(stores)](const std::vector<Value>& values) -> R {
        T record{};
        // The builder starts from a value-initialised record, so members without an argument keep
        // their initialisers. values[i] must belong to def.args[i]: the parser has to hand over at
        // least one Value per argument, in table order.
        for (std::size_t i = 0; i < stores.size(); ++i) stores[i](record, values[i]);
        if constexpr (std::is_same_v<R, T>)
            return record;
        else
            return R(std::in_place_type<T>,
                     std::move(record));  // no overload resolution over every alternative
    };
    return {std::move(def), std::move(build)};
}

// The subcommands, checked at compile time against Commands: one entry per
// alternative, in the same order.
template <typename... T>
std::vector<CommandEntry> entries_of(Sub<T>... subs) {
    // The pack deduced from the Sub<T> arguments must spell exactly Commands. A missing, extra or
    // reordered entry therefore fails the build, and each entry's position in the result equals
    // its alternative's index in Commands.
    static_assert(std::is_same_v<std::variant<T...>, Commands>,
                  "the command table lists every Commands alternative, in order");
    std::vector<CommandEntry> out;
    (
        [&] {
            // The comma fold runs these lambdas left to right, so out is filled in table order.
            auto [def, build] = erase<T, Commands>(std::move(subs));
            out.push_back({std::move(def), std::move(build)});
        }(),
        ...);
    return out;
}

}  // namespace

// The global options build a Cli directly (R = Cli) rather than a Commands alternative. The id of
// --db comes from console::kDbOption, so other code spells it the same way.
TopEntry top_entry() {
    auto [def, build] =
        erase<Cli, Cli>(Sub<Cli>{"orvik-ti",
                                 "Orvik Threat Intelligence",
                                 {opt<&Cli::db>(console::kDbOption, "SQLite DB path"),
                                  path(opt<&Cli::feeds>("feeds", "Path to feeds.yaml")),
                                  path(opt<&Cli::sources>("sources", "Path to sources.yaml (optional)")),
                                  opt<&Cli::concurrency>("concurrency", "Max parallel feed/article tasks"),
                                  opt<&Cli::timeout>("timeout", "HTTP request timeout (seconds)")}});
    return {std::move(def), std::move(build)};
}

// Three taxii-ingest arguments need more than the helpers give. db_path is required, but env_db
// lets ORVIK_TI_DB supply it.
std::vector<CommandEntry> command_entries() {
    Arg<TaxiiIngest> taxii_db_path = req<&TaxiiIngest::db_path>("db_path");
    taxii_db_path.def.env_db = true;
    taxii_db_path.def.path = true;
    Arg<TaxiiIngest> taxii_server = opt<&TaxiiIngest::server>("server");
    // The server member's initialiser is empty text, so without this the help would show an empty
    // default instead of the configured discovery URL.
    taxii_server.def.default_text = site_settings().default_taxii_server;
    Arg<TaxiiIngest> taxii_collection = opt<&TaxiiIngest::collection>("collection");
    // Only the help's default text changes here; the member initialiser stays whatever TaxiiIngest
    // declares.
    taxii_collection.def.default_text = kDefaultTaxiiCollection;

    // Each Sub below must appear in the order of the Commands alternatives, or entries_of's
    // static_assert fails the build. Several names and ids come from console:: constants, so other
    // parts of the program use the same spelling. The argument order inside each Sub is the order
    // of the help and of the Values the builder reads.
    return entries_of(
        Sub<Ingest>{"ingest",
                    "Ingest feeds",
                    {path(opt<&Ingest::feeds>("feeds")), path(opt<&Ingest::sources>("sources")),
                     opt<&Ingest::concurrency>("concurrency", "Concurrency (simultaneous HTTP requests)"),
                     opt<&Ingest::timeout>("timeout", "HTTP timeout seconds")}},
        Sub<List>{
            "list",
            "List items (table) ordered by earliest publish time",
            {opt<&List::limit>("limit"), opt<&List::include_junk>("include_junk", "Include junk items")}},
        Sub<Retain>{"retain", "Apply retention: mark >3d as junk, delete >30d", {}},
        Sub<Export>{"export",
                    "Export items to CSV for Excel",
                    {path(opt<&Export::out>("out")), opt<&Export::limit>("limit"),
                     opt<&Export::include_junk>("include_junk", "Include junk items too")}},
        Sub<ExportIocs>{"export-iocs",
                        "Export extracted IOCs to CSV",
                        {path(opt<&ExportIocs::out>("out")), opt<&ExportIocs::limit>("limit"),
                         opt<&ExportIocs::include_junk>("include_junk", "Include items marked as junk")}},
        Sub<Stats>{console::kStats,
                   "Show high-level stats (last N days)",
                   {opt<&Stats::days>(console::kDaysOption,
                                      "Days to count back; more than the dates reach counts every item"),
                    opt<&Stats::include_junk>(console::kIncludeJunkOption, "Include items marked as junk")}},
        Sub<IngestTwitter>{
            "ingest-twitter",
            "Ingest recent tweets for hashtags and accounts (requires X/Twitter API Bearer) "
            "(Under Construction)",
            {path(opt<&IngestTwitter::twitter>("twitter")),
             opt<&IngestTwitter::bearer>("bearer", "Override bearer from CLI or env if not in YAML"),
             opt<&IngestTwitter::max_results>("max_results"), opt<&IngestTwitter::lang>("lang"),
             opt<&IngestTwitter::concurrency>("concurrency"), opt<&IngestTwitter::timeout>("timeout")}},
        Sub<IngestTwitterUsers>{
            "ingest-twitter-users",
            "Ingest recent tweets for specific users (user timeline API) (Under Construction)",
            {path(opt<&IngestTwitterUsers::twitter>("twitter")), opt<&IngestTwitterUsers::bearer>("bearer"),
             opt<&IngestTwitterUsers::max_results>("max_results"),
             opt<&IngestTwitterUsers::exclude_retweets>("exclude_retweets"),
             opt<&IngestTwitterUsers::exclude_replies>("exclude_replies"),
             opt<&IngestTwitterUsers::concurrency>("concurrency"),
             opt<&IngestTwitterUsers::timeout>("timeout")}},
        Sub<AddTag>{
            "add-tag",
            "Add a tag to an item",
            {req<&AddTag::item_url>("item_url"), req<&AddTag::name>("name"), opt<&AddTag::kind>("kind")}},
        Sub<ListTags>{"list-tags", "List tags for an item", {req<&ListTags::item_url>("item_url")}},
        Sub<FindByTag>{"find-by-tag",
                       "Find items by tag (last N days)",
                       {req<&FindByTag::name>("name"), opt<&FindByTag::days>("days"),
                        opt<&FindByTag::include_junk>("include_junk")}},
        Sub<AddArtifact>{"add-artifact",
                         "Attach an artifact (rule/playbook) to an item",
                         {req<&AddArtifact::item_url>("item_url"), req<&AddArtifact::kind>("kind"),
                          opt<&AddArtifact::name>("name"),
                          path(opt<&AddArtifact::file>(
                              "file", "Provide either --file or --content (file takes precedence)")),
                          opt<&AddArtifact::content>("content")}},
        Sub<ListArtifacts>{
            "list-artifacts", "List artifacts for an item", {req<&ListArtifacts::item_url>("item_url")}},
        Sub<ExportArtifacts>{
            "export-artifacts",
            "Export all artifacts of a kind (optionally last N days) to a file",
            {req<&ExportArtifacts::kind>("kind"), path(opt<&ExportArtifacts::out>("out")),
             opt<&ExportArtifacts::days>("days"), opt<&ExportArtifacts::include_junk>("include_junk"),
             opt<&ExportArtifacts::limit>("limit")}},
        Sub<AutoExport>{"auto-export",
                        "Ingest, then export articles + IOCs; optionally push IOCs to a webhook (JSON)",
                        {path(opt<&AutoExport::feeds>("feeds")), path(opt<&AutoExport::sources>("sources")),
                         path(opt<&AutoExport::out_dir>("out_dir")),
                         opt<&AutoExport::days>("days", "Days cutoff for exports (default 14)"),
                         opt<&AutoExport::include_junk>("include_junk", "Include junk items in exports"),
                         opt<&AutoExport::webhook_url>(
                             "webhook_url",
                             "Optional webhook URL to POST IOCs JSON (e.g., Splunk HEC / custom collector)"),
                         opt<&AutoExport::webhook_header>(
                             "webhook_header",
                             "Optional extra header for webhook POST, repeatable, e.g. --webhook-header "
                             "\"Authorization: Splunk <token>\""),
                         opt<&AutoExport::concurrency>("concurrency", "Concurrency for ingest"),
                         opt<&AutoExport::timeout>("timeout", "HTTP timeout (seconds) for ingest/webhook")}},
        Sub<IngestSingleFeed>{
            "ingest-single-feed",
            "Ingest Single Feed",
            {pos<&IngestSingleFeed::url>("url", "RSS/Atom feed URL to ingest once (debug/testing)")}},
        Sub<IngestSingle>{"ingest-single",
                          "Ingest a Single URL",
                          {pos<&IngestSingle::url>("url"), pos<&IngestSingle::source>("source")}},
        Sub<IocAdd>{
            "ioc-add",
            "Add a single IOC manually (defanged or normal)",
            {pos<&IocAdd::value>("value", "IOC value (defanged or normal)"),
             pos<&IocAdd::type>(
                 "type", "Optional IOC type override (ip, domain, url, md5, sha1, sha256, email, cve)"),
             pos<&IocAdd::item_id>("item_id", "Optional item id to attach this IOC to")}},
        Sub<IocImport>{"ioc-import",
                       "Import IOCs from a text file (one per line, or value,type)",
                       {path(pos<&IocImport::file>("file", "Path to a text file containing IOCs")),
                        pos<&IocImport::item_id>("item_id", "Optional item id to attach these IOCs to")}},
        Sub<IngestYesterdayOnly>{
            console::kIngestYesterdayOnly, "Ingest past 24 hours sources from feeds", {}},
        Sub<IngestOther>{"ingest-other",
                         "Sigma Rule Ingestion (under construction) YARA Rule Ingestion (under construction)",
                         {path(req<&IngestOther::dir>("dir")), req<&IngestOther::kind>("kind")}},
        Sub<ExtractIocsFromRules>{
            "extract-iocs-from-rules", "IOC Extraction from Rules (under construction)", {}},
        Sub<EnrichIocs>{console::kEnrichIocs, "IOC Enrichment via VirusTotal and URLHaus", {}},
        Sub<ExportStix>{console::kExportStix,
                        "Export ingested IOCs to STIX format",
                        {path(opt<&ExportStix::out>(console::kOutOption))}},
        Sub<ExportIocsCsv>{
            "export-iocs-csv", "Export IOCs to CSV format", {path(opt<&ExportIocsCsv::out>("out"))}},
        Sub<SummarizeBatch>{"summarize-batch", "Summarize all items at once", {}},
        Sub<SummarizeOne>{console::kSummarizeOne, "Summarize Item by ID", {pos<&SummarizeOne::id>("id")}},
        Sub<UpdateTechniques>{console::kUpdateTechniques,
                              "Generate MITRE techniques for an Item ID",
                              {pos<&UpdateTechniques::id>("id")}},
        Sub<TaxiiServe>{"taxii-serve",
                        "Orvik TI read-only local  TAXII 2.1 API",
                        {opt<&TaxiiServe::args, &TaxiiServeArgs::bind>(
                             "bind", "Bind address, e.g. 127.0.0.1:8080 or 0.0.0.0:8080"),
                         opt<&TaxiiServe::args, &TaxiiServeArgs::api_key>(
                             "api_key", "API key for Authorization: Bearer <key>"),
                         path(opt<&TaxiiServe::args, &TaxiiServeArgs::db_path>(
                             "db_path", "Optional DB path; if omitted, uses ORVIK_TI_DB"))}},
        Sub<TaxiiIngest>{"taxii-ingest",
                         "Ingest IOCs via TAXII from a TAXII server (Defaults to MITRE's TAXII server')",
                         {taxii_server, opt<&TaxiiIngest::api_root>("api_root"), taxii_collection,
                          taxii_db_path, opt<&TaxiiIngest::api_key>("api_key")}},
        Sub<IngestPdfUrl>{
            "ingest-pdf-url",
            "Ingest a PDF report and extract YARA Detection rules from it",
            {req<&IngestPdfUrl::url>("url", "PDF URL (e.g. https://.../report.pdf)"),
             opt<&IngestPdfUrl::source>("source", "Optional override for the source label stored in DB")}},
        Sub<BackfillTags>{"backfill-tags", "", {pos<&BackfillTags::days>("days")}},
        Sub<ResetDb>{"reset-db", "Drop all tables and start fresh (DANGEROUS)", {}});
}

}  // namespace orvik::cli::table
