#pragma once
// Site profiles of the single-item summary: chosen by the host of the item's URL.
#include <string>
#include <string_view>

#include "config/site_settings.h"

namespace orvik::summarizer {

enum class SiteProfile {
    Generic,
    CyberScoop,
    Securelist,
    Unit42,
    Fortinet,
    CheckPointResearch,
    SocPrime,
    Cisa,
    WeLiveSecurity,
};

// Each profile's host rule (hosts compared ignoring ASCII case):
// CyberScoop, Securelist, Unit 42, Check Point Research, SOC Prime: the host itself;
// Fortinet: the domain or any subdomain; CISA, WeLiveSecurity: the domain with or
// without "www.".
bool host_matches(SiteProfile profile, std::string_view host, const SiteSettings& settings);

// The profile that decides the summary of a host (the cleaning profiles
// CyberScoop and Securelist are tried first, then the rest in routing order).
SiteProfile profile_for_host(std::string_view host, const SiteSettings& settings);

// The summary `summarize-one` stores for an item: the site profile of the
// item's URL prepares the text (or gives the summary), else the generic
// summary. Never fails.
std::string summary_for_item(std::string_view title, std::string_view url, std::string_view content,
                             const SiteSettings& settings);

}  // namespace orvik::summarizer
