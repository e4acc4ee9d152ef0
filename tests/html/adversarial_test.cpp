#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/text.h"
#include "base/url.h"
#include "html/article_text.h"
#include "html/body.h"

namespace orvik::html {
namespace {

std::string repeat(const std::string& unit, int n) {
    std::string out;
    out.reserve(unit.size() * n);
    for (int i = 0; i < n; ++i) out += unit;
    return out;
}

// Every extractor over one hostile page; each must finish quickly and give text or nothing.
void run_all(const std::string& html) {
    Url url;
    url.scheme = "https";
    url.host = "blog.example";
    url.host_kind = HostKind::Domain;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(text::is_valid_utf8(extract_article_text(html)));
    EXPECT_TRUE(text::is_valid_utf8(extract_article_body(url, html)));
    EXPECT_TRUE(text::is_valid_utf8(clean_article_html(html)));
    const auto section = html_summary_section(html);
    if (section) {
        EXPECT_TRUE(text::is_valid_utf8(*section));
    }
    (void)is_script_noise(html);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(10))
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
}

TEST(AdversarialPageTest, ThousandsOfUnclosedElementsFinishQuickly) {
    // Every opening below lacks its end, so a backtracking search would
    // rescan the rest of the page from each of them.
    std::string page = "<html><body><h2>Executive Summary</h2>";
    page += repeat("<script>var a = 1; <p class=x><h2 <h3 <!-- <link <style <noscript ", 20000);
    page += repeat("<h1 Executive Summary <b <i ", 20000);
    page += repeat("<", 50000);
    run_all(page);
}

TEST(AdversarialPageTest, DeepNestingAndBrokenMarkup) {
    const std::string cases[] = {
        repeat("<div>", 100000) + "deep text that is long enough to be a block of its own here",
        repeat("<ul><li>", 30000) + "x",
        repeat("<div><p>", 30000) + "x",
        repeat("<b id=1><i>", 20000) + "x",
        repeat("<table><tr><td>", 20000),
        repeat("<h1>\t", 100000) + repeat(" ", 100000) + "Executive",
        repeat("<h2><span>", 100000) + "Executive Summary" + repeat("</span>", 100000),
        "<html><frameset><frame src=a><frame src=b></frameset></html>",
        std::string("<article><p>broken \xF0\x9F utf-8 \xFF\xC0\x80 in an article that goes on</p>"),
        repeat("<p>", 50000),
    };
    for (const std::string& html : cases) {
        SCOPED_TRACE(html.substr(0, 40));
        run_all(html);
    }
}

TEST(AdversarialPageTest, MegabytesOfScript) {
    std::string page = "<html><head><script>";
    page += repeat("var x = '</scr' + 'ipt>'; if (a < b && c > d) { document.write('<p>'); }\n", 20000);
    page += "</script></head><body><article><p>The article itself is short but it is there.</p></article>";
    run_all(page);
    EXPECT_EQ(extract_article_text(page), "The article itself is short but it is there.");
}

}  // namespace
}  // namespace orvik::html
