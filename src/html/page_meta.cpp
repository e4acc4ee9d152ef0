/*
 * Reads a page's title, og:title, author and published time in one pass over its meta and title
 * elements, in the order the document's select returns them. Each slot keeps the first non-empty
 * value it sees.
 */
#include "html/page_meta.h"

#include "base/text.h"
#include "html/document.h"
#include "html/selector.h"

namespace orvik::html {

namespace {

// Fills a slot only once. An empty value leaves it open for a later element, while a value of only
// blanks trims to the empty string and still fills it.
void take_first(std::optional<std::string>& slot, std::string_view value) {
    if (!slot && !value.empty()) slot = std::string(text::trim(value));
}

}  // namespace

PageMeta page_meta(const Document& doc) {
    static const Selector kMeta("meta, title");
    PageMeta m;
    for (const Element& e : doc.select(kMeta)) {
        if (e.is_tag("title")) {
            take_first(m.title, e.text());
            continue;
        }
        const std::optional<std::string_view> content = e.attr("content");
        if (!content) continue;
        if (const auto property = e.attr("property")) {
            if (*property == "og:title")
                take_first(m.og_title, *content);
            else if (*property == "article:published_time")
                take_first(m.published_time, *content);
        }
        // Checked apart from the property branch, so one meta carrying both attributes can fill
        // og_title and author.
        if (const auto name = e.attr("name"); name && *name == "author") take_first(m.author, *content);
    }
    return m;
}

}  // namespace orvik::html
