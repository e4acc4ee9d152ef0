#include "html/code_blocks.h"

#include <gtest/gtest.h>

#include "html/article_text.h"
#include "html/document.h"
#include "support/support.h"

namespace orvik::html {
namespace {

// The text the rule finder reads for a page: the page's text in document
// order, code blocks verbatim between blank lines.
TEST(RuleText, PageTextWithItsCodeBlocksKeptWhole) {
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    const Case cases[] = {
        {"prose keeps its line breaks; blocks end lines",
         "<p>rule A\n{\n  condition: true\n}</p><p>Next<br>line</p><div>d</div>",
         "rule A\n{\n  condition: true\n}\nNext\nline\nd\n"},
        {"pre keeps its line breaks and indentation, between blank lines",
         "<p>Rule below:</p><pre>rule A\n{\n    strings:\n        $s1 = \"&lt;x&gt;\"\n}\n</pre><p>After.</p>",
         "Rule below:\n\n\nrule A\n{\n    strings:\n        $s1 = \"<x>\"\n}\n\n\nAfter.\n"},
        {"code inside pre is one block; highlighter spans vanish",
         "<pre><code class=\"hljs\"><span class=\"k\">rule</span> B\n{\n}</code></pre>",
         "rule B\n{\n}\n\n\n"},
        {"br and per-line divs break a block's lines",
         "<pre><div class=\"line\">a: 1</div><div class=\"line\">b: 2</div>c<br>d</pre>",
         "a: 1\nb: 2\nc\nd\n\n\n"},
        {"marked YAML on the code", "<pre><code class=\"language-yaml\">k: v</code></pre>",
         "```yaml\nk: v\n```\n\n\n"},
        {"marked YAML on the pre", "<pre class=\"language-yml\">k: v</pre>", "```yaml\nk: v\n```\n\n\n"},
        {"class yaml", "<pre><code class=\"sourceCode yaml\">k: v</code></pre>", "```yaml\nk: v\n```\n\n\n"},
        {"reads as Sigma", "<pre>  title: T\n  detection:\n    sel: x</pre>",
         "```yaml\n  title: T\n  detection:\n    sel: x\n```\n\n\n"},
        {"detection alone is not Sigma", "<pre>detection:\n  sel: x</pre>", "detection:\n  sel: x\n\n\n"},
        {"code outside pre is a block; blank blocks are skipped",
         "<p>Run <code>cmd.exe</code> now</p><pre>  \n</pre><code></code>", "Run \n\n\ncmd.exe\n\n\n now\n"},
        {"no-break spaces read as blanks", "<p>rule&nbsp;A</p>", "rule A\n"},
        {"head, scripts, styles and templates are left out",
         "<head><title>T</title><style>p{}</style></head><body><script>var x;</script><noscript>n</noscript>"
         "<template><pre>hidden</pre></template><p>Body</p></body>",
         "Body\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(rule_text(c.html), c.text) << c.name;
}

TEST(RuleText, AVendorWriteUp) {
    // The rules live in code blocks, whose lines the article text does not keep.
    const std::string page =
        orvik::testing::read_file(orvik::testing::fixtures_dir() / "html" / "vendor_rules.html");
    EXPECT_EQ(extract_article_text(page).find("ShadowPad_Loader\n"), std::string::npos);
    const std::string text = rule_text(page);
    EXPECT_NE(text.find("\n\n\nrule ShadowPad_Loader\n{\n    meta:\n"), std::string::npos);
    EXPECT_NE(text.find("```yaml\ntitle: ShadowPad Side-Loading\n"), std::string::npos);
    EXPECT_NE(text.find("incident responders"), std::string::npos);
}

}  // namespace
}  // namespace orvik::html
