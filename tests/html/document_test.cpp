/*
 * Tests Document parsing and the Element accessors used by the extractors. It also covers
 * robustness on deep, tangled or broken markup, and the detail::cap_nesting pass that drops
 * over-deep start tags before tree building. Text checks use Selector lookups on parsed documents.
 * The hostile-markup test also measures CPU growth to require work in proportion to input size.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/text.h"
#include "html/document.h"
#include "html/markup_scan.h"
#include "html/selector.h"
#include "support/support.h"

namespace orvik::html {
namespace {

// Text covers script, entities and CDATA content but not comments or template contents. The
// expected bytes after & are what &nbsp; decodes to.
TEST(DocumentTest, TextTakesEveryTextNodeButTemplateContents) {
    const Document doc = Document::parse(
        "<html><head><style>.a{b:c}</style></head><body><div id=\"x\">One <b>two</b>\n"
        "<script>var s = '<p>';</script>&amp;&nbsp;<!-- note --><svg><![CDATA[cdata]]></svg>"
        "<template><p>hidden</p></template> end</div></body></html>");
    const Element div = doc.select_first(Selector("#x"));
    ASSERT_TRUE(div);
    EXPECT_EQ(div.text(),
              "One two\nvar s = '<p>';&\xC2\xA0"
              "cdata end");
    const auto pieces = div.text_pieces();
    ASSERT_GE(pieces.size(), 3u);
    EXPECT_EQ(pieces[0], "One ");
    EXPECT_EQ(pieces[1], "two");
    // Head content counts: the root's text begins with the style rule.
    EXPECT_EQ(doc.root().text().substr(0, 6), ".a{b:c");
    // Elements inside a template are not in the tree that selectors search.
    EXPECT_FALSE(doc.select_first(Selector("template p")));
}

// Attribute names match regardless of case and tag names come back lowercased. has_class tests
// single class tokens split on whitespace, so a two-token string or an empty string never matches.
TEST(DocumentTest, ElementAccessors) {
    const Document doc =
        Document::parse("<div ID=a CLASS=' one\ttwo '><Custom-Tag data-x=1>t</Custom-Tag><p>p</p>text</div>");
    const Element div = doc.select_first(Selector("div"));
    ASSERT_TRUE(div);
    EXPECT_EQ(div.attr("id"), "a");
    EXPECT_EQ(div.attr("Id"), "a");
    EXPECT_FALSE(div.attr("title").has_value());
    EXPECT_TRUE(div.has_class("one"));
    EXPECT_TRUE(div.has_class("two"));
    EXPECT_FALSE(div.has_class("one two"));
    EXPECT_FALSE(div.has_class(""));
    const auto kids = div.children();
    ASSERT_EQ(kids.size(), 2u);
    EXPECT_EQ(kids[0].tag_name(), "custom-tag");
    EXPECT_TRUE(kids[0].is_tag("custom-tag"));
    EXPECT_EQ(kids[1].tag_name(), "p");
    EXPECT_TRUE(kids[1].parent() == div);
    EXPECT_EQ(doc.root().tag_name(), "html");
    EXPECT_FALSE(doc.root().parent());
}

// Hostile or broken markup always gives a tree, and every walk over it is iterative.
TEST(DocumentTest, SurvivesHostileMarkup) {
    // deep(k) nests 12500·k div/span pairs with no end tags; formatting(k) opens 1250·k unclosed b
    // elements, each with its own id.
    const auto deep = [](int k) {
        std::string html;
        for (int i = 0; i < 12500 * k; ++i) html += "<div><span>";
        return html + "bottom";
    };
    const auto formatting = [](int k) {
        std::string html;
        for (int i = 0; i < 1250 * k; ++i) html += "<b id=" + std::to_string(i) + ">x";
        return html;
    };
    // Every page must give a root whose text is valid UTF-8, and a selector walk must finish.
    const auto survives = [](const std::string& html) {
        const Document doc = Document::parse(html);
        ASSERT_TRUE(doc.root());
        const std::string all = doc.root().text();
        EXPECT_TRUE(text::is_valid_utf8(all));
        (void)doc.select(Selector("div p, span"));
    };
    // Work in proportion to the markup, however deep or tangled.
    for (const auto& page :
         {std::function<std::string(int)>(deep), std::function<std::string(int)>(formatting)})
        EXPECT_TRUE(testing::grows_linearly(testing::cpu_growth([&](int k) { survives(page(k)); })));
    // Broken inputs: frameset, unclosed and stray tags, invalid UTF-8, an embedded NUL (the
    // explicit length 17 keeps it in the string) and empty input.
    const std::string cases[] = {
        "<html><frameset><frame src=a></frameset></html>",
        "<p>truncated <b>bold <i>italic",
        "</p></div></body></html><p>stray end tags",
        std::string("<p>bad \xFF\xFE utf-8 \xC3</p>"),
        std::string("<p>nul \0 byte</p>", 17),
        "",
    };
    for (const std::string& html : cases) survives(html);
    // deep(16) nests 200000 pairs; the nesting cap drops start tags but never text, so "bottom"
    // survives.
    EXPECT_EQ(Document::parse(deep(16)).root().text(), "bottom");
}

// Start tags that would nest deeper than the limit are dropped before the
// tree builder sees them; ordinary pages never lose one.
TEST(DocumentTest, NestingCapFollowsTheTreeBuilder) {
    // One row of cap_nesting with a limit of 3: input markup and the exact markup expected back.
    struct Case {
        const char* html;
        const char* expected;  // with a limit of 3
    };
    // Only real nesting counts toward the limit. Implied ends for p and li, void elements,
    // comments, script contents and self-closing svg children do not add depth. A "/" on div does
    // not close it, and tag names count regardless of case. An end tag reduces depth only if it
    // can close its element, so </span> does not close past a section but </div> does.
    const Case cases[] = {
        {"<div><div><div><div><b>x</b></div></div></div></div>",
         "<div><div><div>x</b></div></div></div></div>"},
        {"<div a='>'><span>t</span></div><div><div><div>y",
         "<div a='>'><span>t</span></div><div><div><div>y"},
        {"<p>a<p>b<p>c<p>d<li>e<li>f<li>g", "<p>a<p>b<p>c<p>d<li>e<li>f<li>g"},  // implied ends
        {"<ul><li><ul><li>deep", "<ul><li><ul>deep"},                            // nested lists do nest
        {"<div><p>a<div><p>b<div>c", "<div><p>a<div><p>b<div>c"},                // a division closes p
        {"<div/><div/><div/><div/>", "<div/><div/><div/>"},                      // not self-closing in HTML
        {"<svg><path/><path/><path/><path/></svg>", "<svg><path/><path/><path/><path/></svg>"},
        {"<div><script><div><div><div></script><div>z", "<div><script><div><div><div></script><div>z"},
        {"<!-- <div><div><div><div> --><div><br><img><hr><div>",
         "<!-- <div><div><div><div> --><div><br><img><hr><div>"},
        {"<b><i><u><s>text</s></u></i></b><em>", "<b><i><u>text</s></u></i></b><em>"},
        {"<DIV><Div><div><dIV>", "<DIV><Div><div>"},
        {"<span><section></span><div><div>",
         "<span><section></span><div>"},  // </span> cannot close past section
        {"<div><section></div><div><div>", "<div><section></div><div><div>"},  // </div> can
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        // SCOPED_TRACE puts the input row into any failure message from this loop.
        EXPECT_EQ(detail::cap_nesting(c.html, 3), c.expected);
    }
}

}  // namespace
}  // namespace orvik::html
