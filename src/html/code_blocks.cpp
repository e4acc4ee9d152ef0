#include "html/code_blocks.h"

#include "base/text.h"
#include "html/document.h"
#include "html/selector.h"

namespace orvik::html {

namespace {

constexpr std::string_view kNbsp = "\xC2\xA0";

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

bool yaml_block(const Element& e, std::string_view text) {
    static const Selector kCode("code");
    if (marked_yaml(e) || reads_as_sigma(text)) return true;
    if (e.is_tag("pre"))
        for (const Element& code : e.select(kCode))
            if (marked_yaml(code)) return true;
    return false;
}

class RuleText : public TreeVisitor {
public:
    std::string out;

    bool enter(const Element& e) override {
        if (e.is_tag("head") || e.is_tag("script") || e.is_tag("style") || e.is_tag("noscript")) return false;
        if (e.is_tag("br")) {
            out.push_back('\n');
            return false;
        }
        // A <code> inside a <pre> is read with its <pre>, which is passed
        // over here as a whole.
        if (!e.is_tag("pre") && !e.is_tag("code")) return true;
        const std::string block = e.preformatted_text();
        if (text::is_blank(block)) return false;
        // Two blank lines end a Sigma candidate of the line scan, so no
        // block runs into the text around it.
        set_off();
        if (yaml_block(e, block)) {
            out += "```yaml\n" + block + "\n```";
        } else {
            out += block;
        }
        set_off();
        return false;
    }
    void text(std::string_view t) override {
        if (t.find(kNbsp) == std::string_view::npos)
            out.append(t);
        else
            out += text::replace_all(t, kNbsp, " ");
    }
    void leave(const Element& e) override {
        if (e.ends_line() && !out.empty() && out.back() != '\n') out.push_back('\n');
    }

private:
    // Line feeds up to three at the end of the text, unless it is empty.
    void set_off() {
        if (out.empty()) return;
        std::size_t ends = 0;
        while (ends < 3 && ends < out.size() && out[out.size() - 1 - ends] == '\n') ++ends;
        out.append(3 - ends, '\n');
    }
};

}  // namespace

std::string rule_text(const Document& doc) {
    RuleText visitor;
    doc.root().walk(visitor);
    return std::move(visitor.out);
}

std::string rule_text(std::string_view page_html) { return rule_text(Document::parse(page_html)); }

}  // namespace orvik::html
