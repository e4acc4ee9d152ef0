#include "html/code_blocks.h"

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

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

// Whether the block holds a fence the rule finder reads as YAML: such a
// block keeps its own fences, as a fence around it would pair its opening
// with the first one inside.
bool holds_yaml_fence(std::string_view block) {
    return block.find("```yaml") != std::string_view::npos || block.find("```yml") != std::string_view::npos;
}

// "---" or "..." at the start of a line, alone or before white space or a
// comment: the line between two YAML documents.
bool document_marker(std::string_view line) {
    if (!line.starts_with("---") && !line.starts_with("...")) return false;
    const std::string_view rest = line.substr(3);
    if (text::is_blank(rest)) return true;
    return (rest.front() == ' ' || rest.front() == '\t') && text::trim_start(rest).starts_with('#');
}

bool comment_line(std::string_view line) { return text::trim_start(line).starts_with('#'); }

std::size_t indentation(std::string_view line) {
    const std::size_t n = line.find_first_not_of(' ');
    return n == std::string_view::npos ? line.size() : n;
}

// The key that a line indented by `indent` writes at that level of a block
// mapping: what stands before the first ':' that ends the line or has white
// space after it. Empty for a line indented otherwise, a sequence entry, or
// a line without such a ':'.
std::string_view key_at(std::string_view line, std::size_t indent) {
    if (indentation(line) != indent) return {};
    line.remove_prefix(indent);
    if (line.starts_with('-') && (line.size() == 1 || line[1] == ' ' || line[1] == '\t')) return {};
    for (std::size_t colon = line.find(':'); colon != std::string_view::npos;
         colon = line.find(':', colon + 1)) {
        const bool ends = colon + 1 == line.size() || line[colon + 1] == ' ' || line[colon + 1] == '\t' ||
                          line[colon + 1] == '\r';
        if (ends) return text::trim_end(line.substr(0, colon));
    }
    return {};
}

