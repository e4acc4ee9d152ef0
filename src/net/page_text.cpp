#include "net/page_text.h"

#include "base/charset.h"
#include "net/http.h"

namespace orvik::charset {

std::string page_text(const HttpResponse& response) {
    return html_to_utf8(response.body, response.header("Content-Type").value_or(""));
}

}  // namespace orvik::charset
