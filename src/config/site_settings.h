#pragma once
// Every outside host name and API base that the program treats as a setting.
// Built-in defaults; an optional YAML file named by ORVIK_TI_SETTINGS
// overrides any of them (keys are the field names below).
#include <string>

namespace orvik {

struct SiteSettings {
    // Feed and article ingestion
    std::string guarded_news_domain;  // per-host slot, pauses and retries
    std::string magazine_host;
    std::string selector_news_host;  // "TAGS" stop
    std::string vendor_domain;
    std::string vendor_research_host;
    // Summarizer site profiles
    std::string fortinet_host;
    std::string checkpoint_research_host;
    std::string unit42_host;
    std::string cisa_host;
    std::string cyberscoop_host;
    std::string securelist_host;
    std::string welivesecurity_host;
    std::string socprime_host;
    // APIs
    std::string x_api_base;            // scheme and host, e.g. "https://api.x.com"
    std::string x_web_root;            // root of stored post URLs
    std::string virustotal_api_base;   // scheme and host; callers add "/api/v3/..."
    std::string urlhaus_api_base;      // no path, no trailing slash; callers add "/v1/..."
    std::string default_taxii_server;  // discovery URL of the default TAXII server
    // The maker
    std::string maker_web_address;       // in user agents: "(+<address>)"
    std::string maker_web_address_long;  // the same address preceded by "www."
    std::string maker_contact;           // contact e-mail address
};

// Loaded once per process (thread-safe). A bad settings file is reported on
// standard error and the defaults are kept.
const SiteSettings& site_settings();
// Tests: replace the process settings.
void set_site_settings(const SiteSettings& settings);
SiteSettings default_site_settings();
// Reads a settings file over `base`: unknown keys and values that are not
// texts are reported with a "[!] " line on standard error and ignored; a file
// that cannot be read or is not a mapping is reported and `base` returned.
SiteSettings load_site_settings(const std::string& path, SiteSettings base);

}  // namespace orvik
