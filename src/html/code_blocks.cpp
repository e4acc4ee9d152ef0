#include "html/code_blocks.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "config/yaml_rules.h"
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

// A line that opens or closes a fenced block of Markdown, alone on its
// line: three or more backquotes or tildes and an optional label, which is
// given lower-cased (empty without one).
std::optional<std::string> fence_label(std::string_view line) {
    line = text::trim(line);
    if (!line.starts_with("```") && !line.starts_with("~~~")) return std::nullopt;
    const std::size_t run = std::min(line.find_first_not_of(line.front()), line.size());
    const std::string_view label = text::trim(line.substr(run));
    for (const char c : label)
        if (c == ' ' || c == '\t' || c == '`' || c == '~') return std::nullopt;
    return text::ascii_lower(label);
}

bool yaml_label(std::string_view label) { return label == "yaml" || label == "yml"; }

// The block less the indentation all its non-blank lines share.
std::string dedented(std::string_view block) {
    const std::vector<std::string_view> lines = text::split_lines(block);
    std::optional<std::string_view> common;
    for (const std::string_view line : lines) {
        if (text::is_blank(line)) continue;
        const std::string_view indent = line.substr(0, std::min(line.find_first_not_of(" \t"), line.size()));
        if (!common) {
            common = indent;
            continue;
        }
        std::size_t n = 0;
        while (n < common->size() && n < indent.size() && (*common)[n] == indent[n]) ++n;
        common = common->substr(0, n);
    }
    if (!common || common->empty()) return std::string(block);
    std::string out;
    out.reserve(block.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        const std::string_view line = lines[i];
        out += line.starts_with(*common) ? line.substr(common->size()) : text::trim_start(line);
    }
    if (block.ends_with('\n')) out += '\n';
    return out;
}

// Whether the element's text, up to one final line break, is one line.
bool one_line(std::string_view block) {
    if (block.ends_with('\n')) block.remove_suffix(1);
    return block.find('\n') == std::string_view::npos;
}

// The element, or a <code> of it when it is a <pre>, is marked as YAML.
bool code_marked_yaml(const Element& e) {
    static const Selector kCode("code");
    if (marked_yaml(e)) return true;
    if (e.is_tag("pre"))
        for (const Element& code : e.select(kCode))
            if (marked_yaml(code)) return true;
    return false;
}

// Nothing but white space as HTML collapses it (blank, tab, line breaks)
// and no-break spaces.
bool only_spacing(std::string_view t) {
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') continue;
        if (t.substr(i).starts_with(kNbsp)) {
            ++i;
            continue;
        }
        return false;
    }
    return true;
}

// Nothing but the white space HTML collapses: a no-break space is text.
bool collapsible_only(std::string_view t) {
    return t.find_first_not_of(" \t\n\r\f") == std::string_view::npos;
}

// The text with each no-break space made a blank, as editors indent code
// and space words with them, except inside a quoted string ('...' or "..."
// closed on its line), where a rule may search for one.
std::string blank_nbsp(std::string_view t) {
    if (t.find(kNbsp) == std::string_view::npos) return std::string(t);
    std::string out;
    out.reserve(t.size());
    // Where the quote of each kind closes on the line; npos once a quote of
    // that kind closes nowhere after the place searched from.
    const auto closing = [&](std::size_t open, char quote) {
        for (std::size_t i = open + 1; i < t.size() && t[i] != '\n'; ++i) {
            if (quote == '"' && t[i] == '\\') {
                ++i;
            } else if (t[i] == quote) {
                if (quote == '\'' && i + 1 < t.size() && t[i + 1] == '\'') {
                    ++i;  // '' stands for one quote inside
                    continue;
                }
                return i;
            }
        }
        return std::string_view::npos;
    };
    bool unclosed_single = false, unclosed_double = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '\n') {
            unclosed_single = unclosed_double = false;
        } else if ((c == '\'' && !unclosed_single) || (c == '"' && !unclosed_double)) {
            const std::size_t close = closing(i, c);
            if (close != std::string_view::npos) {
                out.append(t.substr(i, close + 1 - i));
                i = close;
                continue;
            }
            (c == '\'' ? unclosed_single : unclosed_double) = true;
        } else if (t.substr(i).starts_with(kNbsp)) {
            out += ' ';
            ++i;
            continue;
        }
        out += c;
    }
    return out;
}

