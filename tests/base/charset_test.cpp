#include "base/charset.h"

#include <gtest/gtest.h>

namespace orvik::charset {
namespace {

TEST(Charset, LabelsAsBrowsersReadThem) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"latin1", "windows-1252"},     {" ISO-8859-1 ", "windows-1252"},
        {"US-ASCII", "windows-1252"},   {"utf8", "UTF-8"},
        {"Unicode-1-1-UTF-8", "UTF-8"}, {"x-sjis", "WINDOWS-31J"},
        {"iso-8859-9", "WINDOWS-1254"}, {"utf-16", "UTF-16LE"},
        {"ks_c_5601-1987", "CP949"},    {"x-mac-roman", "MACINTOSH"},
        {"bogus", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& [label, want] : cases) EXPECT_EQ(encoding_for_label(label), want) << label;
    // XML declarations may name what iconv knows beyond those labels.
    EXPECT_EQ(any_encoding_for_label("cp437"), "CP437");
    EXPECT_EQ(any_encoding_for_label("latin1"), "windows-1252");
    EXPECT_FALSE(any_encoding_for_label("x-no-such"));
    EXPECT_FALSE(any_encoding_for_label("../../etc/x"));
}

TEST(Charset, ContentTypeCharset) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"text/html; charset=ISO-8859-1", "ISO-8859-1"},
        {"text/html;charset=\"utf-8\"", "utf-8"},
        {"text/html; foo=bar; Charset = latin1 ", "latin1"},
        {"text/html", std::nullopt},
        {"text/html; charset=", std::nullopt},
    };
    for (const auto& [type, want] : cases) EXPECT_EQ(content_type_charset(type), want) << type;
}

TEST(Charset, MetaInTheFirst1024Bytes) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"<html><head><meta charset=\"windows-1252\">", "windows-1252"},
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=iso-8859-2\">", "iso-8859-2"},
        {"<meta content='text/html; charset=koi8-r' http-equiv='content-type'>", "koi8-r"},
        {"<meta charset=latin1/>", "latin1/"},
        {"<meta content=\"text/html; charset=koi8-r\">", std::nullopt},  // content needs the pragma
        {"<meta name=\"description\" content=\"x\"><meta charset=utf-8>", "utf-8"},
        {"<!-- <meta charset=\"koi8-r\"> --><meta charset=\"utf-8\">", "utf-8"},
        {"<p title=\"<meta charset=koi8-r>\">x</p>", std::nullopt},
        {std::string(1100, ' ') + "<meta charset=\"koi8-r\">", std::nullopt},
    };
    for (const auto& [html, want] : cases) EXPECT_EQ(meta_charset(html), want) << html;
}

// The order: byte-order mark, Content-Type, <meta>, UTF-8 when valid, else windows-1252.
TEST(Charset, PageBodiesByTheBrowserOrder) {
    struct Case {
        const char* name;
        std::string body;
        std::string content_type;
        std::string want;
    };
    const std::string meta_koi8 = "<meta charset=\"koi8-r\">";
    const Case cases[] = {
        {"byte-order mark first",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9",
         "text/html; charset=latin1", "caf\u00e9"},
        {"UTF-16 byte-order mark",
         std::string("\xFF\xFE"
                     "c\0\xE9\0",
                     6),
         "", "c\u00e9"},
        {"Content-Type over meta", meta_koi8 + "caf\xE9 \x93q\x94", "text/html; charset=ISO-8859-1",
         meta_koi8 + "caf\u00e9 \u201cq\u201d"},
        {"meta when the header names none", meta_koi8 + "\xF0\xD2\xC9", "text/html",
         meta_koi8 + "\u041f\u0440\u0438"},
        {"an unknown header label falls through to meta", meta_koi8 + "\xF0", "text/html; charset=x-bogus",
         meta_koi8 + "\u041f"},
        {"a meta naming UTF-16 means UTF-8", "<meta charset=utf-16>caf\xC3\xA9", "",
         "<meta charset=utf-16>caf\u00e9"},
        {"valid UTF-8", "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D", "", "caf\u00e9 \u201cq\u201d"},
        {"else windows-1252", "caf\xE9 \x93q\x94 \x81", "", "caf\u00e9 \u201cq\u201d \u0081"},
        {"UTF-8 named, bytes repaired",
         "a\xFF"
         "b",
         "text/plain; charset=utf-8", "a\uFFFDb"},
    };
    for (const Case& c : cases) EXPECT_EQ(html_to_utf8(c.body, c.content_type), c.want) << c.name;
}

TEST(Charset, ConversionIsLossyNeverFailing) {
    EXPECT_EQ(to_utf8("\x93\xFA\x96{", "WINDOWS-31J"), "\u65e5\u672c");
    EXPECT_EQ(to_utf8("\x81\x20"
                      "a",
                      "WINDOWS-31J"),
              "\uFFFD a");                                                 // a broken double-byte sequence
    EXPECT_EQ(to_utf8(std::string("a\0\xD8", 3), "UTF-16LE"), "a\uFFFD");  // cut off in a unit
    EXPECT_EQ(to_utf8(std::string("\x00\xDC"
                                  "b\0",
                                  4),
                      "UTF-16LE"),
              "\uFFFDb");  // lone surrogate
    EXPECT_EQ(to_utf8("caf\xE9", "no-such-encoding"), "caf\uFFFD");
}

}  // namespace
}  // namespace orvik::charset
