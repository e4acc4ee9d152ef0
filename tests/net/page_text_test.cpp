#include "net/page_text.h"

#include <gtest/gtest.h>

#include "net/http.h"

namespace orvik::charset {
namespace {

TEST(PageText, BinaryBodiesAreToldFromText) {
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<p>plain words in UTF-16</p>")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    std::string late_nul(9000, 'a');
    late_nul += '\0';
    struct Case {
        const char* name;
        std::string body;
        std::string type;
        bool binary;
    } cases[] = {
        {"a NUL in the first 8 KB", std::string("<html>") + '\0' + "rest", "text/html", true},
        {"a NUL only after 8 KB", late_nul, "text/html", false},
        {"UTF-16 text has NUL bytes but no NUL characters", utf16, "text/html", false},
        {"bytes invalid in the declared charset", std::string(4000, '\x9F'), "text/html; charset=utf-8",
         true},
        {"a few invalid bytes in a text", "<p>caf\xE9 and more plain words here</p>",
         "text/html; charset=utf-8", false},
        {"ordinary windows-1252", "<p>caf\xE9</p>", "text/html", false},
        {"an empty body", "", "text/html", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpResponse r;
        r.status = 200;
        r.headers = {{"Content-Type", c.type}};
        r.body = c.body;
        EXPECT_EQ(!page_text_if_text(r).has_value(), c.binary);
    }
}

TEST(PageText, DecodesByTheResponseContentType) {
    HttpResponse r;
    r.headers = {{"content-type", "text/html; charset=windows-1252"}};
    r.body = "it\x92s";
    EXPECT_EQ(page_text(r), "it\u2019s");
}

}  // namespace
}  // namespace orvik::charset
