/*
 * Routes the single-item summary by the host of the item's URL. The host helpers compare a host
 * with a configured setting, ignoring ASCII case, and an empty setting never matches.
 * profile_for_host tries the profiles in a fixed order and returns the first one that matches.
 * summary_for_item applies the CyberScoop and Securelist cleaners first, then switches on the
 * profile. That profile either prepares the text for summarize or, for Unit 42 and CISA, can give
 * the summary itself.
 */
#include "summarizer/profiles.h"

#include <optional>

#include "base/text.h"
#include "base/url.h"
#include "summarizer/cleaners.h"
#include "summarizer/summarize.h"
#include "summarizer/text_util.h"

namespace orvik::summarizer {
namespace {

bool same_host(std::string_view host, std::string_view setting) {
    // An empty setting disables its profile, since no host equals it here.
    return !setting.empty() && text::iequals_ascii(host, setting);
}

bool same_host_or_www(std::string_view host, std::string_view setting) {
    if (same_host(host, setting)) return true;
    return host.size() == setting.size() + 4 && text::starts_with_ascii_ci(host, "www.") &&
           same_host(host.substr(4), setting);
}

bool host_or_subdomain(std::string_view host, std::string_view setting) {
    if (same_host(host, setting)) return true;
    // The host must be longer than the setting plus a dot. Example: setting "a.com" accepts
    // "x.a.com", because it ends with ".a.com", but rejects "evila.com".
    if (setting.empty() || host.size() <= setting.size() + 1) return false;
    std::string suffix = "." + text::ascii_lower(setting);
    return text::ascii_lower(host).ends_with(suffix);
}

std::optional<std::string> host_of(std::string_view url) {
    auto parsed = Url::parse(url);
    // An unparsable URL or one without a host gives nullopt, which leads to the generic summary.
    if (!parsed || parsed->host.empty()) return std::nullopt;
    return parsed->host;
}

// Fortinet pages: the text from the article's start on.
std::string_view fortinet_article_start(std::string_view content, std::string_view title) {
    // The title is searched verbatim and case-sensitively. An empty title is found at 0, so the
    // whole content is kept. Otherwise the first lowercase marker starts the text, else the whole
    // content does.
    std::size_t pos = content.find(title);
    if (pos != std::string_view::npos) return content.substr(pos);
    std::string lower = text::ascii_lower(content);
    for (std::string_view marker : {"<h1", "page-title", "<main"}) {
        pos = lower.find(marker);
        if (pos != std::string::npos) return content.substr(pos);
    }
    return content;
}

}  // namespace

bool host_matches(SiteProfile profile, std::string_view host, const SiteSettings& s) {
    switch (profile) {
        case SiteProfile::CyberScoop: return same_host(host, s.cyberscoop_host);
        case SiteProfile::Securelist: return same_host(host, s.securelist_host);
        case SiteProfile::Unit42: return same_host(host, s.unit42_host);
        case SiteProfile::Fortinet: return host_or_subdomain(host, s.fortinet_host);
        case SiteProfile::CheckPointResearch: return same_host(host, s.checkpoint_research_host);
        case SiteProfile::SocPrime: return same_host(host, s.socprime_host);
        case SiteProfile::Cisa: return same_host_or_www(host, s.cisa_host);
        case SiteProfile::WeLiveSecurity: return same_host_or_www(host, s.welivesecurity_host);
        // Generic matches no host; it is only what profile_for_host returns when nothing matched.
        case SiteProfile::Generic: return false;
    }
    return false;
}

SiteProfile profile_for_host(std::string_view host, const SiteSettings& settings) {
    for (SiteProfile p : {SiteProfile::CyberScoop, SiteProfile::Securelist, SiteProfile::Unit42,
                          SiteProfile::Fortinet, SiteProfile::CheckPointResearch, SiteProfile::SocPrime,
                          SiteProfile::Cisa, SiteProfile::WeLiveSecurity}) {
        // The first matching profile wins, so the order of this list settles any host that two
        // settings would match.
        if (host_matches(p, host, settings)) return p;
    }
    return SiteProfile::Generic;
}

std::string summary_for_item(std::string_view title_in, std::string_view url_in, std::string_view content_in,
                             const SiteSettings& settings) {
    const SummaryOptions options = command_summary_options();
    const std::string title = detail::valid_utf8(title_in);
    std::string content = detail::valid_utf8(content_in);
    const std::optional<std::string> host = host_of(detail::valid_utf8(url_in));

    // The CyberScoop and Securelist cleaners replace content before the switch. Their cases then
    // fall through to the generic summarize below.
    if (host && host_matches(SiteProfile::CyberScoop, *host, settings))
        content = clean_cyberscoop_article(content);
    if (host && host_matches(SiteProfile::Securelist, *host, settings))
        content = clean_securelist_article(content);
    if (!host) return summarize(title, content, options);

    switch (profile_for_host(*host, settings)) {
        case SiteProfile::Unit42: {
            // Blank Unit 42 content goes to summarize rather than being returned.
            if (text::trim(content).empty()) return summarize(title, content, options);
            // Content of at most 2000 bytes is returned unchanged as the summary. Longer content
            // tries the section summary first.
            if (content.size() <= 2000) return content;
            if (auto section = unit42_section_summary(content)) return *section;
            return summarize(title, content, options);
        }
        case SiteProfile::Fortinet: {
            std::string cleaned = clean_fortinet_article(fortinet_article_start(content, title));
            // The cleaned Fortinet text is limited by cut_at_boundary at 9000 before summarizing.
            return summarize(title, text::cut_at_boundary(cleaned, 9000), options);
        }
        case SiteProfile::CheckPointResearch:
            return summarize(title, clean_checkpoint_article(content), options);
        case SiteProfile::SocPrime: return summarize(title, clean_socprime_article(content), options);
        // CISA content is returned by cisa_advisory_summary directly and never passes through
        // summarize.
        case SiteProfile::Cisa: return cisa_advisory_summary(content);
        case SiteProfile::WeLiveSecurity:
            return summarize(title, clean_welivesecurity_article(content), options);
        case SiteProfile::CyberScoop:
        case SiteProfile::Securelist:
        case SiteProfile::Generic: break;
    }
    return summarize(title, content, options);
}

}  // namespace orvik::summarizer