// Whether a table cell holds a line number: digits alone, or nothing and a
// data-line-number attribute. Read no further than a line number reaches,
// so that tables nested in cells cost no more than the walk over them.
bool line_number_cell(const Element& cell) {
    struct Digits : TreeVisitor {
        std::size_t length = 0;
        bool digits = true;
        bool found = false;  // a digit
        bool enter(const Element& e) override {
            if (e.is_tag("table")) digits = false;
            return digits;
        }
        void text(std::string_view t) override {
            length += t.size();
            t = text::trim(t);
            if (length > 64 || t.find_first_not_of("0123456789") != std::string_view::npos) digits = false;
            found = found || !t.empty();
        }
    } cell_text;
    cell.walk(cell_text);
    return cell_text.digits && (cell_text.found || cell.attr("data-line-number"));
}

// The rows of a table in which each row is a line-number cell (empty with a
// data-line-number attribute, or digits alone) and one code cell, as code
// hosts show a file: the code cells' lines in row order, an empty row an
// empty line. Nothing for any other table.
std::optional<std::string> code_table(const Element& table) {
    std::vector<Element> rows;
    for (const Element& child : table.children()) {
        if (child.is_tag("tr")) {
            rows.push_back(child);
        } else if (child.is_tag("tbody") || child.is_tag("thead") || child.is_tag("tfoot")) {
            for (const Element& row : child.children())
                if (row.is_tag("tr")) rows.push_back(row);
        }
    }
    if (rows.empty()) return std::nullopt;
    // The shape first, then the numbers, then the code.
    std::vector<std::vector<Element>> cells(rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (const Element& cell : rows[r].children())
            if (cell.is_tag("td") || cell.is_tag("th")) cells[r].push_back(cell);
        if (cells[r].size() != 2) return std::nullopt;
    }
    for (const std::vector<Element>& row : cells)
        if (!line_number_cell(row[0])) return std::nullopt;
    std::string block;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string line = cells[r][1].preformatted_text();
        if (line.ends_with('\n')) line.pop_back();
        if (line.ends_with('\r')) line.pop_back();
        if (r > 0) block += '\n';
        block += line;
    }
    return block;
}

class RuleText : public TreeVisitor {
public:
    std::string out;

    // An open element that ends a line (see marks_).
    struct Mark {
        std::size_t start, blocks, breaks;
        bool in_run;
    };

