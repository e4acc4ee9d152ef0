// The rule rows of a page, as every command that stores one finds them:
// the rule finder reads the page's rule text.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// A page's body and the rows it gives.
struct PageCase {
    const char* name;
    std::string body;
    std::vector<std::string> rows;
};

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
    const std::vector<PageCase> cases = {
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
    for (const PageCase& k : cases)
        EXPECT_EQ(rows_of("<html><body><article>" + prose + k.body + "</article></body></html>"), k.rows)
            << k.name;
}

// A published rule: title and id, a description, a blank line inside it
// before its level, as published rules often have.
std::string published(const std::string& title, const std::string& id, const std::string& image) {
    return "title: " + title + "\nid: " + id +
           "\nstatus: test\ndescription: Detects " + image +
           " started by an Office program.\nlogsource:\n    product: windows\n    category: process_creation\n"
           "detection:\n    selection:\n        ParentImage|endswith: '\\winword.exe'\n"
           "        Image|endswith: '\\" +
           image + "'\n    condition: selection\nfalsepositives:\n    - Unknown\n\nlevel: " +
           (image == "mshta.exe" ? "high" : "medium");
}

// The same rule with its id written above its title.
std::string id_first(const std::string& rule) {
    const std::size_t id = rule.find("\nid: ");
    const std::size_t id_end = rule.find('\n', id + 1);
    return rule.substr(id + 1, id_end - id) + rule.substr(0, id) + rule.substr(id_end);
}

