/*
 * Holds the process-wide site settings: built-in host names and service bases, optionally overlaid
 * by a YAML mapping read from the file named by ORVIK_TI_SETTINGS. site_settings builds the value
 * on its first call under a mutex and returns a reference to the cached copy, and
 * set_site_settings replaces that copy. Loading never throws. Each problem is reported with
 * err_line and keeps the base value, for the whole file or for that one key.
 */
#include "config/site_settings.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/line_writer.h"
#include "base/mutex.h"
#include "base/text.h"
#include "config/yaml_documents.h"
#include "platform/text_file.h"

namespace orvik {

namespace {

// Pairs a YAML key with the string member it sets, so the loader writes any field through
// out.*member without a branch per key.
struct Field {
    std::string_view name;
    std::string SiteSettings::*member;
};

// The recognised keys. A key not listed here is reported as unknown, so a new setting needs both a
// member and an entry in this table.
constexpr Field kFields[] = {
    {"guarded_news_domain", &SiteSettings::guarded_news_domain},
    {"magazine_host", &SiteSettings::magazine_host},
    {"selector_news_host", &SiteSettings::selector_news_host},
    {"vendor_domain", &SiteSettings::vendor_domain},
    {"vendor_research_host", &SiteSettings::vendor_research_host},
    {"fortinet_host", &SiteSettings::fortinet_host},
    {"checkpoint_research_host", &SiteSettings::checkpoint_research_host},
    {"unit42_host", &SiteSettings::unit42_host},
    {"cisa_host", &SiteSettings::cisa_host},
    {"cyberscoop_host", &SiteSettings::cyberscoop_host},
    {"securelist_host", &SiteSettings::securelist_host},
    {"welivesecurity_host", &SiteSettings::welivesecurity_host},
    {"socprime_host", &SiteSettings::socprime_host},
    {"x_api_base", &SiteSettings::x_api_base},
    {"x_web_root", &SiteSettings::x_web_root},
    {"virustotal_api_base", &SiteSettings::virustotal_api_base},
    {"urlhaus_api_base", &SiteSettings::urlhaus_api_base},
    {"default_taxii_server", &SiteSettings::default_taxii_server},
    {"maker_web_address", &SiteSettings::maker_web_address},
    {"maker_web_address_long", &SiteSettings::maker_web_address_long},
    {"maker_contact", &SiteSettings::maker_contact},
};

Mutex g_mu;
// Empty until the first call to site_settings or set_site_settings. It is read and written only
// while g_mu is held.
std::optional<SiteSettings> g_settings ORVIK_GUARDED_BY(g_mu);

}  // namespace

SiteSettings default_site_settings() {
    SiteSettings s;
    s.guarded_news_domain = "bleepingcomputer.com";
    s.magazine_host = "infosecurity-magazine.com";
    s.selector_news_host = "cybersecuritynews.com";
    s.vendor_domain = "paloaltonetworks.com";
    s.vendor_research_host = "unit42.paloaltonetworks.com";
    s.fortinet_host = "fortinet.com";
    s.checkpoint_research_host = "research.checkpoint.com";
    s.unit42_host = "unit42.paloaltonetworks.com";
    s.cisa_host = "cisa.gov";
    s.cyberscoop_host = "cyberscoop.com";
    s.securelist_host = "securelist.com";
    s.welivesecurity_host = "welivesecurity.com";
    s.socprime_host = "socprime.com";
    s.x_api_base = "https://api.x.com";
    s.x_web_root = "https://x.com";
    s.virustotal_api_base = "https://www.virustotal.com";  // the "/api/v3/..." paths are appended
    s.urlhaus_api_base = "https://urlhaus-api.abuse.ch";   // "/v1/" and the endpoint are appended
    s.default_taxii_server = "https://cti-taxii.mitre.org/taxii/";
    s.maker_web_address = "orvik-ti.example.org";
    s.maker_web_address_long = "www.orvik-ti.example.org";
    s.maker_contact = "contact@orvik-ti.example.org";
    return s;
}

SiteSettings load_site_settings(const std::string& path, SiteSettings base) {
    YAML::Node doc;
    try {
        // Only the first document is used. Any later documents in the file are ignored.
        doc = load_yaml_documents(platform::read_file_bytes(path, platform::kSettingsFileBound)).first;
    } catch (const std::exception& e) {
        // The read's Error or the parser's YAML::Exception: either way the
        // file is reported and the built-in settings stay.
        err_line("[!] settings file " + text::repair_utf8(path) +
                 " not read: " + text::repair_utf8(e.what()) + "; built-in settings kept");
        return base;
    }
    // An empty file, or one holding only a null, keeps base without a message.
    if (!doc || doc.IsNull()) return base;
    if (!doc.IsMap()) {
        err_line("[!] settings file " + text::repair_utf8(path) +
                 " is not a mapping; built-in settings kept");
        return base;
    }
    SiteSettings out = base;
    for (const auto& kv : doc) {
        std::string key;
        try {
            // A key that is a sequence or a map fails this conversion and is skipped with a
            // message. The remaining keys are still read.
            key = kv.first.as<std::string>();
        } catch (const YAML::Exception&) {
            err_line("[!] settings file " + text::repair_utf8(path) + ": a key that is not text is ignored");
            continue;
        }
        const Field* field = nullptr;
        // This is a linear scan with no break, so if a name were listed twice, the later entry
        // would be used.
        for (const auto& f : kFields)
            if (f.name == key) field = &f;
        if (!field) {
            err_line("[!] settings file " + text::repair_utf8(path) + ": unknown setting '" +
                     text::repair_utf8(key) + "' ignored");
            continue;
        }
        // A null value is not a scalar. `key:` with nothing keeps the base value with a message,
        // while `key: ""` sets the field to empty.
        if (!kv.second.IsScalar()) {
            err_line("[!] settings file " + text::repair_utf8(path) + ": setting '" + key +
                     "' is not a text; built-in value kept");
            continue;
        }
        // Invalid UTF-8 is repaired before trimming, so "  cisa.gov  " is stored as "cisa.gov".
        out.*(field->member) = std::string(text::trim(text::repair_utf8(kv.second.Scalar())));
    }
    return out;
}

const SiteSettings& site_settings() {
    MutexLock lock(g_mu);
    // Built once. Later calls, and later changes to ORVIK_TI_SETTINGS, do not reload the file.
    if (!g_settings) {
        SiteSettings s = default_site_settings();
        const char* path = std::getenv("ORVIK_TI_SETTINGS");
        // An empty variable counts as unset and leaves the built-in settings.
        if (path && *path) s = load_site_settings(path, std::move(s));
        g_settings = std::move(s);
    }
    return *g_settings;
}

void set_site_settings(const SiteSettings& settings) {
    MutexLock lock(g_mu);
    // Replaces the value whole. If this runs before the first site_settings call, that call
    // returns this value and never reads the environment or the file.
    g_settings = settings;
}

}  // namespace orvik
