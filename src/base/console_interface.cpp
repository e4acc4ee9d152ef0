#include "base/console_interface.h"

#include <algorithm>

#include "base/error.h"
#include "base/regex.h"

namespace orvik::console {

namespace {
constexpr std::string_view kIndicatorsInBundle = " indicator(s) in the bundle";
constexpr std::string_view kCouldNotBeRead = " could not be read: ";
}  // namespace

std::string option_word(std::string_view name) {
    std::string word = "--" + std::string(name);
    std::replace(word.begin(), word.end(), '_', '-');
    return word;
}

std::string stix_count_line(std::size_t indicators) {
    if (indicators == 0) return kNoIndicatorsLine;
    return kNoticePrefix + std::to_string(indicators) + std::string(kIndicatorsInBundle);
}

std::optional<std::string_view> stix_count_in(std::string_view line) {
    const std::string_view prefix = kNoticePrefix;
    if (!line.starts_with(prefix) || line.size() <= prefix.size() ||
        line.find(kIndicatorsInBundle) == std::string_view::npos)
        return std::nullopt;
    return line.substr(prefix.size());
}

std::string unread_sources_text(std::uint64_t unread, std::uint64_t sources, std::string_view noun,
                                std::string_view first_cause) {
    return std::to_string(unread) + " of " + std::to_string(sources) + " " + std::string(noun) +
           std::string(kCouldNotBeRead) + std::string(first_cause);
}

bool is_unread_sources_line(std::string_view line) {
    static const Regex pattern("^(?:" + regex_escape(kWarningPrefix) + "|" + regex_escape(kErrorPrefix) +
                               ")?\\d+ of \\d+ (?:" + regex_escape(kFeedsNoun) + "|" +
                               regex_escape(kSearchesNoun) + "|" + regex_escape(kAccountsNoun) + ")" +
                               regex_escape(kCouldNotBeRead));
    return pattern.is_match(line);
}

}  // namespace orvik::console
