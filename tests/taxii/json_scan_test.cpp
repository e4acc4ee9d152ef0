// The scan that every JSON text of the pull and every stored object passes
// before a tree is made of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "taxii/json_scan.h"

namespace orvik::taxii {
namespace {

std::vector<std::string> texts(const std::vector<std::string_view>& views) {
    return std::vector<std::string>(views.begin(), views.end());
}

TEST(JsonScan, MembersAndElementsAreTheirTextsWhateverTheyHold) {
    const std::string doc =
        "\xEF\xBB\xBF {\"a\":1, \"b\" : [ 1, {\"x\":\"]\"},\"a,b\" ,[ ], -2.5e+3 ], "
        "\"c\\u0022\":\"\\\"}\" , \"d\":{\"a\":[{}]},\"a\":null}";
    const JsonScan scan = scan_json(doc);
    ASSERT_TRUE(scan.is_object);
    std::vector<std::string> keys, values;
    for (const JsonMember& m : scan.members) {
        keys.emplace_back(m.key);
        values.emplace_back(m.value);
    }
    // Nested members are no members of the document; a repeated key comes twice.
    EXPECT_EQ(keys, (std::vector<std::string>{"\"a\"", "\"b\"", "\"c\\u0022\"", "\"d\"", "\"a\""}));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "[ 1, {\"x\":\"]\"},\"a,b\" ,[ ], -2.5e+3 ]",
                                                "\"\\\"}\"", "{\"a\":[{}]}", "null"}));
    EXPECT_EQ(texts(json_array_elements(scan.members[1].value)),
              (std::vector<std::string>{"1", "{\"x\":\"]\"}", "\"a,b\"", "[ ]", "-2.5e+3"}));
    EXPECT_TRUE(json_array_elements("[ ]").empty());
    EXPECT_EQ(json_string_text(scan.members[2].key), "c\"");
    EXPECT_TRUE(scan.invalid_strings.empty());

    const JsonScan array = scan_json(" [1] ");
    EXPECT_FALSE(array.is_object);
    EXPECT_TRUE(array.members.empty());
}

// A string that is not valid Unicode is noted where it starts, not refused.
TEST(JsonScan, StringsThatAreNotUnicodeAreNotedWhereTheyStart) {
    struct Case {
        std::string string;
        bool valid;
    } cases[] = {
        {R"("\ud83d\ude00")", true}, {"\"\xF0\x9F\x98\x80\"", true}, {R"("\ud800")", false},
        {R"("\udc00")", false},      {R"("\ud800\u0041")", false},   {R"("\ud800\ud800\udc00")", false},
        {"\"\xC3(\"", false},        {"\"\xED\xA0\x80\"", false},    {"\"\xFF\"", false},
    };
    for (const Case& c : cases) {
        const std::string doc = R"({"k":[1,)" + c.string + "]}";
        const JsonScan scan = scan_json(doc);
        EXPECT_EQ(scan.invalid_strings, c.valid ? std::vector<std::size_t>{} : std::vector<std::size_t>{8})
            << c.string;
        EXPECT_EQ(json_string_text(c.string).has_value(), c.valid) << c.string;
    }
    EXPECT_EQ(json_string_text(R"("a\u00e9\n")"), "a\xC3\xA9\n");
}

TEST(JsonScan, NestingBeyondTheBoundIsRefusedAtAnyDepth) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(scan_json(nested(kMaxJsonDepth)));
    EXPECT_NO_THROW(scan_json("{\"a\":" + nested(kMaxJsonDepth - 1) + "}"));
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}, std::size_t{2000000}}) {
        try {
            scan_json(nested(depth));
            ADD_FAILURE() << depth;
        } catch (const JsonNestingError& e) {
            EXPECT_EQ(e.message(), "nested deeper than 512 levels");
        }
    }
    // Unclosed, and with a smaller bound.
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_THROW(scan_json(objects), JsonNestingError);
    EXPECT_THROW(scan_json("[[[1]]]", 2), JsonNestingError);
}

// Anything else the reader refuses is refused with the reader's message.
TEST(JsonScan, SyntaxErrorsCarryTheReadersMessage) {
    for (const std::string text :
         {"",         " ",       "{",           "{\"a\":}", "{\"a\" 1}", "{1:2}", "[1,]", "[1 2]",
          "01",       "-",       "1.",          "1e",       "tru",       "nul",   "{} x", "\"a",
          "\"\x01\"", "\"\\x\"", "\"\\u12g4\"", "[\"a\"}",  "{\"a\":1]", "'a'"}) {
        try {
            scan_json(text);
            ADD_FAILURE() << text;
        } catch (const JsonNestingError&) {
            ADD_FAILURE() << text;
        } catch (const Error& e) {
            EXPECT_EQ(e.message().rfind("[json.exception.parse_error.101] parse error at ", 0), 0u)
                << text << ": " << e.message();
        }
    }
}

}  // namespace
}  // namespace orvik::taxii
