/*
 * Checks fragment_text, which turns a small HTML fragment into plain text, and looks_like_html,
 * which decides whether a string is markup or prose that only mentions tags. The tables pin exact
 * outputs. The long repeated inputs require output no longer than the input and never count as
 * HTML.
 */
#include "html/fragment_text.h"

#include <gtest/gtest.h>

namespace orvik::html {
namespace {

TEST(FragmentText, PlainTextOfATitle) {
    // Each pair is input then expected text. A quoted '>' inside an attribute does not end the
    // tag, and script and style bodies vanish. '&amp;amp;' is decoded once, to '&amp;'. &nbsp;
    // joins the whitespace run that collapses to one space, and a '<' that cannot finish a tag
    // stays as written.
    const std::pair<const char*, const char*> cases[] = {
        {"Example <b>RSS</b> title", "Example RSS title"},
        {"<a href=\"/x\" title='a>b'>Link</a> text", "Link text"},
        {"A<script>var x = '<b>';</script>B<style>p{}</style>C", "ABC"},
        {"x<!-- hidden -->y<!doctype html><?pi?></br>z", "xyz"},
        {"1 < 2 and 3 <= 4 <", "1 < 2 and 3 <= 4 <"},
        {"Vendor&rsquo;s &#146;patch&#146; &amp;amp;", "Vendor\u2019s \u2019patch\u2019 &amp;"},
        {"&lt;b&gt;kept as text&lt;/b&gt;", "<b>kept as text</b>"},
        {"\n  Multi\n\t line&nbsp; </p> ", "Multi line"},
        {"if a <b then <b class=\"x", "if a <b then <b class=\"x"},
        {"Why <script> is risky", "Why is risky"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(fragment_text(in), want) << in;
}

// Long hostile titles: every '<' that opens nothing, an unclosed quote or a
// script without its end tag must not make the rest be read again.
TEST(FragmentText, LongHostileTextsAreReadOnce) {
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string s;
        for (std::size_t i = 0; i < times; ++i) s += piece;
        return s;
    };
    const std::string cases[] = {
        repeat("<a ", 200000),      repeat("<a x=\"", 100000),  repeat("<b y='<", 100000),
        repeat("<script>", 100000), repeat("<style>x", 100000), "<b>x</b>" + repeat("<i ", 200000),
    };
    for (const std::string& s : cases) {
        EXPECT_LE(fragment_text(s).size(), s.size());
        // None of the repeated pieces completes a recognised tag, so none may count as HTML.
        EXPECT_FALSE(looks_like_html(s));
    }
}

TEST(FragmentText, WhatLooksLikeHtml) {
    const std::pair<const char*, bool> cases[] = {
        {"Patch <b>now</b>", true},
        {"Line<br>break", true},
        {"<a href=\"/x\">Read</a> more", true},
        {"XSS via <svg onload> in <b>Foo</b>", false},
        {"Fix for <b> handling", false},
        {"1 < 2 and 4 > 3", false},
        {"<script>alert(1)</script>", false},
        {"plain words", false},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(looks_like_html(in), want) << in;
}

}  // namespace
}  // namespace orvik::html
