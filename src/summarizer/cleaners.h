#pragma once
// Site cleaners: each turns the stored text of one site's article into the
// text that is summarized (or, for Unit 42 and CISA, into the summary).
// Pure functions of the content; they never fail and every byte cut falls on
// a character boundary.
#include <optional>
#include <string>
#include <string_view>

namespace orvik::summarizer {

// Vendor pages that still carry their HTML: at most three paragraphs of prose.
std::string clean_fortinet_article(std::string_view content);
std::string clean_checkpoint_article(std::string_view content);

// Unit 42: the paragraph or two after the report's summary section, else its
// first substantial prose paragraph; nothing when there is neither.
std::optional<std::string> unit42_section_summary(std::string_view content);
bool is_boilerplate_phrase(std::string_view line);
bool is_script_line(std::string_view line);

// CISA: the advisory's opening prose after the release line, up to six sentences.
std::string cisa_advisory_summary(std::string_view content);

// News and blog sites.
std::string clean_cyberscoop_article(std::string_view content);
std::string clean_securelist_article(std::string_view content);
std::string clean_welivesecurity_article(std::string_view content);
std::string clean_socprime_article(std::string_view content);

// Fixed page markers of outside services that the cleaners look for.
namespace markers {
inline constexpr std::string_view kFortinetBeaconHost = "bam.nr-data.net";
inline constexpr std::string_view kFortinetBeaconFragment = "nr-data.net";
inline constexpr std::string_view kTagManagerHost = "googletagmanager.com";
inline constexpr std::string_view kPerformanceBeaconHost = "go-mpulse.net";
inline constexpr std::string_view kSocPrimeThemeMarker =
    "templateUrl = \"https://socprime.com/wp-content/themes/socprime/\"";
inline constexpr std::string_view kStructuredDataMarker = "{\"@context\":\"https://schema.org\"";
}  // namespace markers

}  // namespace orvik::summarizer
