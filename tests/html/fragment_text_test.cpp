#include "html/fragment_text.h"

#include <gtest/gtest.h>

namespace orvik::html {
namespace {

TEST(FragmentText, PlainTextOfATitle) {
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

}  // namespace
}  // namespace orvik::html
