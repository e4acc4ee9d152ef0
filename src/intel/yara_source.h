#pragma once
// YARA rules written in a text (an article, a code block, a report), read as
// YARA's own compiler reads its source: a rule declaration is found only
// where YARA's grammar accepts one, from its modifiers and keyword to the
// brace that closes its body, and the import and include lines above it in
// the same stretch of YARA source come with it.
#include <cstddef>
#include <string_view>
#include <vector>

namespace orvik::intel {

struct YaraDeclaration {
    std::string_view name;  // the rule's identifier
    // The distinct import and include statements that stand before the rule
    // in its block (at most kMaxBlockImports), in text order: the range
    // [imports_begin, imports_end) of YaraSource::imports, which the rules
    // of one block share.
    std::size_t imports_begin = 0, imports_end = 0;
    std::string_view rule;  // from its first modifier or "rule" to its closing brace
};

struct YaraSource {
    std::vector<std::string_view> imports;  // every block's, in text order
    std::vector<YaraDeclaration> declarations;
};

// A block holding more distinct import lines than this gives its rules only
// the first ones, so a hostile text cannot make every rule carry all of them.
inline constexpr std::size_t kMaxBlockImports = 64;

// The rule declarations of `text` (valid UTF-8), in text order.
//
// The text is read as stretches of YARA source between lines of anything
// else (prose, other rule languages): at the start of a line, or after a
// rule or a comment, may stand white space, a "//" or "/* */" comment, an
// import or include statement, or a rule declaration: "private" and
// "global", "rule", the name, a ":" tag list, the body in braces with its
// "meta:", "strings:" and "condition:" sections as YARA defines them (meta
// values, text strings, regular expressions and hex strings with their
// modifiers, a condition YARA's expression grammar reads), comments allowed
// between any two tokens. Anything else makes its line a line of prose,
// which ends the stretch and its imports. A rule inside a comment is no
// rule; neither is a declaration that YARA would refuse, such as a body with
// sections of another language ("events:", "match:", "from:") or a
// condition written as prose. Keywords are YARA's, in lower case.
//
// Text strings may also be delimited by typographic double quotes (U+201C,
// U+201D), as rules pasted into prose often are; such a rule is stored as
// published, though YARA needs plain quotes to compile it.
//
// Linear in the text: a rule is read at most up to the next line whose
// first word is "rule", "private" or "global" (a block comment inside a rule
// may not hold such a line), and nesting is bounded.
YaraSource yara_declarations(std::string_view text);

}  // namespace orvik::intel
