#pragma once
// What the desktop program relies on of the console program: the words of
// the command lines it runs and the output lines it reads. The console's
// command table and the commands that print these lines use the same
// definitions, so neither program can change them alone. They live here
// because base is the one library both programs link: the desktop links
// neither the command-line library nor the libraries that print the lines.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::console {

// --- command lines ---------------------------------------------------------

// The subcommands the desktop runs.
inline constexpr const char* kIngestYesterdayOnly = "ingest-yesterday-only";
inline constexpr const char* kEnrichIocs = "enrich-iocs";
inline constexpr const char* kStats = "stats";
inline constexpr const char* kSummarizeOne = "summarize-one";
inline constexpr const char* kUpdateTechniques = "update-techniques";
inline constexpr const char* kExportStix = "export-stix";

// Their options, by the name the command table gives them; option_word
// gives the word typed on the command line.
inline constexpr const char* kDbOption = "db";
inline constexpr const char* kDaysOption = "days";
inline constexpr const char* kIncludeJunkOption = "include_junk";
inline constexpr const char* kOutOption = "out";

// "--" and the name with each "_" as "-": "include_junk" is "--include-junk".
std::string option_word(std::string_view name);

// --- output lines ----------------------------------------------------------

// The prefixes of a notice and of a warning line.
inline constexpr const char* kNoticePrefix = "[+] ";
inline constexpr const char* kWarningPrefix = "[!] ";

// enrich-iocs without an API key: printed on standard output, status 0.
inline constexpr const char* kEnrichSkippedLine =
    "No VT or URLHaus API keys configured; skipping IOC enrichment.";

// export-stix, after "[+] Exported STIX 2.1 bundle: {path}": the bundle's
// count on standard output, "[+] {N} indicator(s) in the bundle", or for
// none the line that says why.
inline constexpr const char* kNoIndicatorsLine =
    "0 indicators: only IOCs enriched with more than 2 VirusTotal hits are exported";
std::string stix_count_line(std::size_t indicators);
// The count of a line that names one ("3 indicator(s) in the bundle"); nothing
// for any other line, kNoIndicatorsLine included.
std::optional<std::string_view> stix_count_in(std::string_view line);
// export-stix on standard error, after the count, for each type of which
// IOCs were left out of the bundle: "[!] {N} IOC(s) left out: not valid
// {type} values (the first: {value})".
std::string left_out_iocs_line(std::size_t count, std::string_view type, std::string_view first);
// True for such a line as printed.
bool is_left_out_iocs_line(std::string_view line);

// What a feed run counts: feeds, X searches, X accounts.
inline constexpr const char* kFeedsNoun = "feed(s)";
inline constexpr const char* kSearchesNoun = "search(es)";
inline constexpr const char* kAccountsNoun = "account(s)";
// "{N} of {M} feed(s) could not be read: {first cause}": the run's last line
// on standard error, after kWarningPrefix when some sources were read; when
// none was, the run's error (printed after "Error: ").
std::string unread_sources_text(std::uint64_t unread, std::uint64_t sources, std::string_view noun,
                                std::string_view first_cause);
// True for such a line as printed: with either prefix, or none.
bool is_unread_sources_line(std::string_view line);

// "{N} of {M} article page(s) could not be fetched: {first cause}": printed
// after kWarningPrefix on standard error by a feed run, beside the feed count
// line, when some article pages could not be fetched or read.
std::string unfetched_pages_text(std::uint64_t unfetched, std::uint64_t pages, std::string_view first_cause);
// True for such a line as printed: with the warning prefix or none.
bool is_unfetched_pages_line(std::string_view line);

// enrich-iocs on standard error: the pace before the first lookup,
// "[enrich] {N} IOC(s) to look up, about {M} min at one lookup per 16 s",
// and the closing count, "[enrich] {N} looked up: {K} enriched, {F} failed"
// (IOCs), followed, for each provider some of whose lookups failed, by
// "; {provider}: {P} of {S} lookups failed: {first cause}" (that provider's
// requests); when no provider has a key, kEnrichNoKeyLine in their place
// (status 0).
inline constexpr const char* kEnrichPrefix = "[enrich] ";
inline constexpr const char* kEnrichNoKeyLine = "[enrich] no provider has a key; nothing was looked up";
struct EnrichProviderFailures {
    std::string provider;  // "VirusTotal"
    std::uint64_t failed = 0, sent = 0;
    std::string first_cause;
};
std::string enrich_pace_line(std::uint64_t iocs, std::uint64_t seconds_per_lookup);
std::string enrich_summary_line(std::uint64_t looked_up, std::uint64_t enriched, std::uint64_t failed,
                                const std::vector<EnrichProviderFailures>& providers = {});
// True for the closing line: the count, or kEnrichNoKeyLine.
bool is_enrich_summary_line(std::string_view line);

}  // namespace orvik::console
