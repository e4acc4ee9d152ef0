#pragma once
// The text the rule finder reads for a page: the page's text in document
// order, with its code blocks (<pre>, and <code> outside one) kept verbatim,
// line breaks and all, as write-ups put detection rules there.
#include <string>
#include <string_view>

namespace orvik::html {

class Document;

// The body's text as the page shows it: text nodes as written, a <br> and
// the end of a block element (div, p, li, ...) or table row as a line
// break, an empty row as an empty line; script, style, noscript and the
// head left out. White space alone between two such breaks (the line end
// in the source after a <br>, the white space between rows or around
// blocks) adds nothing, and a text right after one loses the line end it
// starts with; white space followed by text on the same line stays. A
// no-break space is a blank, in code too, as editors indent code with them,
// except inside a quoted string ('...' or "..." closed on its line), where a
// rule may search for one.
//
// A code block is a <pre>, a <code> outside one, or a run of such elements
// that each hold one line (one <code> per line, joined by <br> or each in a
// block element of its own) with nothing but white space and line breaks
// between them: the run reads as the page shows it, one line per line, a
// blank line where the page has one (a <br> more, an empty or blank code
// element, a blank paragraph), indentation written before a <code> kept.
// A table in which each row is a line-number cell (empty with a
// data-line-number attribute, or digits alone) and one code cell, as code
// hosts show a file, is one block of the code cells' lines; any other table,
// and each cell beside another in a row, holds its own blocks. A <p> of
// lines broken by <br> holding a "detection:" line is a block too (a Sigma
// rule as editors write one). A block element whose text is a Markdown fence
// line alone, right before or after a code block, is left out.
//
// Each non-blank code block stands between two blank lines before and after
// it. Fence lines inside it (three or more backquotes or tildes, any label)
// mark off its parts: a part marked as YAML (class "language-yaml",
// "language-yml" or "yaml" on an element of the block or on the <code> of
// its <pre>, or a yaml/yml label on its fence) or with top-level "title:"
// and "detection:" keys is fenced as ```yaml, less the indentation its lines
// share, one rule a fence (split_yaml_rules), the fences between blank lines
// likewise, and the other parts stand as blocks of their own, the fence
// lines left out; a block with no part to fence stays as it is written.
// Every command that stores a page hands the rule finder this text,
// whatever article text it stores.
std::string rule_text(const Document& doc);
std::string rule_text(std::string_view page_html);

}  // namespace orvik::html
