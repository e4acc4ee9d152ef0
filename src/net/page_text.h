#pragma once
// The body of a fetched page as text: the charset rules of html_to_utf8
// applied with the response's Content-Type.
#include <string>

namespace orvik {
struct HttpResponse;
}

namespace orvik::charset {

std::string page_text(const HttpResponse& response);

}  // namespace orvik::charset
