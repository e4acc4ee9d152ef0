/*
 * Converts a fetched response body to UTF-8 text using its Content-Type, and sorts Content-Type
 * values into text, not text or undecided. page_text_if_text combines both: a type that says not
 * text, or decoded text that looks binary, gives nothing.
 */
#include "net/page_text.h"

#include "base/charset.h"
#include "base/text.h"
#include "net/http.h"

namespace orvik::charset {

std::string page_text(const HttpResponse& response) {
    return html_to_utf8(response.body, response.header("Content-Type").value_or(""));
}

std::optional<bool> is_textual_type(std::string_view content_type) {
    // The essence is the value before any ';' parameters, trimmed and lowercased; with no ';',
    // find gives npos and the whole value is kept. Example: " Text/HTML; charset=utf-8" gives
    // "text/html".
    const std::string essence = text::ascii_lower(text::trim(content_type.substr(0, content_type.find(';'))));
    const std::size_t slash = essence.find('/');
    // No slash, or an empty type or subtype such as "text/" or "/xml", is no type/subtype and
    // leaves the decision to the bytes.
    if (slash == std::string::npos || slash == 0 || slash + 1 == essence.size()) return std::nullopt;
    if (essence == "unknown/unknown" || essence == "application/unknown" || essence == "*/*")
        return std::nullopt;
    const std::string_view type = std::string_view(essence).substr(0, slash);
    const std::string_view subtype = std::string_view(essence).substr(slash + 1);
    return type == "text" || subtype == "xml" || subtype == "json" || subtype.ends_with("+xml") ||
           subtype.ends_with("+json");
}

bool is_plain_text_type(std::string_view content_type) {
    const std::string essence = text::ascii_lower(text::trim(content_type.substr(0, content_type.find(';'))));
    if (!essence.starts_with("text/")) return false;
    const std::string_view subtype = std::string_view(essence).substr(5);
    return !subtype.empty() && subtype != "html" && subtype != "xml" && !subtype.ends_with("+xml");
}

std::optional<PageText> page_text_if_text(const HttpResponse& response) {
    const std::optional<std::string> type = response.header("Content-Type");
    // Only an explicit false rejects; a missing header or an undecided type still goes on to
    // decoding.
    if (type && is_textual_type(*type) == false) return std::nullopt;
    PageText page{html_to_utf8(response.body, type.value_or("")), type && is_plain_text_type(*type)};
    if (is_binary_body(page.text)) return std::nullopt;
    return page;
}

}  // namespace orvik::charset
