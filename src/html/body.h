#pragma once
// Readable article bodies out of fetched HTML pages. Pure functions: no I/O,
// no state beyond patterns and selectors built once per process; they never fail.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/url.h"

namespace orvik::html {

class Document;

// Words a body from extract_article_body needs before the feed task keeps it.
inline constexpr std::size_t kArticleBodyMinWords = 60;

// The paragraphs ("p, h2, h3, li") of the article's container, one per line.
// Pages of the selector news host try that site's own container first (its
// paragraphs up to a "TAGS" line); then the generic containers in order; the
// first with 60 words or more wins. Otherwise the text of the root element,
// its pieces joined with blanks (script and style text included).
std::string extract_article_body(const Url& url, std::string_view html);
// The same on a page already parsed (Document::parse of the same HTML).
std::string extract_article_body(const Url& url, const Document& doc);

// Works on the raw HTML as text: drops links, scripts, styles, noscript and
// comments; takes a prose paragraph of the Executive Summary section when the
// page has that heading (at most 1500 bytes), else the page's headings and
// paragraphs in order. Empty when nothing usable is found.
// Character references are left as they are.
std::string clean_article_html(std::string_view html);

// True when the head (first 800 characters) of `text` holds a script marker
// and fewer than 45% of its bytes are letters.
bool is_script_noise(std::string_view text);

// True when the paragraph reads as prose: 12 words or more or a full stop,
// and at least a quarter of its letters lower case.
bool looks_like_prose(std::string_view paragraph);

}  // namespace orvik::html
