#pragma once
// The code blocks of a page (<pre>, and <code> outside one), verbatim with
// their line breaks: where write-ups put detection rules.
#include <string>
#include <string_view>
#include <vector>

namespace orvik::html {

class Document;

struct CodeBlock {
    std::string text;
    bool yaml = false;  // marked as YAML, or reads as a Sigma rule
};

// In document order. A block is YAML when it or its <code> has the class
// "language-yaml", "language-yml" or "yaml", or when it has top-level
// "title:" and "detection:" keys.
std::vector<CodeBlock> code_blocks(const Document& doc);

// The text a rule extraction reads for a page: the article text, then each
// code block after two blank lines, a YAML block fenced as ```yaml. The
// article text alone when the page has no code block.
std::string text_with_code_blocks(const std::string& article_text, std::string_view page_html);
std::string text_with_code_blocks(const std::string& article_text, const Document& doc);

}  // namespace orvik::html
