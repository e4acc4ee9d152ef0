/*
 * Tests rule_text, which turns a page's HTML into the text the rule finder reads. Page text keeps
 * only the line breaks the markup makes, while code blocks are kept verbatim and set off by blank
 * lines. Blocks marked as YAML, or that read as Sigma, are fenced as yaml, one rule per fence.
 * Each test is a table of named cases compared exactly against rule_text's output, with the case
 * name streamed into the failure message. The last test reads a vendor fixture and checks that
 * rule_text keeps rule lines that extract_article_text drops.
 */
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
    // One row: a label shown on failure, the input markup and the exact expected text.
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // A code block ends with "\n\n\n" and is preceded by two blank lines when prose comes before
    // it; entities inside pre are decoded, e.g. &lt;x&gt; becomes <x>. "title" with "detection"
    // reads as Sigma and loses its shared two-space indent, while "detection" alone stays plain.
    // Inline code splits its paragraph around the block, and a blank pre or empty code adds
    // nothing.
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
        {"reads as Sigma, less the indentation its lines share", "<pre>  title: T\n  detection:\n    sel: x</pre>",
         "```yaml\ntitle: T\ndetection:\n  sel: x\n```\n\n\n"},
        {"detection alone is not Sigma", "<pre>detection:\n  sel: x</pre>", "detection:\n  sel: x\n\n\n"},
        {"code outside pre is a block; blank blocks are skipped",
         "<p>Run <code>cmd.exe</code> now</p><pre>  \n</pre><code></code>", "Run \n\n\ncmd.exe\n\n\n now\n"},
        {"no-break spaces read as blanks", "<p>rule&nbsp;A</p>", "rule A\n"},
        {"head, scripts, styles and templates are left out",
         "<head><title>T</title><style>p{}</style></head><body><script>var x;</script><noscript>n</noscript>"
         "<template><pre>hidden</pre></template><p>Body</p></body>",
         "Body\n"},
        {"no-break spaces in code read as blanks, however written",
         "<pre>rule&#160;A\n{\n&nbsp;&nbsp;condition:\n\u00a0\u00a0\u00a0\u00a0true\n}</pre><code>&nbsp;x</code>",
         "rule A\n{\n  condition:\n    true\n}\n\n\n x\n\n\n"},
    };
    // Streaming the case name makes a failing row identifiable among many in one loop.
    for (const Case& c : cases) EXPECT_EQ(rule_text(c.html), c.text) << c.name;
}

// Outside code blocks a line ends where the markup ends one (a <br>, a
// block, a table row); the white space the source holds between two such
// breaks, and the line end that starts the text after one, add no line.
TEST(RuleText, MarkupBreaksAloneEndLinesOfPageText) {
    // One row: a label shown on failure, the input markup and the exact expected text.
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // Worked example: "a<br>\n<br>\nb" gives "a\n\nb", because each br ends a line and the newline
    // that follows it is swallowed. In tables each row is a line, an empty row is an empty line,
    // and the blank between two cells of a row is kept as "a b".
    const Case cases[] = {
        {"a <br> and the line end after it are one break", "<p>one<br>\ntwo<br>\n</p>\n<p>three</p>",
         "one\ntwo\nthree\n"},
        {"two <br> are one blank line, whatever the line ends between them", "<p>a<br>\n<br>\nb<br><br>c</p>",
         "a\n\nb\n\nc\n"},
        {"only the first line end of the text after a <br> goes; indentation stays as written",
         "<p>a<br>\n    b\nc<br>\n\nd</p>", "a\n    b\nc\n\nd\n"},
        {"a no-break space is text, so a line of one stays", "<p>a<br>\n&nbsp;<br>\nb</p>", "a\n \nb\n"},
        {"white space between inline elements on one line stays",
         "<p><b>a</b> <i>b</i>\n<i>c</i><br>\n <span>d</span></p>", "a b\nc\n d\n"},
        {"white space between blocks adds no line", "<div>\n  <p>a</p>\n\n  <p>b</p>\n</div>\n", "a\nb\n"},
        {"a block starting inside a line breaks nothing, so the line end before it stays",
         "<div>x\n<p>y</p>z <p>w</p></div>", "x\ny\nz w\n"},
        {"rows are lines, an empty one too; cells of a row keep the blank between them",
         "<table>\n <tr>\n  <td>a</td> <td>b</td>\n </tr>\n <tr><td></td></tr>\n <tr>\n  <td>\n</td>\n  "
         "<td>c</td>\n </tr>\n</table>\n<p>d</p>",
         "a b\n\nc\nd\n"},
    };
    // Streaming the case name makes a failing row identifiable among many in one loop.
    for (const Case& c : cases) EXPECT_EQ(rule_text(c.html), c.text) << c.name;
}

