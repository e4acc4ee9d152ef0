#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/text.h"
#include "base/url.h"
#include "html/article_text.h"
#include "html/body.h"
#include "html/code_blocks.h"
#include "support/support.h"

namespace orvik::html {
namespace {

std::string repeat(const std::string& unit, int n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

// Every extractor over one hostile page; each must give text or nothing.
void run_all(const std::string& html) {
    Url url;
    url.scheme = "https";
    url.host = "blog.example";
    url.host_kind = HostKind::Domain;
    EXPECT_TRUE(text::is_valid_utf8(extract_article_text(html)));
    EXPECT_TRUE(text::is_valid_utf8(extract_article_body(url, html)));
    EXPECT_TRUE(text::is_valid_utf8(clean_article_html(html)));
    EXPECT_TRUE(text::is_valid_utf8(rule_text(html)));
    const auto section = html_summary_section(html);
    if (section) {
        EXPECT_TRUE(text::is_valid_utf8(*section));
    }
    (void)is_script_noise(html);
}

// run_all over `page(k)`, a page k times as long as `page(1)`, must cost
// about k times as much: a backtracking search would cost k squared times.
void run_all_in_linear_time(const std::function<std::string(int)>& page) {
    EXPECT_TRUE(testing::grows_linearly(testing::cpu_growth([&](int k) { run_all(page(k)); })));
}

TEST(AdversarialPageTest, ThousandsOfUnclosedElementsFinishQuickly) {
    // Every opening below lacks its end, so a backtracking search would
    // rescan the rest of the page from each of them.
    run_all_in_linear_time([](int k) {
        std::string page = "<html><body><h2>Executive Summary</h2>";
        page += repeat("<script>var a = 1; <p class=x><h2 <h3 <!-- <link <style <noscript ", 1250 * k);
        page += repeat("<h1 Executive Summary <b <i ", 1250 * k);
        page += repeat("<", 3125 * k);
        return page;
    });
}

TEST(AdversarialPageTest, DeepNestingAndBrokenMarkup) {
    const std::function<std::string(int)> growing[] = {
        [](int k) {
            return repeat("<div>", 6250 * k) + "deep text that is long enough to be a block of its own here";
        },
        [](int k) { return repeat("<ul><li>", 2000 * k) + "x"; },
        [](int k) { return repeat("<div><p>", 2000 * k) + "x"; },
        [](int k) { return repeat("<b id=1><i>", 1250 * k) + "x"; },
        [](int k) { return repeat("<table><tr><td>", 1250 * k); },
        [](int k) { return repeat("<h1>\t", 6250 * k) + repeat(" ", 6250 * k) + "Executive"; },
        [](int k) {
            return repeat("<h2><span>", 6250 * k) + "Executive Summary" + repeat("</span>", 6250 * k);
        },
        [](int k) { return repeat("<p>", 3125 * k); },
        // Code beside line numbers, and tables nested in the number cells.
        [](int k) { return repeat("<table><tr><td>1</td><td>", 1250 * k) + "x"; },
        [](int k) { return repeat("<table><tr><td><table><tr><td>1</td><td>", 625 * k) + "x"; },
        // Fence lines, and Sigma lines broken by <br>, deep in blocks.
        [](int k) { return repeat("<div>", 3125 * k) + "```yaml" + repeat("</div>", 3125 * k) + "<pre>a</pre>"; },
        [](int k) { return repeat("<div><p>detection: x<br>", 2000 * k) + repeat("long text ", 100 * k); },
    };
    for (const auto& page : growing) {
        SCOPED_TRACE(page(1).substr(0, 40));
        run_all_in_linear_time(page);
    }
    for (const std::string& html :
         {std::string("<html><frameset><frame src=a><frame src=b></frameset></html>"),
          std::string("<article><p>broken \xF0\x9F utf-8 \xFF\xC0\x80 in an article that goes on</p>")}) {
        SCOPED_TRACE(html.substr(0, 40));
        run_all(html);
    }
}

// Code written an element per line, as many as a page can hold, blank,
// nested, in table cells or in runs that prose keeps breaking.
TEST(AdversarialPageTest, ThousandsOfTinyCodeElements) {
    const std::function<std::string(int)> growing[] = {
        [](int k) { return repeat("<code>x</code><br>", 6250 * k); },
        [](int k) {
            return "<code>x</code>" + repeat("<code></code><br><code>&nbsp;</code>", 3125 * k) + "y";
        },
        [](int k) { return repeat("<div><code>&nbsp; x</code>", 3125 * k); },
        [](int k) { return repeat("<code>x</code> y ", 6250 * k); },
        [](int k) { return repeat("<p><code>a</code>&nbsp;\n&nbsp;<pre>b\nc</pre>", 2000 * k); },
        [](int k) { return repeat("<table><tr><td><code>1</code><td><code>x</code>", 1250 * k); },
        [](int k) {
            return repeat("<code>", 3125 * k) + "x" + repeat("&nbsp;", 6250 * k) + repeat("<br>", 6250 * k);
        },
    };
    for (const auto& page : growing) {
        SCOPED_TRACE(page(1).substr(0, 40));
        EXPECT_TRUE(testing::grows_linearly(testing::cpu_growth([&](int k) { (void)rule_text(page(k)); })));
    }
}

TEST(AdversarialPageTest, MegabytesOfScript) {
    const auto page = [](int k) {
        return "<html><head><script>" +
               repeat("var x = '</scr' + 'ipt>'; if (a < b && c > d) { document.write('<p>'); }\n",
                      1250 * k) +
               "</script></head><body><article><p>The article itself is short but it is there.</p></article>";
    };
    run_all_in_linear_time(page);
    EXPECT_EQ(extract_article_text(page(16)), "The article itself is short but it is there.");
}

}  // namespace
}  // namespace orvik::html