    bool enter(const Element& e) override {
        if (e.is_tag("head") || e.is_tag("script") || e.is_tag("style") || e.is_tag("noscript")) return false;
        // A table (a highlighter's block, line numbers beside code) holds
        // its own lines, and cells of one row stand side by side: the
        // lines of one are no lines of the other.
        if (e.is_tag("table")) {
            close_run();
            // A code host's file view, or code beside line numbers one line
            // a row: one block.
            if (std::optional<std::string> block = code_table(e)) {
                if (!open_) block_start();
                if (!pending_.empty()) write_text();
                put_block(false, *block);
                return false;
            }
        }
        if (e.is_tag("tr")) {
            cells_.push_back(0);
            rows_.push_back(out.size());
        }
        if ((e.is_tag("td") || e.is_tag("th")) && !cells_.empty() && cells_.back()++ > 0) close_run();
        if (e.is_tag("td") || e.is_tag("th")) cell_edge();
        if (e.is_tag("br")) {
            ++breaks_;
            if (open_) {
                run_break();
                gap_ += '\n';
            } else {
                out.push_back('\n');
                at_break();
            }
            return false;
        }
        // A <code> inside a <pre> is read with its <pre>, which is passed
        // over here as a whole.
        if (!e.is_tag("pre") && !e.is_tag("code")) {
            if (open_ && e.ends_line()) soft_break();
            if (!open_ && e.ends_line()) block_start();
            if (e.ends_line()) marks_.push_back({out.size(), blocks_, breaks_, open_});
            return true;
        }
        if (!open_) {
            if (e.is_tag("pre")) block_start();
            if (!pending_.empty()) write_text();
        }
        code_element(e);
        return false;
    }
    void text(std::string_view t) override {
        if (open_) {
            if (only_spacing(t)) {
                spacing_ += t;
                gap_ += t;
                return;
            }
            close_run();
        } else if (collapsible_only(t)) {
            pending_ += t;
            return;
        }
        pending_ += t;
        write_text();
    }
    void leave(const Element& e) override {
        // A row is a line of its own, even when it holds no text (an empty
        // line of a code host's file view).
        bool empty_row = false;
        if (e.is_tag("tr") && !cells_.empty()) {
            cells_.pop_back();
            empty_row = !open_ && out.size() == rows_.back();
            rows_.pop_back();
        }
        if (e.is_tag("td") || e.is_tag("th")) cell_edge();
        if (e.is_tag("table")) close_run();
        if (!e.ends_line() || marks_.empty()) return;
        const Mark mark = marks_.back();
        marks_.pop_back();
        if (open_) {
            soft_break();
            if (!gap_.empty() && gap_.back() != '\n') gap_.push_back('\n');
        } else {
            if (empty_row || (!out.empty() && out.back() != '\n')) out.push_back('\n');
            at_break();
            // What the element wrote, when that was page text alone.
            if (!mark.in_run && mark.blocks == blocks_) page_block(e, mark);
        }
    }

    void finish() {
        close_run();
        out = blank_nbsp(out);
    }

private:
    // Outside code blocks, white space the source holds between two line
    // breaks of the markup (a <br>, the start or end of a block, a row)
    // adds no line: the line end after a <br>, the white space between
    // </tr> and <tr>. White space is held back until text follows on the
    // same line, when it is written as it stands (a blank between two
    // inline elements), and dropped at the next such break. The line end
    // that starts the first text after a break is the break itself; the
    // rest of that text, indentation and line ends, stays as written.

    // A markup line break outside a run has just been written.
    void at_break() {
        pending_.clear();
        break_at_ = out.size();
    }
    // The start of a block breaks a line only where none has begun: inside
    // a line it writes nothing, so the white space before it stays with the
    // line.
    void block_start() {
        if (out.empty() || out.back() == '\n') at_break();
    }
    // The start or end of a table cell: cells of a row stand side by side,
    // so the white space between two of them stays, unless the row's line
    // holds nothing yet.
    void cell_edge() {
        if (!open_ && out.size() == break_at_) pending_.clear();
    }
    // Writes the text held back; its first line end goes when it is the
    // first text after a markup break.
    void write_text() {
        std::string_view t = pending_;
        if (out.size() == break_at_ && t.starts_with('\n')) t.remove_prefix(1);
        out += t;
        pending_.clear();
        break_at_ = std::string::npos;
    }

    // A code element: a block of its own when it holds several lines, else
    // a line of the run of one-line code elements it stands in (one <code>
    // per line, joined by <br> or each in a block of its own, as editors
    // write code), which is one block. A blank element outside a run is
    // passed over.
    void code_element(const Element& e) {
        const std::string block = e.preformatted_text();
        const bool blank = text::is_blank(block);
        if (!blank && !one_line(block)) {
            close_run();
            put_block(code_marked_yaml(e), block);
            return;
        }
        if (!open_) {
            if (blank) return;
            open_ = true;
        } else {
            if (e.ends_line()) soft_break();
            place_spacing();
        }
        yaml_ = yaml_ || code_marked_yaml(e);
        run_ += block;
        line_started_ = !block.ends_with('\n');
        // A blank line counts once a line follows it; what follows the last
        // line is read as the page text it would have been without the run.
        if (!blank) {
            kept_ = run_.size();
            gap_.clear();
        }
        if (e.ends_line()) soft_break();
    }

