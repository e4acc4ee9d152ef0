#pragma once
// The text the rule finder reads for a page: the page's text in document
// order, with its code blocks (<pre>, and <code> outside one) kept verbatim,
// line breaks and all, as write-ups put detection rules there.
#include <string>
#include <string_view>

namespace orvik::html {

class Document;

// The body's text as the page shows it: text nodes as written (a no-break
// space as a blank), a <br> and the end of a block element (div, p, li, ...)
// as a line break; script, style, noscript and the head left out. Each
// non-blank code block stands between two blank lines before and after it;
// one marked as YAML (class "language-yaml", "language-yml" or "yaml" on it
// or its <code>) or with top-level "title:" and "detection:" keys is fenced
// as ```yaml. Every command that stores a page hands the rule finder this
// text, whatever article text it stores.
std::string rule_text(const Document& doc);
std::string rule_text(std::string_view page_html);

}  // namespace orvik::html
