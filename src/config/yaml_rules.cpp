#include "config/yaml_rules.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"

namespace orvik {

namespace {

// How many times the cuts of a document are made again, at most, for the
// lines above each title to settle.
constexpr int kCutPasses = 4;

struct Line {
    std::size_t begin, end;  // in the text, the line feed left out
    bool blank;
    bool comment;
    std::size_t indent;  // blanks before the first character
};

// "---" or "..." at the start of a line, alone or before white space or a
// comment: the line between two YAML documents.
bool document_marker(std::string_view line) {
    if (!line.starts_with("---") && !line.starts_with("...")) return false;
    const std::string_view rest = line.substr(3);
    if (text::is_blank(rest)) return true;
    return (rest.front() == ' ' || rest.front() == '\t') && text::trim_start(rest).starts_with('#');
}

// The key that a line indented by `indent` writes at that level of a block
// mapping: what stands before the first ':' that ends the line or has white
// space after it. Empty for a line indented otherwise, a sequence entry, or
// a line without such a ':'.
std::string_view key_at(std::string_view line, std::size_t indent) {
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

// The value written after `key:` on its line, less a trailing comment and
// the quotes around it.
std::string_view inline_value(std::string_view line, std::size_t indent, std::string_view key) {
    std::string_view v = line.substr(indent + key.size());
    v = text::trim(v.substr(v.find(':') + 1));
    if (const std::size_t hash = v.find(" #"); hash != std::string_view::npos) v = text::trim_end(v.substr(0, hash));
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    return v;
}

class Splitter {
public:
    explicit Splitter(std::string_view text) : text_(text) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t eol = text.find('\n', pos);
            if (eol == std::string_view::npos) eol = text.size();
            const std::string_view line = text.substr(pos, eol - pos);
            const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
            lines_.push_back({pos, eol, text::is_blank(line), text::trim_start(line).starts_with('#'), indent});
            pos = eol + 1;
        }
    }

    std::vector<YamlRuleText> rules() {
        std::vector<Part> parts;
        std::size_t doc = 0;
        for (std::size_t i = 0; i <= lines_.size(); ++i) {
            if (i < lines_.size() && !document_marker(line(i))) continue;
            split_document(doc, i, parts);
            doc = i + 1;
        }
        // A global document takes the title-less documents after it.
        std::vector<Part> grouped;
        for (const Part& p : parts) {
            if (!grouped.empty() && grouped.back().global && p.opens_document && !p.titled) {
                grouped.back().end = p.end;
                grouped.back().more_than_comments = grouped.back().more_than_comments || p.more_than_comments;
                continue;
            }
            grouped.push_back(p);
        }
        std::size_t real = 0;
        for (const Part& p : grouped) real += p.more_than_comments ? 1 : 0;
        std::vector<YamlRuleText> out;
        if (real < 2) {
            if (grouped.empty()) return out;
            bool global = false;
            for (const Part& p : grouped) global = global || (p.more_than_comments && p.global);
            out.push_back({text_, real > 0, global});
            return out;
        }
        for (const Part& p : grouped)
            out.push_back({text_.substr(p.begin, p.end - p.begin), p.more_than_comments, p.global});
        return out;
    }

private:
    struct Part {
        std::size_t begin, end;  // bytes, blank lines at both ends left out
        bool more_than_comments = false;
        bool titled = false;
        bool global = false;
        bool opens_document = false;  // the first rule of its document
    };

    std::string_view line(std::size_t i) const {
        return text_.substr(lines_[i].begin, lines_[i].end - lines_[i].begin);
    }
    // The key a line writes at the top level, or nothing.
    std::string_view top_key(std::size_t i, std::size_t indent) const {
        const Line& l = lines_[i];
        if (l.blank || l.comment || l.indent != indent) return {};
        return key_at(line(i), indent);
    }