    // A block of page text (an element that held no code block), once it
    // is written: a paragraph of lines broken by <br> holding a Sigma
    // "detection:" line is a code block, as editors write rules that way;
    // one whose text is a fence line alone is left out when a code block
    // stands right before or after it (the author's Markdown around it).
    void page_block(const Element& e, const Mark& mark) {
        constexpr std::size_t kFenceParagraph = 1024;  // longer is no fence line
        if (mark.start > out.size()) return;
        const std::string_view written = std::string_view(out).substr(mark.start);
        if (const std::string_view line = text::trim(written.substr(0, kFenceParagraph + 1));
            written.size() <= kFenceParagraph && line.find('\n') == std::string_view::npos && fence_label(line)) {
            if (last_block_end_ <= mark.start &&
                collapsible_only(std::string_view(out).substr(last_block_end_, mark.start - last_block_end_))) {
                out.resize(mark.start);
                at_break();
            } else {
                fence_paragraph_ = {mark.start, out.size()};
            }
            return;
        }
        if (!e.is_tag("p") || breaks_ == mark.breaks || !has_key_line(written, "detection:")) return;
        const std::string block(written.substr(0, written.size() - (written.ends_with('\n') ? 1 : 0)));
        out.resize(mark.start);
        put_block(false, block);
        at_break();
    }

    // Drops a paragraph holding only a fence line that a code block about to
    // be written follows with nothing but white space between.
    void drop_fence_paragraph() {
        const auto [start, end] = fence_paragraph_;
        fence_paragraph_ = {std::string::npos, 0};
        if (start == std::string::npos || end > out.size()) return;
        if (collapsible_only(std::string_view(out).substr(end))) out.resize(start);
    }

    // A code block between blank lines. The author's fence lines in it
    // mark off its parts: when one of them is to be fenced, each part is a
    // block of its own and the fence lines go; otherwise the block stays as
    // it is written. A part marked as YAML (by the page, or by the label of
    // its fence) or reading as Sigma is fenced, less the indentation its
    // lines share, one rule a fence (split_yaml_rules), the fences set off
    // from each other likewise, so that the finder reads each rule on its
    // own.
    void put_block(bool marked, std::string_view raw) {
        const std::string block = blank_nbsp(raw);
        drop_fence_paragraph();
        set_off();
        ++blocks_;
        struct Part {
            std::string_view text;
            bool yaml;
        };
        std::vector<Part> parts;
        std::size_t start = 0;
        bool yaml = marked, inside = false;
        for (std::size_t pos = 0; pos < block.size();) {
            std::size_t eol = block.find('\n', pos);
            if (eol == std::string::npos) eol = block.size();
            if (const std::optional<std::string> label =
                    fence_label(std::string_view(block).substr(pos, eol - pos))) {
                parts.push_back({std::string_view(block).substr(start, pos > start ? pos - 1 - start : 0), yaml});
                // A labelled line opens a fence; a bare one opens or closes.
                inside = !label->empty() || !inside;
                yaml = inside ? (label->empty() ? marked : yaml_label(*label)) : marked;
                start = eol + 1;
            }
            pos = eol + 1;
        }
        const auto fenced = [](const Part& p) {
            return !text::is_blank(p.text) && (p.yaml || reads_as_sigma(p.text));
        };
        parts.push_back({std::string_view(block).substr(std::min(start, block.size())), yaml});
        if (std::none_of(parts.begin(), parts.end(), fenced)) {
            out += block;
        } else {
            for (const Part& p : parts) {
                if (text::is_blank(p.text)) continue;
                if (fenced(p)) {
                    fence_rules(dedented(p.text));
                } else {
                    out += p.text;
                }
                set_off();
            }
        }
        set_off();
        last_block_end_ = out.size();
    }
    // Each rule of a YAML text in a fence of its own.
    void fence_rules(std::string_view yaml) {
        bool first = true;
        for (const YamlRuleText& rule : split_yaml_rules(yaml)) {
            if (!first) set_off();
            fence(rule.text);
            first = false;
        }
    }
    void fence(std::string_view block) {
        out += "```yaml\n";
        out += block;
        out += "\n```";
    }

