#include "net/page_text.h"

#include "base/charset.h"
#include "net/http.h"

namespace orvik::charset {

std::string page_text(const HttpResponse& response) {
    return html_to_utf8(response.body, response.header("Content-Type").value_or(""));
}

std::optional<std::string> page_text_if_text(const HttpResponse& response) {
    std::string text = page_text(response);
    if (is_binary_body(text)) return std::nullopt;
    return text;
}

}  // namespace orvik::charset