    // The rules of the document of lines [first, last).
    void split_document(std::size_t first, std::size_t last, std::vector<Part>& parts) const {
        std::optional<std::size_t> indent;
        for (std::size_t i = first; i < last && !indent; ++i)
            if (!lines_[i].blank && !lines_[i].comment) indent = lines_[i].indent;
        if (!indent) {
            add_part(first, last, 0, true, parts);
            return;
        }
        // The title lines that open a rule of their own.
        std::vector<std::size_t> titles;
        bool titled = false;
        for (std::size_t i = first; i < last; ++i) {
            if (top_key(i, *indent) != "title") continue;
            if (titled) titles.push_back(i);
            titled = true;
        }
        // Where each rule after the first starts. What goes above a title
        // depends on the rule before, which starts where its own cut put
        // it, and on what the rule after holds, which ends where the next
        // cut puts it: each cut starts at the farthest it could go (every
        // comment and key line right above its title), and the cuts are
        // made again in order until none moves.
        std::vector<std::size_t> cuts(titles.size());
        for (std::size_t k = 0; k < titles.size(); ++k) {
            const std::size_t floor = k > 0 ? titles[k - 1] + 1 : first;
            std::size_t j = titles[k];
            while (j > floor && movable(j - 1, *indent)) --j;
            cuts[k] = j;
        }
        for (int pass = 0; pass < kCutPasses; ++pass) {
            bool moved = false;
            for (std::size_t k = 0; k < titles.size(); ++k) {
                const std::size_t cut = cut_above(titles[k], k > 0 ? cuts[k - 1] : first,
                                                  k + 1 < cuts.size() ? cuts[k + 1] : last, *indent);
                moved = moved || cut != cuts[k];
                cuts[k] = cut;
            }
            if (!moved) break;
        }
        std::size_t start = first;
        for (const std::size_t cut : cuts) {
            add_part(start, cut, *indent, start == first, parts);
            start = cut;
        }
        add_part(start, last, *indent, start == first, parts);
    }

    // A line that may go with the title below it: a comment or a key line
    // of the top level.
    bool movable(std::size_t i, std::size_t indent) const {
        const Line& l = lines_[i];
        return !l.blank && l.indent == indent && (l.comment || !top_key(i, indent).empty());
    }

    // Where the rule whose title line is `title` starts, the rule before it
    // starting at `start` and the rule itself ending at `end`: above the
    // comment lines right above the title, and the key lines right above
    // those whose key the rule before holds higher up and this rule does
    // not hold below its title.
    std::size_t cut_above(std::size_t title, std::size_t start, std::size_t end, std::size_t indent) const {
        std::unordered_set<std::string_view> below;
        for (std::size_t i = title + 1; i < end; ++i)
            if (const std::string_view key = top_key(i, indent); !key.empty()) below.insert(key);
        std::unordered_map<std::string_view, std::size_t> held;  // each key's first line in the rule before
        for (std::size_t i = start; i < title; ++i)
            if (const std::string_view key = top_key(i, indent); !key.empty()) held.emplace(key, i);
        std::size_t cut = title;
        for (std::size_t j = title; j-- > start && movable(j, indent);) {
            if (!lines_[j].comment) {
                const std::string_view key = top_key(j, indent);
                const auto h = held.find(key);
                if (h == held.end() || h->second >= j || below.contains(key)) break;
            }
            cut = j;
        }
        return cut;
    }

    void add_part(std::size_t first, std::size_t last, std::size_t indent, bool opens_document,
                  std::vector<Part>& parts) const {
        while (first < last && lines_[first].blank) ++first;
        while (last > first && lines_[last - 1].blank) --last;
        if (first == last) return;
        Part p{lines_[first].begin, lines_[last - 1].end};
        p.opens_document = opens_document;
        for (std::size_t i = first; i < last; ++i) {
            p.more_than_comments = p.more_than_comments || (!lines_[i].blank && !lines_[i].comment);
            const std::string_view key = top_key(i, indent);
            if (key == "title") p.titled = true;
            if (key == "action" && inline_value(line(i), indent, key) == "global") p.global = true;
        }
        parts.push_back(p);
    }

    std::string_view text_;
    std::vector<Line> lines_;
};

}  // namespace

std::vector<YamlRuleText> split_yaml_rules(std::string_view text) { return Splitter(text).rules(); }

}  // namespace orvik
