#pragma once
// Article text from a fetched HTML page, shared by ingestion and the summarizer.
// Pure functions: no I/O, no state beyond patterns built once per process;
// they never fail, whatever the page holds.
#include <optional>
#include <string>
#include <string_view>

namespace orvik::html {

class Document;

// The page's main content as text: its paragraph-like blocks (from the first
// block of 7 words or more), noise lines, short labels and repeated blocks
// removed, joined by blank lines; a repeated opening sentence is dropped.
// Empty when the page yields nothing.
std::string extract_article_text(std::string_view html);
// The same on a page already parsed (Document::parse of the same HTML).
std::string extract_article_text(const Document& doc);

// The labelled executive-summary section (else "The Takeaway" section) of a
// page, read from the raw HTML without a parser: its first few paragraphs,
// at most 1200 bytes. Nothing when the page has no such section.
std::optional<std::string> html_summary_section(std::string_view html);

// Comparison key of a text: trimmed, fully lower-cased, every whitespace run
// as one blank.
std::string comparison_key(std::string_view text);

}  // namespace orvik::html
