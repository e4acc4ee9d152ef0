#include "html/code_blocks.h"

#include <gtest/gtest.h>

#include "html/article_text.h"
#include "html/document.h"
#include "support/support.h"

namespace orvik::html {
namespace {

TEST(CodeBlocks, VerbatimBlocksAndTheirYamlMark) {
    struct Case {
        const char* name;
        std::string html;
        std::vector<std::pair<std::string, bool>> blocks;  // text, yaml
    };
    const Case cases[] = {
        {"pre keeps its line breaks and indentation",
         "<p>x</p><pre>rule A\n{\n    strings:\n        $s1 = \"&lt;x&gt;\"\n}\n</pre>",
         {{"rule A\n{\n    strings:\n        $s1 = \"<x>\"\n}\n", false}}},
        {"code inside pre is one block; highlighter spans vanish",
         "<pre><code class=\"hljs\"><span class=\"k\">rule</span> B\n{\n}</code></pre>",
         {{"rule B\n{\n}", false}}},
        {"br and per-line divs break lines",
         "<pre><div class=\"line\">a: 1</div><div class=\"line\">b: 2</div>c<br>d</pre>",
         {{"a: 1\nb: 2\nc\nd", false}}},
        {"marked YAML on the code", "<pre><code class=\"language-yaml\">k: v</code></pre>", {{"k: v", true}}},
        {"marked YAML on the pre", "<pre class=\"language-yml\">k: v</pre>", {{"k: v", true}}},
        {"class yaml", "<pre><code class=\"sourceCode yaml\">k: v</code></pre>", {{"k: v", true}}},
        {"reads as Sigma",
         "<pre>  title: T\n  detection:\n    sel: x</pre>",
         {{"  title: T\n  detection:\n    sel: x", true}}},
        {"detection alone is not Sigma",
         "<pre>detection:\n  sel: x</pre>",
         {{"detection:\n  sel: x", false}}},
        {"code outside pre, blank blocks skipped",
         "<p>Run <code>cmd.exe</code></p><pre>  \n</pre><code></code>",
         {{"cmd.exe", false}}},
        {"template content is not read", "<template><pre>hidden</pre></template>", {}},
        {"no blocks", "<p>Just prose.</p>", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, bool>> got;
        for (const CodeBlock& b : code_blocks(Document::parse(c.html))) got.emplace_back(b.text, b.yaml);
        EXPECT_EQ(got, c.blocks) << c.name;
    }
}

TEST(CodeBlocks, TextForTheRuleExtraction) {
    EXPECT_EQ(text_with_code_blocks("Prose.", "<p>Prose.</p>"), "Prose.");
    EXPECT_EQ(text_with_code_blocks("Prose.", "<pre>rule X\n{\n}</pre><PRE class=\"yaml\">a: b</PRE>"),
              "Prose.\n\n\nrule X\n{\n}\n\n\n```yaml\na: b\n```");
    // A vendor write-up: the rules live in code blocks, whose lines the
    // article text does not keep.
    const std::string page =
        orvik::testing::read_file(orvik::testing::fixtures_dir() / "html" / "vendor_rules.html");
    const std::string article = extract_article_text(page);
    EXPECT_EQ(article.find("ShadowPad_Loader\n"), std::string::npos);
    const std::string text = text_with_code_blocks(article, page);
    EXPECT_EQ(text.substr(0, article.size()), article);
    EXPECT_NE(text.find("\n\n\nrule ShadowPad_Loader\n{\n    meta:\n"), std::string::npos);
    EXPECT_NE(text.find("```yaml\ntitle: ShadowPad Side-Loading\n"), std::string::npos);
}

}  // namespace
}  // namespace orvik::html