    // The white space before a line of the run: HTML drops blanks at the
    // start of a line and makes a run of them one blank elsewhere; each
    // no-break space is a blank of its own, so indentation with them stays.
    void place_spacing() {
        bool collapsed = false;
        for (std::size_t i = 0; i < spacing_.size(); ++i) {
            if (std::string_view(spacing_).substr(i).starts_with(kNbsp)) {
                if (collapsed && line_started_) run_ += ' ';
                collapsed = false;
                run_ += ' ';
                line_started_ = true;
                ++i;
            } else {
                collapsed = true;
            }
        }
        if (collapsed && line_started_) run_ += ' ';
        spacing_.clear();
    }

    // A <br>: the line ends, blank or not.
    void run_break() {
        run_ += '\n';
        line_started_ = false;
        spacing_.clear();
    }
    // The start or end of a block element: a line ends unless none began.
    void soft_break() {
        if (line_started_ || spacing_.find(kNbsp) != std::string::npos) run_ += '\n';
        line_started_ = false;
        spacing_.clear();
    }

    void close_run() {
        if (!open_) return;
        run_.resize(kept_);
        put_block(yaml_, run_);
        out += gap_;
        open_ = false;
        yaml_ = false;
        line_started_ = false;
        run_.clear();
        spacing_.clear();
        gap_.clear();
        kept_ = 0;
    }

    // Line feeds up to three at the end of the text, unless it is empty.
    // Two blank lines end a Sigma candidate of the line scan, so no block
    // runs into the text around it.
    void set_off() {
        if (out.empty()) return;
        std::size_t ends = 0;
        while (ends < 3 && ends < out.size() && out[out.size() - 1 - ends] == '\n') ++ends;
        out.append(3 - ends, '\n');
    }

    // The run of one-line code elements being read: its text, the length
    // of it up to its last non-blank line, whether one of them is marked
    // as YAML, whether its last line has begun, and the white space read
    // since then.
    bool open_ = false;
    std::string run_;
    std::size_t kept_ = 0;
    bool yaml_ = false;
    bool line_started_ = false;
    std::string spacing_;
    // The page text after the run's last non-blank line, as it reads when
    // no line follows.
    std::string gap_;
    // For each open table row, the cells entered so far, and the length of
    // the text where it began.
    std::vector<std::size_t> cells_;
    std::vector<std::size_t> rows_;
    // Outside runs: the white space read since the last text written, and
    // the length of the text at the last markup line break (npos once text
    // follows it).
    std::string pending_;
    std::size_t break_at_ = 0;
    // For each open element that ends a line: the length of the text when
    // it began, the code blocks and <br> read by then, and whether a run
    // was open.
    std::vector<Mark> marks_;
    std::size_t blocks_ = 0, breaks_ = 0;
    // The length of the text after the last code block, and where a
    // paragraph holding only a fence line starts and ends.
    std::size_t last_block_end_ = std::string::npos;
    std::pair<std::size_t, std::size_t> fence_paragraph_{std::string::npos, 0};
};

}  // namespace

std::string rule_text(const Document& doc) {
    RuleText visitor;
    doc.root().walk(visitor);
    visitor.finish();
    return std::move(visitor.out);
}

std::string rule_text(std::string_view page_html) { return rule_text(Document::parse(page_html)); }

}  // namespace orvik::html
