// The rule rows of a page, as every command that stores one finds them:
// the rule finder reads the page's rule text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "html/code_blocks.h"
#include "intel/rules.h"

namespace orvik {
namespace {

std::string rule(const std::string& title, const std::string& image) {
    return "title: " + title +
           "\nstatus: experimental\nlogsource:\n    product: windows\n    category: process_creation\n"
           "detection:\n    selection:\n        Image|endswith: '\\" +
           image + "'\n    condition: selection\nlevel: high";
}

// kind|name|content of each row, sorted.
std::vector<std::string> rows_of(const std::string& page) {
    std::vector<std::string> out;
    for (const intel::ItemRule& r : intel::item_rules(html::rule_text(page)))
        out.push_back(std::string(r.kind) + "|" + r.name + "|" + r.content);
    std::sort(out.begin(), out.end());
    return out;
}

// Sigma rules written several to a code block, or in fences of their own
// inside one: each rule is one row, named by its title, and no row holds
// two. A rule to a <pre> is found as before.
TEST(PageRules, SigmaRulesAreOneARow) {
    const std::string a = rule("Office Spawns PowerShell", "powershell.exe");
    const std::string b = rule("Office Spawns Mshta", "mshta.exe");
    const std::string c = rule("Office Spawns Rundll32", "rundll32.exe");
    const auto row = [](const std::string& r) { return "sigma|" + r.substr(7, r.find('\n') - 7) + "|" + r; };
    std::vector<std::string> abc = {row(a), row(b), row(c)};
    std::sort(abc.begin(), abc.end());
    const std::string prose = "<p>The loader runs from a macro; the rules below catch its launch.</p>";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> rows;
    };
    const std::vector<Case> cases = {
        {"a rule to a <pre>",
         "<pre>" + a + "</pre>" + prose + "<pre><code>" + b + "\n</code></pre><pre>" + c + "</pre>", abc},
        {"separated by ---", "<pre>" + a + "\n---\n" + b + "\n---\n" + c + "\n</pre>", abc},
        {"separated by blank lines", "<pre><code>" + a + "\n\n" + b + "\n\n\n" + c + "</code></pre>", abc},
        {"each under a comment, no blank line",
         "<pre># one\n" + a + "\n# two\n" + b + "\n# three\n" + c + "</pre>",
         {"sigma|Office Spawns Mshta|# two\n" + b, "sigma|Office Spawns PowerShell|# one\n" + a,
          "sigma|Office Spawns Rundll32|# three\n" + c}},
        {"marked as YAML",
         "<pre><code class=\"language-yaml\">" + a + "\n\n" + b + "\n...\n" + c + "</code></pre>", abc},
        {"a fence opening each <pre>",
         "<pre>```yaml\n" + a + "\n```</pre>" + prose + "<pre>```yml\n" + b + "\n```</pre><pre>```yaml\n" +
             c + "\n```\n</pre>",
         abc},
        {"fences in a row in one <pre>",
         "<pre>```yaml\n" + a + "\n```\n```yaml\n" + b + "\n```\n\n```yml\n" + c + "\n```</pre>", abc},
    };
    for (const Case& k : cases)
        EXPECT_EQ(rows_of("<html><body><article>" + prose + k.body + "</article></body></html>"), k.rows)
            << k.name;
}

}  // namespace
}  // namespace orvik
