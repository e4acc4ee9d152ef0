// The scan that every JSON text of the pull and every stored object passes
// before a tree is made of it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "taxii/json_scan.h"

namespace orvik::taxii {
namespace {

std::vector<std::string> elements(const JsonValue& array) {
    std::vector<std::string> out;
    JsonElements walk(array);
    while (std::optional<JsonValue> e = walk.next()) out.emplace_back(e->text());
    return out;
}

std::vector<std::string> elements(std::string_view array) { return elements(scan_json(array).root()); }

// "key=value" for each member, as the walk hands them out.
std::vector<std::string> members(const JsonValue& object) {
    std::vector<std::string> out;
    JsonMembers walk(object);
    while (std::optional<JsonMember> m = walk.next())
        out.push_back(std::string(m->key.text()) + "=" + std::string(m->value.text()));
    return out;
}

TEST(JsonScan, MembersAndElementsAreTheirTextsWhateverTheyHold) {
    const std::string doc =
        "\xEF\xBB\xBF {\"a\":1, \"b\" : [ 1, {\"x\":\"]\"},\"a,b\" ,[ ], -2.5e+3 ], "
        "\"c\\u0022\":\"\\\"}\" , \"d\":{\"a\":[{}]},\"a\":null} ";
    const ScannedJson scan = scan_json(doc);
    ASSERT_TRUE(scan.is_object());
    EXPECT_EQ(scan.root().text(), doc.substr(4, doc.size() - 5));  // without the mark and the blanks
    // Nested members are no members of the document; a repeated key comes twice.
    EXPECT_EQ(members(scan.root()),
              (std::vector<std::string>{"\"a\"=1", "\"b\"=[ 1, {\"x\":\"]\"},\"a,b\" ,[ ], -2.5e+3 ]",
                                        "\"c\\u0022\"=\"\\\"}\"", "\"d\"={\"a\":[{}]}", "\"a\"=null"}));
    JsonMembers walk(scan.root());
    walk.next();
    const JsonValue list = walk.next()->value;
    EXPECT_EQ(elements(list), (std::vector<std::string>{"1", "{\"x\":\"]\"}", "\"a,b\"", "[ ]", "-2.5e+3"}));
    EXPECT_EQ(json_string_text(walk.next()->key), "c\"");
    EXPECT_TRUE(elements("[ ]").empty());
    EXPECT_EQ(elements("[\"\\\\\"]"), (std::vector<std::string>{"\"\\\\\""}));
    EXPECT_EQ(scan.invalid_strings(), 0u);

    // A walk of the wrong kind of value walks nothing.
    EXPECT_FALSE(JsonMembers(list).next());
    EXPECT_FALSE(JsonElements(scan.root()).next());
    EXPECT_FALSE(scan_json(" [1] ").is_object());
    EXPECT_EQ(json_string_text(list), std::nullopt);
}

// Of a repeated key the last value is kept, its key read decoded.
TEST(JsonScan, LastMembersKeepTheLastOfAKey) {
    const ScannedJson scan = scan_json(
        "{ \"a\":1, \"b\" : [ 1, {\"x\":\"}\"} ] ,\"c\\u0022\":\"\\\"}\" , \"d\":{\"a\":2},\"a\":null }");
    LastMembers last{"a", "c\"", "d", "z"};
    last.read(scan.root());
    EXPECT_EQ(last["a"]->text(), "null");
    EXPECT_EQ(last["c\""]->text(), "\"\\\"}\"");
    EXPECT_EQ(last["d"]->text(), "{\"a\":2}");
    EXPECT_FALSE(last["z"]);
    EXPECT_FALSE(JsonMembers(scan_json("{ }").root()).next());
}

// The scan records where its larger containers end, and every walk skips
// them by that record: whatever side of the record's threshold a container
// and the containers in it fall, the walks hand out the same texts and a
// value is written as its tree is.
TEST(JsonScan, WalksAgreeWithTheTreeAcrossTheRecordsThreshold) {
    auto filler = [](std::size_t n) { return "\"" + std::string(n, 'f') + "\""; };
    std::vector<std::string> values;
    for (const std::size_t n : std::initializer_list<std::size_t>{0, 40, 55, 60, 61, 62, 63, 64, 70, 200}) {
        values.push_back("{\"k\":" + filler(n) + "}");
        values.push_back("[" + filler(n) + ",{\"z\":[" + filler(n) + "],\"a\":{\"y\":" + filler(n) + "}}]");
        // Nested so that inner ones are recorded and the outer ones not, and the other way.
        std::string deep = filler(n);
        for (int level = 0; level < 30; ++level)
            deep = level % 2 ? "[" + deep + ",1]" : "{\"b\":" + deep + ",\"a\":" + filler(n % 7) + "}";
        values.push_back(deep);
        // Many small containers in one.
        std::string many = "{";
        for (int k = 0; k < 40; ++k) many += "\"k" + std::to_string(40 - k) + "\":[" + filler(n % 9) + "],";
        values.push_back(many + "\"end\":{}}");
    }
    for (const std::string& value : values) {
        const std::string doc = "{\"objects\":[" + value + "," + value + "],\"more\":false}";
        const ScannedJson scan = scan_json(doc);
        LastMembers last{"objects", "more"};
        last.read(scan.root());
        ASSERT_TRUE(last["objects"]) << value;
        EXPECT_EQ(last["more"]->text(), "false") << value;
        EXPECT_EQ(elements(*last["objects"]), (std::vector<std::string>{value, value})) << value;
        JsonElements walk(*last["objects"]);
        const JsonValue first = *walk.next();
        EXPECT_EQ(canonical_json(first, SIZE_MAX).text, nlohmann::json::parse(value).dump()) << value;
        if (first.is_object()) {
            std::vector<std::string> expected;
            const auto tree = nlohmann::ordered_json::parse(value);
            for (const auto& [k, v] : tree.items()) expected.push_back("\"" + k + "\"=" + v.dump());
            std::vector<std::string> walked;
            JsonMembers m(first);
            while (std::optional<JsonMember> member = m.next())
                walked.push_back(std::string(member->key.text()) + "=" +
                                 canonical_json(member->value, SIZE_MAX).text);
            EXPECT_EQ(walked, expected) << value;
        }
    }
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
        EXPECT_EQ(scan_json(doc).invalid_strings(), c.valid ? 0u : 1u) << c.string;
        EXPECT_EQ(json_string_text(scan_json(c.string).root()).has_value(), c.valid) << c.string;
    }
    EXPECT_EQ(json_string_text(scan_json(R"("a\u00e9\n\/\ud83d\ude00\u0000")").root()),
              std::string("a\xC3\xA9\n/\xF0\x9F\x98\x80\0", 10));
    EXPECT_EQ(scan_json("[\"\\ud800\",{\"\\udc00\":\"\xFF\"}]").invalid_strings(), 3u);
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
        const ScannedJson scan = scan_json(c.value);
        const CanonicalJson written = canonical_json(scan.root(), SIZE_MAX);
        EXPECT_EQ(written.fault, CanonicalJson::Fault::none) << c.value;
        EXPECT_EQ(written.text, c.written) << c.value;
        EXPECT_EQ(written.text, nlohmann::json::parse(c.value).dump()) << c.value;
    }
    // Also in a member that a later one replaces.
    for (const std::string unreadable : {"[1e400]", "{\"a\":\"\\ud800\"}", "{\"\xFF\":1}", "[\"\\udc00\"]",
                                         "{\"a\":[1e400],\"a\":1}", "{\"a\":\"\xFF\",\"a\":1}"})
        EXPECT_EQ(canonical_json(scan_json(unreadable).root(), SIZE_MAX).fault,
                  CanonicalJson::Fault::unreadable)
            << unreadable;
    // The bound is on what is written, numbers written out in full included.
    const ScannedJson number = scan_json("[1e14]");
    EXPECT_EQ(canonical_json(number.root(), 19).text, "[100000000000000.0]");
    const CanonicalJson too_long = canonical_json(number.root(), 18);
    EXPECT_EQ(too_long.fault, CanonicalJson::Fault::too_long);
    EXPECT_EQ(too_long.text, "");
}

// A document read whole is refused for what the JSON reader refuses, with
// its message, and its members are walked as a page's are.
TEST(JsonScan, ADocumentReadWholeIsRefusedForWhatTheReaderRefuses) {
    const ScannedJson whole = check_json_document(R"({"a":[1e300],"b":"\ud83d\ude00"})");
    EXPECT_EQ(members(whole.root()), (std::vector<std::string>{"\"a\"=[1e300]", "\"b\"=\"\\ud83d\\ude00\""}));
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
