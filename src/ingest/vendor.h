#pragma once
// The text path of one security vendor's research pages: their ordinary
// text may come out empty or as script code, and many open with a labelled
// summary section; an AMP version of the page can be fetched instead.
// Host names come from the site settings (vendor domain, vendor research host).
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "net/http.h"

namespace orvik::ingest {

// True when the URL's host is a domain name whose text ends with the vendor
// domain (a plain suffix test, no label boundary).
bool is_vendor_domain(const Url& url);

// True when `host` is the vendor research host or one of its subdomains
// (ends with "." followed by it). Nothing gives false.
bool is_vendor_research_host(std::optional<std::string_view> host);

// The text to store for a page: `text` (from the ordinary extraction)
// unchanged unless the URL is on the vendor research host; there the
// labelled summary section, the cleaned HTML or an AMP refetch may replace
// it. Uses `client` for at most three requests; never fails.
std::string article_text_vendor(std::string text, const HttpClient& client, const Url& url,
                                std::string_view page_html);

// GETs "<url>/amp/", "<url>?amp" and "<url>?output=amp" (trailing slashes of
// the URL removed) one after another and returns the first 2xx body that
// holds "<html amp" or "<amp-" or is longer than 5000 bytes. Nothing when no
// candidate qualifies; failures are silent.
std::optional<std::string> fetch_amp_page(const HttpClient& client, const Url& url);

}  // namespace orvik::ingest
