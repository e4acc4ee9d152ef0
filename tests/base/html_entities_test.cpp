/*
 * Checks HTML character-reference decoding in running text and in the stricter matcher. In text,
 * unknown or malformed references stay as written, and legacy names work without a semicolon.
 * Numeric references from 128 to 159 map through windows-1252 except its holes. Zero, surrogates,
 * values past U+10FFFF and overflowing numbers become U+FFFD.
 */
#include "base/html_entities.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(HtmlEntities, DecodesAsBrowsersDoInText) {
    const std::pair<const char*, const char*> cases[] = {
        {"Vendor&rsquo;s &amp; &lt;co&gt;", "Vendor\u2019s & <co>"},
        {"&AElig;&zwnj;&NotEqualTilde;&fjlig;", "\u00c6\u200c\u2242\u0338fj"},
        {"&notin; &notit; &copy2024 &AMP", "\u2209 \u00acit; \u00a92024 &"},  // legacy names need no ';'
        {"&#146;&#x92;&#150; &#8364;&#x20AC;", "\u2019\u2019\u2013 \u20ac\u20ac"},
        {"&#129;&#x9D;", "\u0081\u009d"},  // holes of windows-1252 keep their value
        {"&#0;&#xD800;&#1114112;&#99999999999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"&#65&#x42 x", "AB x"},
        {"&#; &#x; & x &unknown; AT&T &", "&#; &#x; & x &unknown; AT&T &"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(decode_html_references(in), want) << in;
}

TEST(HtmlEntities, StrictReferencesNeedTheirSemicolon) {
    // In strict mode a reference needs its semicolon. length counts the bytes consumed, 4 for
    // "&lt;", so the "x" after it is left alone.
    EXPECT_EQ(match_char_ref("&lt;x", true)->value, "<");
    EXPECT_EQ(match_char_ref("&lt;x", true)->length, 4u);
    EXPECT_EQ(match_char_ref("&#x2019;", true)->value, "\u2019");
    EXPECT_FALSE(match_char_ref("&lt x", true));
    EXPECT_FALSE(match_char_ref("&#65 ", true));
    EXPECT_FALSE(match_char_ref("&unknown;", true));
    // html_named_reference takes the bare name; with the semicolon attached, it finds nothing.
    EXPECT_EQ(html_named_reference("hellip"), "\u2026");
    EXPECT_FALSE(html_named_reference("hellip;"));
}

}  // namespace
}  // namespace orvik