// Editors write code as one element per line: a run of code elements that
// each hold one line is one block, read as the page shows it.
TEST(RuleText, OneLineCodeElementsInARunAreOneBlock) {
    // One row: a label shown on failure, the input markup and the exact expected text.
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // In the first row five one-line code elements joined by br become one block, and their &nbsp;
    // indents become ordinary spaces. A code element with a br inside it, or prose between code
    // elements, breaks the run into separate blocks. In a highlighter table the gutter numbers are
    // dropped and the code cells are read line by line.
    const Case cases[] = {
        {"<code> per line joined by <br>, indented with no-break spaces",
         "<p>Rule:</p><p><code>rule A</code><br>\n<code>{</code><br/>\n<code>&nbsp;&nbsp;condition:</code><br>\n"
         "<code>&nbsp; &nbsp; true</code><br>\n<code>}</code></p><p>After.</p>",
         "Rule:\n\n\nrule A\n{\n  condition:\n    true\n}\n\n\nAfter.\n"},
        {"a code element per block element; blank lines as the page has them",
         "<div><code>a</code></div>\n<div><br></div>\n<div><code>b</code></div><p><code></code></p>"
         "<p><code>c</code></p><p><code>&nbsp;</code></p><p><code>d</code></p><p>&nbsp;</p><p></p>"
         "<pre>e\n</pre><pre>f</pre><code>g<br></code><br><code>h</code>",
         "a\n\nb\n\nc\n \nd\n\ne\nf\ng\n\nh\n\n\n"},
        {"indentation written before the code counts; blanks at a line's start do not",
         "<p>Rule:<br><code>&nbsp;</code><br><code>x:</code><br>&nbsp; &nbsp; <code>y: 1</code><br>\n  "
         "<code>z: 2</code> <code>3</code><br><code></code></p>",
         "Rule:\n\n\nx:\n    y: 1\nz: 2 3\n\n\n\n"},
        {"a multi-line code element or prose ends a run",
         "<p><code>a</code><br><code>b<br>c</code><br><code>d</code> and <code>e</code></p>",
         "a\n\n\n\nb\nc\n\n\n\nd\n\n\n and \n\n\ne\n\n\n"},
        {"a run marked as YAML or reading as Sigma is fenced",
         "<p><code class=\"language-yaml\">k: v</code><br><code>l: w</code></p><p>Then</p>"
         "<div><code>title: T</code></div><div><code>detection:</code></div><div><code>&nbsp;&nbsp;sel: x</code></div>",
         "```yaml\nk: v\nl: w\n```\n\n\nThen\n\n\n```yaml\ntitle: T\ndetection:\n  sel: x\n```\n\n\n"},
        {"a highlighter's table: line numbers beside code lines of several elements",
         "<table><tr><td class=\"gutter\"><div>1</div><div>2</div></td><td class=\"code\"><div class=\"container\">"
         "<div class=\"line\"><code class=\"plain\">{</code></div><div class=\"line\"><code class=\"spaces\">"
         "&nbsp;&nbsp;</code><code class=\"plain\">true</code></div><div class=\"line\"><code class=\"plain\">}"
         "</code></div></div></td></tr></table><table><tr><td><pre>1</pre></td><td><pre>rule A</pre></td></tr></table>"
         "<table><tr><td><code>x</code></td></tr><tr><td><code>y</code></td></tr></table>",
         "{\n  true\n}\n\n\nrule A\n\n\nx\ny\n\n\n"},
    };
    // Streaming the case name makes a failing row identifiable among many in one loop.
    for (const Case& c : cases) EXPECT_EQ(rule_text(c.html), c.text) << c.name;
}

