#include "html/code_blocks.h"

#include "base/text.h"
#include "html/document.h"
#include "html/markup_scan.h"
#include "html/selector.h"

namespace orvik::html {

namespace {

bool marked_yaml(const Element& e) {
    return e.has_class("language-yaml") || e.has_class("language-yml") || e.has_class("yaml");
}

// Whether a line of the block starts with `key` (at any indentation, as
// blocks are often indented as a whole).
bool has_key_line(std::string_view block, std::string_view key) {
    std::size_t start = 0;
    while (start <= block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string_view::npos) end = block.size();
        const std::string_view line = text::trim(block.substr(start, end - start));
        if (line.starts_with(key)) return true;
        start = end + 1;
    }
    return false;
}

bool reads_as_sigma(std::string_view block) {
    return has_key_line(block, "title:") && has_key_line(block, "detection:");
}

bool inside_pre(const Element& e) {
    for (Element p = e.parent(); p; p = p.parent())
        if (p.is_tag("pre")) return true;
    return false;
}

}  // namespace

std::vector<CodeBlock> code_blocks(const Document& doc) {
    static const Selector kBlocks("pre, code");
    static const Selector kCode("code");
    std::vector<CodeBlock> out;
    for (const Element& e : doc.select(kBlocks)) {
        // A <code> inside a <pre> is read with its <pre>, a <pre> inside
        // another <pre> with the outer one.
        if (inside_pre(e)) continue;
        CodeBlock b;
        b.text = e.preformatted_text();
        if (text::is_blank(b.text)) continue;
        b.yaml = marked_yaml(e) || reads_as_sigma(b.text);
        if (!b.yaml && e.is_tag("pre"))
            for (const Element& code : e.select(kCode))
                if (marked_yaml(code)) b.yaml = true;
        out.push_back(std::move(b));
    }
    return out;
}

std::string text_with_code_blocks(const std::string& article_text, const Document& doc) {
    std::string out = article_text;
    for (const CodeBlock& b : code_blocks(doc)) {
        // Two blank lines end a Sigma candidate of the line scan, so no
        // block runs into the text before it.
        out += "\n\n\n";
        if (b.yaml) {
            out += "```yaml\n" + b.text + "\n```";
        } else {
            out += b.text;
        }
    }
    return out;
}

std::string text_with_code_blocks(const std::string& article_text, std::string_view page_html) {
    // Most pages have no code block: they are not parsed again.
    if (detail::find_ci(page_html, "<pre") == std::string_view::npos &&
        detail::find_ci(page_html, "<code") == std::string_view::npos)
        return article_text;
    return text_with_code_blocks(article_text, Document::parse(page_html));
}

}  // namespace orvik::html
