#pragma once
// The body of a fetched page as text: the charset rules of html_to_utf8
// applied with the response's Content-Type.
#include <optional>
#include <string>
#include <string_view>

namespace orvik {
struct HttpResponse;
}

namespace orvik::charset {

std::string page_text(const HttpResponse& response);

// What a Content-Type value says of the body: text (text/*, XML, JSON,
// XHTML and any +xml or +json kind), not text (any other type), or nothing
// (no value, one that is no type/subtype, or the sniffing types
// unknown/unknown, application/unknown and */*), when the bytes decide.
std::optional<bool> is_textual_type(std::string_view content_type);

// Whether a Content-Type value names text that is not markup: a text/*
// type other than HTML and XML (text/plain, text/markdown, ...).
bool is_plain_text_type(std::string_view content_type);

// A fetched page as text, and whether it was served as text that is not
// markup (is_plain_text_type).
struct PageText {
    std::string text;
    bool plain = false;
};

// page_text, or nothing when the body is not text: its type is not textual,
// or its decoded text is binary (is_binary_body).
std::optional<PageText> page_text_if_text(const HttpResponse& response);

}  // namespace orvik::charset
