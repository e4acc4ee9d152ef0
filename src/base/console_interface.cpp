/*
 * Builds the command-line option words and the output lines the console prints, and gives the
 * desktop the matchers that recognise those lines. Each line builder and its matcher are made from
 * the same constants, so a change of wording reaches both. Each matcher compiles its regex once,
 * in a function-local static, and escapes every fixed piece so that the brackets in prefixes such
 * as "[!] " match literally. stix_count_in only slices the line and never parses a number.
 */
#include "base/console_interface.h"

#include <algorithm>

#include "base/error.h"
#include "base/regex.h"

namespace orvik::console {

namespace {
// Each tail is used both by a line builder and by the matcher for that line, so the printed text
// and the pattern cannot drift apart.
constexpr std::string_view kIndicatorsInBundle = " indicator(s) in the bundle";
constexpr std::string_view kIocsLeftOut = " IOC(s) left out: ";
constexpr std::string_view kCouldNotBeRead = " could not be read: ";
constexpr std::string_view kPagesCouldNotBeFetched = " article page(s) could not be fetched: ";
constexpr std::string_view kLookedUp = " looked up: ";
constexpr std::string_view kProviderLookupsFailed = " lookups failed: ";
}  // namespace

std::string option_word(std::string_view name) {
    std::string word = "--" + std::string(name);
    // Only underscores are replaced, so the leading "--" stays as it is: "include_junk" becomes
    // "--include-junk".
    std::replace(word.begin(), word.end(), '_', '-');
    return word;
}

std::string stix_count_line(std::size_t indicators) {
    // Zero gets the explanatory line instead of "[+] 0 indicator(s) in the bundle", and that line
    // has no tail for stix_count_in to find.
    if (indicators == 0) return kNoIndicatorsLine;
    return kNoticePrefix + std::to_string(indicators) + std::string(kIndicatorsInBundle);
}

std::optional<std::string_view> stix_count_in(std::string_view line) {
    const std::string_view prefix = kNoticePrefix;
    // A line that is only the prefix is rejected, so the slice below always holds something; the
    // tail may appear anywhere after the prefix.
    if (!line.starts_with(prefix) || line.size() <= prefix.size() ||
        line.find(kIndicatorsInBundle) == std::string_view::npos)
        return std::nullopt;
    // The slice keeps the tail: "[+] 3 indicator(s) in the bundle" gives "3 indicator(s) in the
    // bundle".
    return line.substr(prefix.size());
}

std::string left_out_iocs_line(std::size_t count, std::string_view type, std::string_view first) {
    return kWarningPrefix + std::to_string(count) + std::string(kIocsLeftOut) + "not valid " +
           std::string(type) + " values (the first: " + std::string(first) + ")";
}

bool is_left_out_iocs_line(std::string_view line) {
    // Only the prefix, the digits and the tail are anchored at the start; the type and the first
    // value that follow are not checked.
    static const Regex pattern("^" + regex_escape(kWarningPrefix) + "\\d+" + regex_escape(kIocsLeftOut));
    return pattern.is_match(line);
}

std::string unread_sources_text(std::uint64_t unread, std::uint64_t sources, std::string_view noun,
                                std::string_view first_cause) {
    return std::to_string(unread) + " of " + std::to_string(sources) + " " + std::string(noun) +
           std::string(kCouldNotBeRead) + std::string(first_cause);
}

bool is_unread_sources_line(std::string_view line) {
    // The prefix is optional and may be either one, because the text is printed after the warning
    // prefix when some sources were read and after "Error: " as the run's error when none were;
    // only the three known nouns match.
    static const Regex pattern("^(?:" + regex_escape(kWarningPrefix) + "|" + regex_escape(kErrorPrefix) +
                               ")?\\d+ of \\d+ (?:" + regex_escape(kFeedsNoun) + "|" +
                               regex_escape(kSearchesNoun) + "|" + regex_escape(kAccountsNoun) + ")" +
                               regex_escape(kCouldNotBeRead));
    return pattern.is_match(line);
}

std::string unfetched_pages_text(std::uint64_t unfetched, std::uint64_t pages, std::string_view first_cause) {
    return std::to_string(unfetched) + " of " + std::to_string(pages) + std::string(kPagesCouldNotBeFetched) +
           std::string(first_cause);
}

bool is_unfetched_pages_line(std::string_view line) {
    // Unlike the sources line, only the warning prefix or no prefix is accepted here.
    static const Regex pattern("^(?:" + regex_escape(kWarningPrefix) + ")?\\d+ of \\d+" +
                               regex_escape(kPagesCouldNotBeFetched));
    return pattern.is_match(line);
}

std::string enrich_pace_line(std::uint64_t iocs, std::uint64_t seconds_per_lookup) {
    // Whole minutes, rounded up, one slot of the pace per lookup.
    const std::uint64_t seconds = iocs * seconds_per_lookup;
    // The result is rounded up to whole minutes: 5 IOCs at 16 s is 80 s, and (80 + 59) / 60 gives
    // 2 min; 0 IOCs gives 0 min.
    const std::uint64_t minutes = (seconds + 59) / 60;
    return std::string(kEnrichPrefix) + std::to_string(iocs) + " IOC(s) to look up, about " +
           std::to_string(minutes) + " min at one lookup per " + std::to_string(seconds_per_lookup) + " s";
}

std::string enrich_summary_line(std::uint64_t looked_up, std::uint64_t enriched, std::uint64_t failed,
                                const std::vector<EnrichProviderFailures>& providers) {
    std::string line = std::string(kEnrichPrefix) + std::to_string(looked_up) + std::string(kLookedUp) +
                       std::to_string(enriched) + " enriched, " + std::to_string(failed) + " failed";
    // Each provider's clause counts its requests, not IOCs: "; VirusTotal:
    // 3 of 3 lookups failed: ..." beside "3 enriched, 0 failed".
    for (const EnrichProviderFailures& p : providers)
        line += "; " + p.provider + ": " + std::to_string(p.failed) + " of " + std::to_string(p.sent) +
                std::string(kProviderLookupsFailed) + p.first_cause;
    return line;
}

bool is_enrich_summary_line(std::string_view line) {
    // The pattern is anchored at both ends, but the trailing ".*" swallows everything after the
    // first provider clause, so a single optional group also covers several "; provider: …"
    // clauses.
    static const Regex pattern("^" + regex_escape(kEnrichPrefix) + "\\d+" + regex_escape(kLookedUp) +
                               "\\d+ enriched, \\d+ failed(?:; .+: \\d+ of \\d+" +
                               regex_escape(kProviderLookupsFailed) + ".*)?$");
    // The no-key line is matched by exact comparison, outside the regex.
    return line == kEnrichNoKeyLine || pattern.is_match(line);
}

}  // namespace orvik::console