// Every row is one whole rule as the page writes it: no row holds a line of
// another rule, none is cut, none is a part of a rule or of another row. A
// rule whose top-level key comes twice is no rule, and nothing of it is
// stored; neither is anything of a rule of several documents opened by
// "action: global".
TEST(PageRules, EveryRowIsOneWholeRule) {
    const std::string a = published("Office Spawns Mshta", "0f0a1f3e-6c1b-4e59-9d1e-0a1b2c3d4e5f", "mshta.exe");
    const std::string b =
        published("Office Spawns Rundll32", "7d2c9b1a-3e4f-4a5b-8c6d-7e8f9a0b1c2d", "rundll32.exe");
    const std::string c = published("Office Spawns Regsvr32", "9a8b7c6d-5e4f-4321-8fed-cba987654321", "regsvr32.exe");
    const auto row = [](const std::string& r) {
        const std::size_t title = r.find("title: ") + 7;
        return "sigma|" + r.substr(title, r.find('\n', title) - title) + "|" + r;
    };
    const auto rows = [&](std::vector<std::string> rules) {
        std::vector<std::string> out;
        for (const std::string& r : rules) out.push_back(row(r));
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::string twice_tags = a.substr(0, a.find("falsepositives")) +
                                   "tags:\n    - attack.execution\nfalsepositives:\n    - Unknown\n"
                                   "tags:\n    - attack.t1218.005\nlevel: high";
    const std::string twice_description =
        a.substr(0, a.find("logsource")) + "\ndescription: The same, said again.\n" + a.substr(a.find("logsource"));
    const std::string global =
        "title: Office Spawns A Script Host\nid: 5e4d3c2b-1a09-4f8e-9d7c-6b5a4f3e2d1c\naction: global\n"
        "status: test\nlevel: high\n---\nlogsource:\n    product: windows\n    category: process_creation\n"
        "detection:\n    selection:\n        ParentImage|endswith: '\\winword.exe'\n"
        "        Image|endswith: '\\wscript.exe'\n    condition: selection\n---\nlogsource:\n"
        "    product: windows\n    service: sysmon\ndetection:\n    selection:\n        EventID: 1\n"
        "        Image|endswith: '\\cscript.exe'\n    condition: selection";
    // A rule longer than the line scan's window: references up to 40 lines
    // above its detection line, and a long list below it, so that the
    // window is a YAML text of its own.
    std::string long_rule = a.substr(0, a.find("logsource"));
    long_rule.replace(long_rule.find("status"), 0, "references:\n");
    for (int i = 0; i < 34; ++i)
        long_rule.replace(long_rule.find("status"), 0, "    - https://example.com/report/" + std::to_string(i) + "\n");
    long_rule += "logsource:\n    product: windows\n    category: process_creation\ndetection:\n    selection:\n"
                 "        CommandLine|contains:\n";
    for (int i = 0; i < 250; ++i) long_rule += "            - 'marker-" + std::to_string(i) + "'\n";
    long_rule += "    condition: selection\nlevel: high";
    const std::vector<PageCase> cases = {
        {"comment-separated rules, a blank line in the first before its level",
         "<pre># Rule 1\n" + a + "\n# Rule 2\n" + b + "</pre>", rows({"# Rule 1\n" + a, "# Rule 2\n" + b})},
        {"the second rule's id above its title, no blank line between the rules",
         "<pre>" + id_first(a) + "\n" + id_first(b) + "</pre>", rows({id_first(a), id_first(b)})},
        {"three rules, each with its id above its title",
         "<pre>" + id_first(a) + "\n" + id_first(b) + "\n" + id_first(c) + "</pre>",
         rows({id_first(a), id_first(b), id_first(c)})},
        {"the second rule's id above its title, a blank line between the rules",
         "<pre>" + a + "\n\n" + id_first(b) + "\n</pre>", rows({a, id_first(b)})},
        {"a rule with tags twice", "<pre>" + twice_tags + "</pre>", {}},
        {"a rule with its description twice after a blank line", "<pre>" + twice_description + "</pre>", {}},
        {"a rule of three documents opened by action: global", "<pre>" + global + "</pre>", {}},
        {"the same in a fence among other rules", "<pre>```yaml\n" + a + "\n---\n" + global + "\n---\n" + b +
             "\n```</pre>",
         rows({a, b})},
        {"a rule longer than the line scan's window", "<pre>" + long_rule + "</pre>", rows({long_rule})},
    };
    const std::string prose = "<h2>Detection</h2><p>The rules below catch the launch; tune them first.</p>";
    for (const PageCase& k : cases)
        EXPECT_EQ(rows_of("<html><body><article>" + prose + k.body + prose + "</article></body></html>"), k.rows)
            << k.name;
}

// A pack of hundreds of published rules in one <pre>, however they are set
// apart, keeps every rule whole in a row of its own.
TEST(PageRules, APackInOnePreKeepsEveryRule) {
    std::vector<std::string> rules;
    for (int i = 0; i < 550; ++i) {
        const std::string n = std::to_string(i);
        std::string r = published("Office Spawns Tool " + n, "00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n,
                                  "tool" + n + ".exe");
        if (i % 3 == 0) r.replace(r.find("\n\nlevel"), 2, "\n");  // not every rule has the blank line
        rules.push_back(r);
    }
    const auto pack = [&](const std::function<std::string(const std::string&, std::size_t)>& each,
                          const std::string& between) {
        std::string out;
        for (std::size_t i = 0; i < rules.size(); ++i) out += (i ? between : "") + each(rules[i], i);
        return out;
    };
    const auto same = [](const std::string& r, std::size_t) { return r; };
    const auto commented = [](const std::string& r, std::size_t i) { return "# Rule " + std::to_string(i) + "\n" + r; };
    const auto id_above = [](const std::string& r, std::size_t) { return id_first(r); };
    struct Case {
        const char* name;
        std::function<std::string(const std::string&, std::size_t)> each;
        std::string between;
    };
    const std::vector<Case> cases = {
        {"--- lines", same, "\n---\n"},
        {"blank lines", same, "\n\n"},
        {"a comment above each", commented, "\n"},
        {"ids above titles", id_above, "\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const std::string r = c.each(rules[i], i);
            const std::size_t title = r.find("title: ") + 7;
            expected.push_back("sigma|" + r.substr(title, r.find('\n', title) - title) + "|" + r);
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(rows_of("<html><body><p>The whole set:</p><pre>" + pack(c.each, c.between) + "</pre></body></html>"),
                  expected)
            << c.name;
    }
}

// Fence lines are the author's markup, never a part of a rule, whatever
// their label; the parts between them are read as blocks of their own.
// Code laid out by the page as a file view, beside line numbers or as a
// paragraph broken by <br> gives the rows that the same code in a <pre>
// gives; so does a rule indented as a whole, or with no-break spaces, and
// one that searches for a no-break space keeps it.
TEST(PageRules, FencesAndLayoutsAreTheAuthorsMarkup) {
    const std::string a = published("Office Spawns Mshta", "0f0a1f3e-6c1b-4e59-9d1e-0a1b2c3d4e5f", "mshta.exe");
    const std::string b =
        published("Office Spawns Rundll32", "7d2c9b1a-3e4f-4a5b-8c6d-7e8f9a0b1c2d", "rundll32.exe");
    const std::string c = rule("Office Spawns Wscript", "wscript.exe");
    const auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const std::string row_a = "sigma|Office Spawns Mshta|" + a, row_b = "sigma|Office Spawns Rundll32|" + b,
                      row_c = "sigma|Office Spawns Wscript|" + c;
    const auto lines = [](const std::string& r, const std::function<std::string(const std::string&, int)>& fn) {
        std::string out;
        int n = 0;
        std::size_t pos = 0;
        while (pos <= r.size()) {
            std::size_t eol = r.find('\n', pos);
            if (eol == std::string::npos) eol = r.size();
            out += fn(r.substr(pos, eol - pos), ++n);
            pos = eol + 1;
        }
        return out;
    };
    const auto escaped = [](std::string s) {
        for (std::size_t i = s.find('&'); i != std::string::npos; i = s.find('&', i + 1)) s.replace(i, 1, "&amp;");
        return s;
    };
    const auto nbsp_indent = [](const std::string& line) {
        const std::size_t n = std::min(line.find_first_not_of(' '), line.size());
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += "&nbsp;";
        return out + line.substr(n);
    };
    const std::string nbsp_value = "title: No-Break Space In A Command\nlogsource:\n    product: windows\n"
                                   "detection:\n    selection:\n        CommandLine|contains: 'cmd\u00a0/c'\n"
                                   "    condition: selection";
    const std::vector<PageCase> cases = {
        {"a bare fence", "<pre>```\n" + a + "\n```</pre>", {row_a}},
        {"a fence labelled YAML", "<pre>```YAML\n" + a + "\n```</pre>", {row_a}},
        {"a fence with a blank before its label", "<pre>``` yaml\n" + a + "\n```</pre>", {row_a}},
        {"a fence labelled sigma", "<pre>```sigma\n" + a + "\n```</pre>", {row_a}},
        {"a fence of tildes", "<pre>~~~yaml\n" + a + "\n~~~</pre>", {row_a}},
        {"a fence holding three documents", "<pre>```yaml\n" + a + "\n---\n" + b + "\n---\n" + c + "\n```</pre>",
         sorted({row_a, row_b, row_c})},
        {"fenced, then unfenced rules", "<pre>```yaml\n" + a + "\n```\n\n" + b + "\n---\n" + c + "\n</pre>",
         sorted({row_a, row_b, row_c})},
        {"fences in paragraphs around a <pre>", "<p>```yaml</p>\n<pre>" + a + "</pre>\n<p>```</p>", {row_a}},
        {"a rule indented as a whole", "<pre>\n" + lines(a, [](const std::string& l, int) {
             return l.empty() ? "\n" : "    " + l + "\n";
         }) + "</pre>",
         {row_a}},
        {"a ```yaml rule, then prose and a ```bash block in the same <pre>",
         "<pre>```yaml\n" + a + "\n```\nThen look for the child:\n```bash\ngrep mshta sysmon.log\n```</pre>", {row_a}},
        {"a file view", "<table class=\"highlight\"><tbody>" + lines(a, [&](const std::string& l, int n) {
             return "<tr><td class=\"blob-num\" data-line-number=\"" + std::to_string(n) +
                    "\"></td><td class=\"blob-code\">" + (l.empty() ? "\n" : escaped(l)) + "</td></tr>\n";
         }) + "</tbody></table>",
         {row_a}},
        {"number cells beside <code> cells", "<table>" + lines(a, [&](const std::string& l, int n) {
             return "<tr><td>" + std::to_string(n) + "</td><td><code>" + escaped(l) + "</code></td></tr>";
         }) + "</table>",
         {row_a}},
        {"a paragraph broken by <br>, indented with no-break spaces",
         "<p>" + lines(a, [&](const std::string& l, int n) { return (n > 1 ? "<br>\n" : "") + nbsp_indent(l); }) +
             "</p>",
         {row_a}},
        {"a no-break space inside a quoted value", "<pre>" + nbsp_value + "</pre>",
         {"sigma|No-Break Space In A Command|" + nbsp_value}},
    };
    const std::string prose = "<h2>Detection</h2><p>The rule below catches the launch; tune it first.</p>";
    for (const PageCase& k : cases)
        EXPECT_EQ(rows_of("<html><body><article>" + prose + k.body + prose + "</article></body></html>"), k.rows)
            << k.name;
}

}  // namespace
}  // namespace orvik
