#pragma once
// Plain text of a short HTML fragment, such as a feed title written as HTML.
#include <string>
#include <string_view>

namespace orvik::html {

// Tags, comments and the content of script and style elements removed (a
// tag that never closes, and what follows a script without its end tag, stay
// text), character references decoded (the HTML5 names; 128 to 159 read as
// windows-1252), every whitespace run one blank, trimmed. A '<' that starts
// no tag stays text.
std::string fragment_text(std::string_view html);

// Whether a text of unknown kind reads as HTML rather than as words about
// markup: it closes an element or breaks a line ("</b>", "<br>"), and every
// tag in it is one of HTML's common text elements. "XSS via <svg onload>"
// does not; "Patch <b>now</b>" does.
bool looks_like_html(std::string_view text);

}  // namespace orvik::html
