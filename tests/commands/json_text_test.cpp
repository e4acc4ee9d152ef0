#include "commands/json_text.h"

#include <gtest/gtest.h>

namespace {

using orvik::commands::json_string_object;

// The exact bytes: the NDJSON lines and webhook bodies built from these are
// compared by readers byte for byte.
TEST(JsonText, StringObjectsAreCompactAndEscapedExactly) {
    struct Case {
        std::map<std::string, std::string> members;
        std::string json;
    };
    const std::vector<Case> cases = {
        {{}, "{}"},
        {{{"k", ""}}, R"({"k":""})"},
        {{{"q", "say \"hi\" \\ /"}}, R"({"q":"say \"hi\" \\ /"})"},
        {{{"c", "\b\t\n\f\r"}}, R"({"c":"\b\t\n\f\r"})"},
        {{{"c", std::string("\0\x01\x1f\x7f", 4)}}, "{\"c\":\"\\u0000\\u0001\\u001f\x7f\"}"},
        {{{"u", "é 東京 😀 \u202e"}}, "{\"u\":\"é 東京 😀 \u202e\"}"},
        // Invalid UTF-8: each maximal bad sequence becomes one U+FFFD.
        {{{"bad",
           "a\xff"
           "b\xe2\x80"
           "c\xed\xa0\x80"}},
         "{\"bad\":\"a\uFFFDb\uFFFDc\uFFFD\uFFFD\uFFFD\"}"},
        {{{"k\xc3", "v"}}, "{\"k\uFFFD\":\"v\"}"},
        // Keys in byte order: upper case before lower case before non-ASCII.
        {{{"é", "3"}, {"a", "2"}, {"B", "1"}}, R"({"B":"1","a":"2","é":"3"})"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.json);
        EXPECT_EQ(json_string_object(tc.members), tc.json);
    }
}

}  // namespace
