#include "net/page_text.h"

#include <gtest/gtest.h>

#include "net/http.h"

namespace orvik::charset {
namespace {

TEST(PageText, DecodesByTheResponseContentType) {
    HttpResponse r;
    r.headers = {{"content-type", "text/html; charset=windows-1252"}};
    r.body = "it\x92s";
    EXPECT_EQ(page_text(r), "it\u2019s");
}

}  // namespace
}  // namespace orvik::charset