// A code block read as YAML is fenced one rule a fence, so that the rule
// finder reads each rule of it on its own: cut at the lines between
// documents and where a title comes again, before the comments and the keys
// of that rule above it. A block of one rule is fenced whole as it is
// written; the author's own fences mark off parts of a block.
TEST(RuleText, YamlBlocksAreFencedOneRuleAFence) {
    // Two Sigma-like rules: a has nested keys and b is the shortest shape that still has title and
    // detection.
    const std::string a = "title: A\nlogsource:\n  product: windows\ndetection:\n  sel:\n    Image: a.exe";
    const std::string b = "title: B\ndetection:\n  sel: b";
    // Builds the expected output: each body wrapped in a yaml fence and followed by two blank
    // lines, in the order given.
    const auto fences = [](std::initializer_list<std::string> bodies) {
        std::string out;
        for (const std::string& body : bodies) out += "```yaml\n" + body + "\n```\n\n\n";
        return out;
    };
    // One row: a label shown on failure, the input markup and the exact expected text.
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // Cuts happen at document markers (--- and ...) and where "title" comes again; comments and
    // keys directly above that title move with the new rule. Keys before the cut stay with the
    // earlier rule. Repeated keys other than title, and repeated nested keys, cut nothing. A
    // single document keeps its markers. A global rule keeps the untitled document after it:
    // b.substr(9) drops the nine characters of "title: B\n".
    const Case cases[] = {
        {"documents between --- lines", "<pre>---\n" + a + "\n---\n" + b + "\n</pre>", fences({a, b})},
        {"a document ended by ...", "<pre>" + a + "\n...\n--- # next\n" + b + "</pre>", fences({a, b})},
        {"a blank line before the title that comes again", "<pre>" + a + "\n\n\n" + b + "\n\n</pre>",
         fences({a, b})},
        {"the comments and the id above the title that comes again",
         "<pre>id: 1\n" + a + "\n\n# B\nid: 2\n" + b + "</pre>", fences({"id: 1\n" + a, "# B\nid: 2\n" + b})},
        {"a key the rule before holds only there stays with it", "<pre>" + a + "\nlevel: low\n" + b + "</pre>",
         fences({a + "\nlevel: low", b})},
        {"no blank line: the comments right above the key",
         "<pre>" + a + "\n# the second rule\n" + b + "</pre>", fences({a, "# the second rule\n" + b})},
        {"no blank line and no comment: at the key", "<pre>" + a + "\n" + b + "</pre>", fences({a, b})},
        {"a blank line inside a value is no paragraph of the top level",
         "<pre>title: A\ndescription: |\n  one\n\n  two\ndetection:\n  sel: a\ntitle: B\ndetection:\n  sel: b</pre>",
         fences({"title: A\ndescription: |\n  one\n\n  two\ndetection:\n  sel: a", b})},
        {"another key that comes again cuts nothing", "<pre>" + a + "\n\ntags: [x]\nlevel: high\ntags: [y]</pre>",
         fences({a + "\n\ntags: [x]\nlevel: high\ntags: [y]"})},
        {"a block indented as a whole", "<pre>  title: A\n  detection: a\n\n  title: B\n  detection: b</pre>",
         fences({"title: A\ndetection: a", "title: B\ndetection: b"})},
        {"marked as YAML", "<pre class=\"language-yaml\">k: 1\n---\nk: 2</pre>", fences({"k: 1", "k: 2"})},
        {"one-line code elements",
         "<p><code>title: A</code><br><code>detection: a</code><br><code>---</code><br>"
         "<code>title: B</code><br><code>detection: b</code></p>",
         fences({"title: A\ndetection: a", "title: B\ndetection: b"})},
        {"one document, markers kept", "<pre>---\n" + a + "\n...\n</pre>", fences({"---\n" + a + "\n...\n"})},
        {"one document beside comments", "<pre># Two rules below\n---\n" + a + "</pre>",
         fences({"# Two rules below\n---\n" + a})},
        {"nested keys that come again", "<pre>title: A\ndetection:\n  sel:\n    a: 1\n  sel:\n    a: 2</pre>",
         fences({"title: A\ndetection:\n  sel:\n    a: 1\n  sel:\n    a: 2"})},
        {"a fence opening the block", "<pre>```yaml\n" + a + "\n```</pre>", fences({a})},
        {"two fences in a row", "<pre>```yaml\n" + a + "\n```\n```yml\n" + b + "\n```</pre>", fences({a, b})},
        {"a fence of any label, then a rule and prose outside it",
         "<pre>~~~ Sigma\n" + a + "\n~~~\n" + b + "\n```\nRun it.\n</pre>",
         fences({a, b}) + "Run it.\n\n\n"},
        {"a block of other code keeps its fences", "<pre>```bash\nwhoami\n```\n</pre>",
         "```bash\nwhoami\n```\n\n\n"},
        {"a global rule is fenced whole", "<pre>title: G\naction: global\n---\n" + b.substr(9) + "\n---\n" + b +
             "</pre>",
         fences({"title: G\naction: global\n---\n" + b.substr(9), b})},
    };
    // Streaming the case name makes a failing row identifiable among many in one loop.
    for (const Case& c : cases) EXPECT_EQ(rule_text(c.html), c.text) << c.name;
}

