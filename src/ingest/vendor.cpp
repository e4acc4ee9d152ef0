/*
 * Gives pages on one vendor's research host, named in the site settings, a second chance at a
 * usable text. article_text_vendor leaves other URLs' text unchanged. On the research host it
 * prefers a labelled summary section, the cleaned HTML or an AMP version fetched by
 * fetch_amp_page, depending on whether the ordinary text was usable.
 */
#include "ingest/vendor.h"

#include <array>
#include <exception>

#include "base/text.h"
#include "config/site_settings.h"
#include "html/article_text.h"
#include "html/body.h"
#include "net/page_text.h"

namespace orvik::ingest {

bool is_vendor_domain(const Url& url) {
    const std::string& domain = site_settings().vendor_domain;
    // A plain suffix test, so a host that merely ends with the same characters also matches.
    return url.host_kind == HostKind::Domain && !domain.empty() && url.host.ends_with(domain);
}

bool is_vendor_research_host(std::optional<std::string_view> host) {
    const std::string& research = site_settings().vendor_research_host;
    if (!host || research.empty()) return false;
    if (*host == research) return true;
    // The dot check keeps "x.R" but rejects "xR", where R is the research host.
    return host->size() > research.size() && host->ends_with(research) &&
           (*host)[host->size() - research.size() - 1] == '.';
}

std::optional<std::string> fetch_amp_page(const HttpClient& client, const Url& url) {
    std::string base = url.serialize();
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::array<std::string, 3> candidates = {base + "/amp/", base + "?amp", base + "?output=amp"};
    for (const std::string& candidate : candidates) {
        try {
            const HttpResponse response = client.get(candidate);
            if (!response.ok()) continue;
            std::string body = charset::page_text(response);
            // A body over 5000 bytes qualifies even without AMP markers.
            if (body.find("<html amp") != std::string::npos || body.find("<amp-") != std::string::npos ||
                body.size() > 5000) {
                return body;
            }
        } catch (const Error&) {
            // A failed candidate only moves on to the next one.
        }
    }
    return std::nullopt;
}

std::string article_text_vendor(std::string text, const HttpClient& client, const Url& url,
                                std::string_view page_html) {
    // A URL with HostKind::None has no host to compare.
    if (url.host_kind == HostKind::None || !is_vendor_research_host(url.host)) return text;

    // An unusable text is replaced first from the AMP page, then from the original HTML. It is
    // returned unchanged only when all four attempts come up empty.
    if (text::is_blank(text) || html::is_script_noise(text)) {
        if (const auto amp = fetch_amp_page(client, url)) {
            if (auto section = html::html_summary_section(*amp)) return std::move(*section);
            if (std::string cleaned = html::clean_article_html(*amp); !cleaned.empty()) return cleaned;
        }
        if (auto section = html::html_summary_section(page_html)) return std::move(*section);
        if (std::string cleaned = html::clean_article_html(page_html); !cleaned.empty()) return cleaned;
        return text;
    }

    // A usable text is replaced only by a summary section, never by cleaned HTML. The AMP page is
    // fetched only when the original page has no such section.
    if (auto section = html::html_summary_section(page_html)) return std::move(*section);
    if (const auto amp = fetch_amp_page(client, url)) {
        if (auto section = html::html_summary_section(*amp)) return std::move(*section);
    }
    return text;
}

}  // namespace orvik::ingest
