// The scan that every JSON text of the pull and every stored object passes
// before a tree is made of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "taxii/json_scan.h"

namespace orvik::taxii {
namespace {

std::vector<std::string> elements(std::string_view array) {
    std::vector<std::string> out;
    JsonElements walk(array);
    while (std::optional<std::string_view> e = walk.next()) out.emplace_back(*e);
    return out;
}

TEST(JsonScan, MembersAndElementsAreTheirTextsWhateverTheyHold) {
    const std::string doc =
        "\xEF\xBB\xBF {\"a\":1, \"b\" : [ 1, {\"x\":\"]\"},\"a,b\" ,[ ], -2.5e+3 ], "
        "\"c\\u0022\":\"\\\"}\" , \"d\":{\"a\":[{}]},\"a\":null}";
    std::vector<std::string> keys, values;
    const JsonScan scan = scan_json(doc, [&](const JsonMember& m) {
        keys.emplace_back(m.key);
        values.emplace_back(m.value);
    });
    ASSERT_TRUE(scan.is_object);
    // Nested members are no members of the document; a repeated key comes twice.
    EXPECT_EQ(keys, (std::vector<std::string>{"\"a\"", "\"b\"", "\"c\\u0022\"", "\"d\"", "\"a\""}));
    EXPECT_EQ(values, (std::vector<std::string>{"1", "[ 1, {\"x\":\"]\"},\"a,b\" ,[ ], -2.5e+3 ]",
                                                "\"\\\"}\"", "{\"a\":[{}]}", "null"}));
    EXPECT_EQ(elements(values[1]),
              (std::vector<std::string>{"1", "{\"x\":\"]\"}", "\"a,b\"", "[ ]", "-2.5e+3"}));
    EXPECT_TRUE(elements("[ ]").empty());
    EXPECT_EQ(elements("[\"\\\\\"]"), (std::vector<std::string>{"\"\\\\\""}));
    EXPECT_EQ(json_string_text(keys[2]), "c\"");
    EXPECT_EQ(scan.invalid_strings, 0u);

    bool visited = false;
    const JsonScan array = scan_json(" [1] ", [&](const JsonMember&) { visited = true; });
    EXPECT_FALSE(array.is_object);
    EXPECT_FALSE(visited);
}

// Read from an accepted text, an object's members are those the scan hands
// out; of a repeated key the last value is kept, its key read decoded.
TEST(JsonScan, MemberWalkAgreesWithTheScan) {
    const std::string object =
        "{ \"a\":1, \"b\" : [ 1, {\"x\":\"}\"} ] ,\"c\\u0022\":\"\\\"}\" , \"d\":{\"a\":2},\"a\":null }";
    std::vector<std::string> scanned, walked;
    LastMembers from_scan{"a", "c\"", "d", "z"}, from_walk{"a", "c\"", "d", "z"};
    scan_json(object, [&](const JsonMember& m) {
        scanned.push_back(std::string(m.key) + "=" + std::string(m.value));
        from_scan.take(m);
    });
    JsonMembers walk(object);
    while (std::optional<JsonMember> m = walk.next())
        walked.push_back(std::string(m->key) + "=" + std::string(m->value));
    from_walk.read(object);
    EXPECT_EQ(walked, scanned);
    EXPECT_EQ(walked.size(), 5u);
    for (const LastMembers* last : {&from_scan, &from_walk}) {
        EXPECT_EQ((*last)["a"], "null");
        EXPECT_EQ((*last)["c\""], "\"\\\"}\"");
        EXPECT_EQ((*last)["d"], "{\"a\":2}");
        EXPECT_EQ((*last)["z"], "");
    }
    EXPECT_FALSE(JsonMembers("{ }").next());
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
        EXPECT_EQ(scan.invalid_strings, c.valid ? 0u : 1u) << c.string;
        EXPECT_EQ(json_string_text(c.string).has_value(), c.valid) << c.string;
    }
    EXPECT_EQ(json_string_text(R"("a\u00e9\n\/\ud83d\ude00\u0000")"),
              std::string("a\xC3\xA9\n/\xF0\x9F\x98\x80\0", 10));
    EXPECT_EQ(scan_json("[\"\\ud800\",{\"\\udc00\":\"\xFF\"}]").invalid_strings, 3u);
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
    EXPECT_THROW(scan_json("[[[1]]]", {}, 2), JsonNestingError);
}

// How `read` refuses `text`: its message, "<nested>" for nesting beyond
// the bound, "<accepted>" when it does not.
template <typename Read>
std::string refusal(Read read, const std::string& text) {
    try {
        read(text);
    } catch (const JsonNestingError&) {
        return "<nested>";
    } catch (const Error& e) {
        return e.message();
    }
    return "<accepted>";
}

const auto scan = [](const std::string& text) { scan_json(text); };
const auto check = [](const std::string& text) { check_json_document(text); };

// Anything else the reader refuses is refused with the reader's message.
TEST(JsonScan, SyntaxErrorsCarryTheReadersMessage) {
    for (const std::string text :
         {"",         " ",       "{",           "{\"a\":}", "{\"a\" 1}", "{1:2}", "[1,]", "[1 2]",
          "01",       "-",       "1.",          "1e",       "tru",       "nul",   "{} x", "\"a",
          "\"\x01\"", "\"\\x\"", "\"\\u12g4\"", "[\"a\"}",  "{\"a\":1]", "'a'"}) {
        const std::string message = refusal(scan, text);
        EXPECT_EQ(message.rfind("[json.exception.parse_error.101] parse error at ", 0), 0u)
            << text << ": " << message;
    }
    // Where the reader would hold a token of more than 1 MiB to say so, the
    // scan names the fault and where it is.
    const std::string long_string = "\"" + std::string((1u << 20) + 1, 'a') + "\"";
    EXPECT_EQ(refusal(scan, "[" + long_string + " 1]"),
              "syntax error at byte " + std::to_string(long_string.size() + 2));
    EXPECT_EQ(refusal(scan, "[" + long_string.substr(0, long_string.size() - 1)),
              "syntax error at byte " + std::to_string(long_string.size()));
}

// A value is written as the JSON library writes the tree it reads of it,
// without that tree.
TEST(JsonScan, AValueIsWrittenAsItsTreeIs) {
    struct Case {
        std::string value, written;
    } cases[] = {
        {R"( { "b" : 1 , "a" : [ 2 , { } , [ ] ] } )", R"({"a":[2,{},[]],"b":1})"},
        // Of a repeated key the last; a key's escapes decoded before it is ordered.
        {R"({"a":1,"b":2,"a":3,"\u0061":4,"\u00e9":5,"z":6,"\u0041":7})",
         "{\"A\":7,\"a\":4,\"b\":2,\"z\":6,\"\xC3\xA9\":5}"},
        {R"({"x":{"b":{"d":1,"c":2},"a":0}})", R"({"x":{"a":0,"b":{"c":2,"d":1}}})"},
        {R"("\/\u00e9\ud83d\ude00\u001f\u0022\u005c\b\f\n\r\t\u007f")",
         "\"/\xC3\xA9\xF0\x9F\x98\x80\\u001f\\\"\\\\\\b\\f\\n\\r\\t\x7F\""},
        {"\"caf\xC3\xA9 \\u0000\"", "\"caf\xC3\xA9 \\u0000\""},
        {"[0,-0,-5,1.50,1e2,1E-5,-0.0,123456789012345678,12345678901234567890,18446744073709551616,"
         "-9223372036854775809,1e14,1e15,true,false,null]",
         "[0,0,-5,1.5,100.0,1e-05,-0.0,123456789012345678,12345678901234567890,1.8446744073709552e+19,"
         "-9.223372036854776e+18,100000000000000.0,1e+15,true,false,null]"},
    };
    for (const Case& c : cases) {
        const CanonicalJson written = canonical_json(c.value, SIZE_MAX);
        EXPECT_EQ(written.fault, CanonicalJson::Fault::none) << c.value;
        EXPECT_EQ(written.text, c.written) << c.value;
        EXPECT_EQ(written.text, nlohmann::json::parse(c.value).dump()) << c.value;
    }
    // Also in a member that a later one replaces.
    for (const std::string unreadable : {"[1e400]", "{\"a\":\"\\ud800\"}", "{\"\xFF\":1}", "[\"\\udc00\"]",
                                         "{\"a\":[1e400],\"a\":1}", "{\"a\":\"\xFF\",\"a\":1}"})
        EXPECT_EQ(canonical_json(unreadable, SIZE_MAX).fault, CanonicalJson::Fault::unreadable) << unreadable;
    // The bound is on what is written, numbers written out in full included.
    EXPECT_EQ(canonical_json("[1e14]", 19).text, "[100000000000000.0]");
    const CanonicalJson too_long = canonical_json("[1e14]", 18);
    EXPECT_EQ(too_long.fault, CanonicalJson::Fault::too_long);
    EXPECT_EQ(too_long.text, "");
}

// A document read whole is refused for what the JSON reader refuses, with
// its message, and its members are visited as a page's are.
TEST(JsonScan, ADocumentReadWholeIsRefusedForWhatTheReaderRefuses) {
    std::vector<std::string> keys;
    EXPECT_TRUE(check_json_document(R"({"a":[1e300],"b":"\ud83d\ude00"})", [&](const JsonMember& m) {
                    keys.emplace_back(m.key);
                }).is_object);
    EXPECT_EQ(keys, (std::vector<std::string>{"\"a\"", "\"b\""}));
    EXPECT_EQ(refusal(check, "[1e400]"), "[json.exception.out_of_range.406] number overflow parsing '1e400'");
    for (const std::string text : {"[\"\\ud800\"]", "[\"\xFF\"]"}) {
        EXPECT_EQ(refusal(scan, text), "<accepted>") << text;
        const std::string message = refusal(check, text);
        EXPECT_EQ(message.rfind("[json.exception.parse_error.101] parse error at line 1, column ", 0), 0u)
            << message;
    }
    const std::string long_text = "[1,\"" + std::string((1u << 20) + 1, 'a');
    EXPECT_EQ(refusal(check, long_text + "\xFF\"]"), "a string that is not valid Unicode at byte 3");
    EXPECT_EQ(refusal(check, "[1," + std::string((1u << 20) + 1, '9') + "]"),
              "a number out of range at byte 3");
    EXPECT_EQ(refusal(check, std::string(600, '[') + std::string(600, ']')), "<nested>");
}

}  // namespace
}  // namespace orvik::taxii
