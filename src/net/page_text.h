#pragma once
// The body of a fetched page as text: the charset rules of html_to_utf8
// applied with the response's Content-Type.
#include <optional>
#include <string>

namespace orvik {
struct HttpResponse;
}

namespace orvik::charset {

std::string page_text(const HttpResponse& response);

// page_text, or nothing when the body is not text (is_binary_body).
std::optional<std::string> page_text_if_text(const HttpResponse& response);

}  // namespace orvik::charset