// Code as the page shows it: a file view's rows, code beside line numbers,
// a paragraph of Sigma lines broken by <br>, each one block; a fence line
// written as a paragraph of its own around a code block is the author's
// Markdown, left out; a no-break space inside a quoted string stays.
TEST(RuleText, CodeAsThePageShowsIt) {
    // One row: a label shown on failure, the input markup and the exact expected text.
    struct Case {
        const char* name;
        std::string html;
        std::string text;
    };
    // The no-break space as UTF-8, for the places where it must survive unchanged inside quoted
    // strings.
    const std::string nbsp = "\u00a0";
    // A table counts as code only when a number or empty cell sits beside a single code cell; a
    // three-cell row, or a first cell that is not a number, stays page text. A fence written as
    // its own paragraph is dropped only when it is next to a code block.
    const Case cases[] = {
        {"a file view: empty number cells, an empty row an empty line",
         "<p>Intro</p><table><tbody><tr><td data-line-number=\"1\"></td><td>rule A</td></tr>\n"
         "<tr><td data-line-number=\"2\"></td><td>\n</td></tr><tr><td data-line-number=\"3\"></td>"
         "<td>    <span>condition</span>: true</td></tr></tbody></table><p>After</p>",
         "Intro\n\n\nrule A\n\n    condition: true\n\n\nAfter\n"},
        {"number cells beside <code> cells",
         "<table><tr><td>1</td><td><code>x: 1</code></td></tr><tr><td> 2 </td><td><code>  y: 2</code></td></tr>"
         "</table>",
         "x: 1\n  y: 2\n\n\n"},
        {"a table of other cells is page text",
         "<table><tr><td>1</td><td>a</td><td>b</td></tr></table><table><tr><td>one</td><td>a</td></tr></table>"
         "<table><tr><td></td><td>a</td></tr></table>",
         "1ab\nonea\na\n"},
        {"a paragraph of Sigma lines broken by <br>",
         "<p>Intro</p><p>title: T<br>\ndetection:<br>\n&nbsp;&nbsp;sel: x</p><p>After</p>",
         "Intro\n\n\n```yaml\ntitle: T\ndetection:\n  sel: x\n```\n\n\nAfter\n"},
        {"other paragraphs with <br> stay page text", "<p>rule A<br>{<br>}</p><p>detection: x</p>",
         "rule A\n{\n}\ndetection: x\n"},
        {"fence paragraphs around a code block",
         "<p>Rule:</p><p>```yaml</p>\n<pre>title: T\ndetection: x</pre>\n<div><p> ``` </p></div><p>Done.</p>",
         "Rule:\n\n\n```yaml\ntitle: T\ndetection: x\n```\n\n\nDone.\n"},
        {"a fence paragraph away from code stays", "<p>```yaml</p><p>text</p><pre>k: v</pre>",
         "```yaml\ntext\n\n\nk: v\n\n\n"},
        {"a no-break space inside quotes stays, elsewhere it is a blank",
         "<pre>a:&nbsp;'x&nbsp;y'&nbsp;\"p&nbsp;\\\"q&nbsp;\"&nbsp;it's&nbsp;z</pre><p>'a&nbsp;b'&nbsp;c</p>",
         "a: 'x" + nbsp + "y' \"p" + nbsp + "\\\"q" + nbsp + "\" it's z\n\n\n'a" + nbsp + "b' c\n"},
    };
    // Streaming the case name makes a failing row identifiable among many in one loop.
    for (const Case& c : cases) EXPECT_EQ(rule_text(c.html), c.text) << c.name;
}

TEST(RuleText, AVendorWriteUp) {
    // The rules live in code blocks, whose lines the article text does not keep.
    const std::string page =
        orvik::testing::read_file(orvik::testing::fixtures_dir() / "html" / "vendor_rules.html");
    // The plain article text has no line that ends at the rule name, unlike rule_text below.
    EXPECT_EQ(extract_article_text(page).find("ShadowPad_Loader\n"), std::string::npos);
    const std::string text = rule_text(page);
    // The rule name appears as a code block set off by blank lines, and the Sigma title appears
    // inside a yaml fence, while ordinary prose from the page is still present.
    EXPECT_NE(text.find("\n\n\nrule ShadowPad_Loader\n{\n    meta:\n"), std::string::npos);
    EXPECT_NE(text.find("```yaml\ntitle: ShadowPad Side-Loading\n"), std::string::npos);
    EXPECT_NE(text.find("incident responders"), std::string::npos);
}

}  // namespace
}  // namespace orvik::html