// The YAML documents of a block, to be fenced one by one, handed to `fn` in
// order with whether each holds a line that is neither blank nor a comment.
// The block is cut at each "---" or "..." line, which neither part keeps,
// and where a key of the document's top level comes a second time, at the
// start of that key's paragraph. The top level is the indentation of the
// document's first line that is neither blank nor a comment; the paragraph
// starts after the last blank line since the key's first line that a line
// of the top level (a key or a comment) follows, or, without one, at the
// comment lines of the top level right above the key, or at the key.
// Each part is trimmed of blank lines at both ends; blank parts are left
// out.
void for_each_document(std::string_view block, const std::function<void(std::string_view, bool)>& fn) {
    constexpr std::size_t kNone = std::string_view::npos;
    // What a document holds of the lines read: where its first non-blank
    // line starts and its last one ends, and whether one is not a comment.
    struct Held {
        std::size_t first = kNone, end = 0;
        bool more_than_comments = false;
    };
    Held held;
    std::optional<std::size_t> indent;
    std::unordered_map<std::string_view, std::size_t> keys;  // where each key's first line starts
    // Where a paragraph may start (after a blank line, or at a run of
    // comment lines), with what the document held before it.
    struct Start {
        std::size_t at = kNone;
        Held before;
    };
    Start after_blank, pending_blank, comments;
    const auto cut = [&](const Held& h) {
        if (h.first != kNone) fn(block.substr(h.first, h.end - h.first), h.more_than_comments);
    };
    const auto restart = [&] {
        held = {};
        indent.reset();
        keys.clear();
        after_blank = pending_blank = comments = {};
    };
    std::size_t pos = 0;
    while (pos < block.size()) {
        std::size_t eol = block.find('\n', pos);
        if (eol == std::string_view::npos) eol = block.size();
        const std::string_view line = block.substr(pos, eol - pos);
        const std::size_t next = eol + 1;
        if (document_marker(line)) {
            cut(held);
            restart();
            pos = next;
            continue;
        }
        if (text::is_blank(line)) {
            pending_blank = {next, held};
            comments = {};
            pos = next;
            continue;
        }
        const bool comment = comment_line(line);
        if (!comment && !indent) indent = indentation(line);
        const bool top = indent && indentation(line) == *indent;
        if (pending_blank.at != kNone && top) after_blank = pending_blank;
        pending_blank = {};
        const std::string_view key = comment || !top ? std::string_view() : key_at(line, *indent);
        if (!key.empty()) {
            const auto [first, fresh] = keys.emplace(key, pos);
            if (!fresh) {
                // The next document starts here, and its lines are read
                // again from its start: the keys among them came once in
                // this one, so it is not cut again before this line.
                Start from{pos, held};
                if (after_blank.at != kNone && after_blank.at > first->second) {
                    from = after_blank;
                } else if (comments.at != kNone) {
                    from = comments;
                }
                cut(from.before);
                restart();
                pos = from.at;
                continue;
            }
        }
        if (!comment || !top) {
            comments = {};
        } else if (comments.at == kNone) {
            comments = {pos, held};
        }
        if (held.first == kNone) held.first = pos;
        held.end = eol;
        held.more_than_comments = held.more_than_comments || !comment;
        pos = next;
    }
    cut(held);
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

std::string without_nbsp(std::string_view t) {
    if (t.find(kNbsp) == std::string_view::npos) return std::string(t);
    return text::replace_all(t, kNbsp, " ");
}

class RuleText : public TreeVisitor {
public:
    std::string out;

    bool enter(const Element& e) override {
        if (e.is_tag("head") || e.is_tag("script") || e.is_tag("style") || e.is_tag("noscript")) return false;
        // A table (a highlighter's block, line numbers beside code) holds
        // its own lines, and cells of one row stand side by side: the
        // lines of one are no lines of the other.
        if (e.is_tag("table")) close_run();
        if (e.is_tag("tr")) {
            cells_.push_back(0);
            rows_.push_back(out.size());
        }
        if ((e.is_tag("td") || e.is_tag("th")) && !cells_.empty() && cells_.back()++ > 0) close_run();
        if (e.is_tag("td") || e.is_tag("th")) cell_edge();
        if (e.is_tag("br")) {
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
                gap_ += without_nbsp(t);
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
        if (!e.ends_line()) return;
        if (open_) {
            soft_break();
            if (!gap_.empty() && gap_.back() != '\n') gap_.push_back('\n');
        } else {
            if (empty_row || (!out.empty() && out.back() != '\n')) out.push_back('\n');
            at_break();
        }
    }

    void finish() { close_run(); }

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
        out += without_nbsp(t);
        pending_.clear();
        break_at_ = std::string::npos;
    }

    // A code element: a block of its own when it holds several lines, else
    // a line of the run of one-line code elements it stands in (one <code>
    // per line, joined by <br> or each in a block of its own, as editors
    // write code), which is one block. A blank element outside a run is
    // passed over.
    void code_element(const Element& e) {
        const std::string block = without_nbsp(e.preformatted_text());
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

    // A block marked as YAML, or reading as Sigma, is fenced as such, unless
    // it holds such fences of its own.
    static bool fenced(bool marked, std::string_view block) {
        return (marked || reads_as_sigma(block)) && !holds_yaml_fence(block);
    }

    // A code block between blank lines; when fenced, each YAML document in
    // a fence of its own, the fences set off from each other likewise, so
    // that each is one rule for the finder.
    // A block of fewer than two documents that hold more than comments is
    // fenced whole, as it is written.
    void put_block(bool marked, std::string_view block) {
        set_off();
        if (!fenced(marked, block)) {
            out += block;
            set_off();
            return;
        }
        const std::size_t before = out.size();
        std::size_t parts = 0, documents = 0;
        for_each_document(block, [&](std::string_view part, bool more_than_comments) {
            if (parts++ > 0) set_off();
            fence(part);
            documents += more_than_comments ? 1 : 0;
        });
        if (documents < 2) {
            out.resize(before);
            fence(block);
        }
        set_off();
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
