#pragma once
// A text of YAML rules (a code block or fence of Sigma rules, one or many)
// split into its rules as written, without parsing it: rule packs are
// written one document after another, or one rule after another with no
// line between documents.
#include <string_view>
#include <vector>

namespace orvik {

struct YamlRuleText {
    std::string_view text;    // a view into the text split
    bool more_than_comments;  // holds a line that is neither blank nor a comment
    // A rule of several documents whose first holds "action: global": its
    // parts are no rules of their own, and the whole is none either.
    bool global;
};

// The rules of `text`, in order. The text is cut at each "---" or "..." line
// (alone, or before a comment), which neither side keeps, and where a
// top-level "title:" line stands while the document so far holds a title
// already. Such a cut goes before the comment lines right above that title
// line, and before the top-level key lines right above those (no blank line
// between) whose key the rule before holds higher up and the rule after
// does not hold below its title: an "id:" written above a title goes with
// its rule, and the rule before keeps its own last lines. Blank lines above
// stay with the rule before. No other repeated key cuts a document, so a
// rule whose key comes twice stays whole. The top level is the indentation
// of a document's first line that is neither blank nor a comment.
//
// A document holding a top-level "action: global" is one rule with the
// documents after it that hold no title.
//
// Each rule is trimmed of blank lines at both ends, and blank ones are left
// out. A text of fewer than two rules that hold more than comments is one
// rule, the whole text as it is written (document lines and all).
std::vector<YamlRuleText> split_yaml_rules(std::string_view text);

}  // namespace orvik
