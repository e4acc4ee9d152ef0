#include "intel/rules.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "config/yaml_documents.h"
#include "config/yaml_rules.h"
#include "intel/yara_source.h"
#include "store/artifacts.h"

namespace orvik::intel {
namespace {

constexpr std::string_view kSigmaMarker = "detection:";
constexpr std::size_t kLinesBefore = 40;
constexpr std::size_t kLinesFrom = 200;
constexpr std::size_t kMinColons = 6;
// The bytes the line scan's parses of one text read, in all, per byte of it
// read so far.
constexpr std::size_t kScanBudget = 8;

// The one YAML document of `text`; nothing when it does not parse or holds
// more than one document.
std::optional<YAML::Node> parse_yaml(std::string_view text) {
    try {
        YamlDocuments docs = load_yaml_documents(text);
        if (docs.count > 1) return std::nullopt;
        return docs.first;
    } catch (const YAML::Exception&) {
        return std::nullopt;
    }
}

// The keys of a text's top-level mapping, read from the YAML library's
// events without building a tree: each key that is a scalar, or an alias of
// one, by its text (as the library's tree gives them; it keeps a repeated
// key, where YAML requires each key once).
class TopLevelKeys final : public YAML::EventHandler {
public:
    bool mapping() const { return mapping_; }
    bool has(const std::string& key) const { return keys_.contains(key); }
    bool repeated() const { return repeated_; }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t) override { node(nullptr); }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
        const auto it = scalars_.find(anchor);
        node(it == scalars_.end() ? nullptr : &it->second);
    }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                  const std::string& value) override {
        if (anchor != YAML::NullAnchor) scalars_.emplace(anchor, value);
        node(&value);
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                         YAML::EmitterStyle::value) override {
        open();
    }
    void OnSequenceEnd() override { --depth_; }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                    YAML::EmitterStyle::value) override {
        if (depth_ == 0) mapping_ = true;
        open();
    }
    void OnMapEnd() override { --depth_; }

private:
    // A node that holds no other: at the top level of the mapping, a key
    // or a value in turn.
    void node(const std::string* scalar) {
        if (depth_ != 1) return;
        if (key_next_ && scalar != nullptr && !keys_.insert(*scalar).second) repeated_ = true;
        key_next_ = !key_next_;
    }
    // A sequence or mapping, one node of the level it stands in.
    void open() {
        if (depth_ == 1) key_next_ = !key_next_;
        ++depth_;
    }

    bool mapping_ = false;
    int depth_ = 0;
    bool key_next_ = true;
    bool repeated_ = false;
    std::unordered_set<std::string> keys_;
    std::unordered_map<YAML::anchor_t, std::string> scalars_;  // the anchored scalars, by anchor
};

bool one_of(std::string_view s, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), s) != words.end();
}

// Whether a plain scalar resolves to something other than a string (null,
// boolean, integer or floating-point number).
bool plain_scalar_is_non_string(std::string_view s) {
    if (one_of(s, {"", "~", "null", "Null", "NULL", "true", "True", "TRUE", "false", "False", "FALSE", ".nan",
                   ".NaN", ".NAN"})) {
        return true;
    }
    std::string_view body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (one_of(body, {".inf", ".Inf", ".INF"})) return true;
    auto all_of = [](std::string_view v, auto pred) {
        return !v.empty() && std::all_of(v.begin(), v.end(), pred);
    };
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    if (s.starts_with("0x") && all_of(s.substr(2), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        })) {
        return true;
    }
    if (s.starts_with("0o") && all_of(s.substr(2), [](char c) { return c >= '0' && c <= '7'; })) {
        return true;
    }
    // [digits][.digits][e[+-]digits], at least one digit in the mantissa.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++mantissa_digits;
    }
    if (mantissa_digits == 0) return false;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const std::size_t exp_start = i;
        while (i < body.size() && is_digit(body[i])) ++i;
        if (i == exp_start) return false;
    }
    return i == body.size();
}

// The value of `title` when it is text (a tag on it is looked through).
std::optional<std::string> text_title(const YAML::Node& doc) {
    if (!doc.IsMap()) return std::nullopt;
    for (const auto& kv : doc) {
        if (!kv.first.IsScalar() || kv.first.Scalar() != "title") continue;
        const YAML::Node& value = kv.second;
        if (!value.IsScalar()) return std::nullopt;
        const std::string& tag = value.Tag();
        if (tag == "!" || tag == "tag:yaml.org,2002:str") return value.Scalar();
        if (tag == "tag:yaml.org,2002:int" || tag == "tag:yaml.org,2002:float" ||
            tag == "tag:yaml.org,2002:bool" || tag == "tag:yaml.org,2002:null") {
            return std::nullopt;
        }
        if (plain_scalar_is_non_string(value.Scalar())) return std::nullopt;
        return value.Scalar();
    }
    return std::nullopt;
}

void sort_unique(std::vector<std::string>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The rules YARA's grammar finds, each with the import lines of its block
// above it, sorted by their stored text without duplicates.
//
// A rule repeated under the same imports is written once. The import lines
// written into the rules' texts take at most as many bytes as the text
// itself: past that, a rule is stored without them, so that one block's
// imports above a great many rules cannot make the texts many times
// larger than the page (a real page's imports are a few short lines).
std::vector<YaraRule> find_yara(std::string_view text) {
    const YaraSource source = yara_declarations(text);
    std::vector<const YaraDeclaration*> declarations;
    declarations.reserve(source.declarations.size());
    for (const YaraDeclaration& d : source.declarations) declarations.push_back(&d);
    const auto key = [](const YaraDeclaration* d) {
        return std::tuple(d->rule, d->imports_begin, d->imports_end);
    };
    std::sort(declarations.begin(), declarations.end(),
              [&](const auto* a, const auto* b) { return key(a) < key(b); });
    declarations.erase(std::unique(declarations.begin(), declarations.end(),
                                   [&](const auto* a, const auto* b) { return key(a) == key(b); }),
                       declarations.end());
    std::size_t import_budget = text.size();
    std::vector<YaraRule> out;
    for (const YaraDeclaration* d : declarations) {
        const auto first = source.imports.begin() + static_cast<std::ptrdiff_t>(d->imports_begin);
        const auto last = source.imports.begin() + static_cast<std::ptrdiff_t>(d->imports_end);
        std::size_t import_bytes = first == last ? 0 : 1;  // the blank line after them
        for (auto it = first; it != last; ++it) import_bytes += it->size() + 1;
        std::string content;
        if (import_bytes <= import_budget) {
            import_budget -= import_bytes;
            for (auto it = first; it != last; ++it) {
                content.append(*it);
                content += '\n';
            }
            if (!content.empty()) content += '\n';
        }
        content.append(d->rule);
        out.push_back({std::string(d->name), normalize_newlines(content), normalize_newlines(d->rule)});
    }
    std::sort(out.begin(), out.end(),
              [](const YaraRule& a, const YaraRule& b) { return a.content < b.content; });
    out.erase(std::unique(out.begin(), out.end(),
                          [](const YaraRule& a, const YaraRule& b) { return a.content == b.content; }),
              out.end());
    return out;
}

// The bodies of the fenced blocks, exactly as the fence pattern
// "(?s)```(?:yaml|yml)\s*(.*?)\s*```" finds them, up to white space at
// either end: a block opens at the first "```yaml" or "```yml" and closes at
// the first "```" after the label; the next search starts after the close.
// Scanning for the markers directly keeps an unclosed fence, or one around a
// huge run of white space, from costing a search from every position.
void for_each_fence_body(std::string_view text, const std::function<void(std::string_view)>& fn) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find("```y", pos);
        if (open == std::string_view::npos) return;
        const std::string_view rest = text.substr(open + 3);
        std::size_t label = 0;
        if (rest.starts_with("yaml")) {
            label = 4;
        } else if (rest.starts_with("yml")) {
            label = 3;
        } else {
            pos = open + 1;
            continue;
        }
        const std::size_t body = open + 3 + label;
        const std::size_t close = text.find("```", body);
        if (close == std::string_view::npos) return;  // no later fence can close either
        fn(text.substr(body, close - body));
        pos = close + 3;
    }
}

// Whether a line can make "title" or "logsource" a key: only a line that
// holds the word can, or one with a backslash, as a quoted key may write
// its letters as escapes.
bool may_write_key(std::string_view line) {
    return line.find('\\') != std::string_view::npos || line.find("title") != std::string_view::npos ||
           line.find("logsource") != std::string_view::npos;
}

// What the tests before the YAML parse count in lines.
struct LineCounts {
    std::size_t colons = 0;
    std::size_t key_lines = 0;     // lines that may write a "title" or "logsource" key
    std::size_t marker_lines = 0;  // lines that begin with the marker, not indented
    LineCounts operator-(const LineCounts& o) const {
        return {colons - o.colons, key_lines - o.key_lines, marker_lines - o.marker_lines};
    }
};

// The lines of a text (split at LF, a CR before it dropped; a final LF
// starts no line), each with whether it is blank and the counts of the
// lines before it. Lines are read as far as asked for and kept from the one
// named in keep_from() on, so memory stays that of the lines kept.
class LineReader {
public:
    explicit LineReader(std::string_view text) : rest_(text), done_(text.empty()) {}

    // Whether there is a line j; reads up to it.
    bool has(std::size_t j) {
        while (first_ + kept_.size() <= j && !done_) read();
        return j < first_ + kept_.size();
    }
    // Line j, kept and read.
    std::string_view text(std::size_t j) const { return kept_[j - first_].text; }
    bool blank(std::size_t j) const { return kept_[j - first_].blank; }
    // The counts of the lines before line j, kept; j may be the number of lines.
    LineCounts before(std::size_t j) { return has(j) ? kept_[j - first_].before : total_; }
    void keep_from(std::size_t j) {
        for (; first_ < j && !kept_.empty(); ++first_) kept_.pop_front();
    }

private:
    struct Line {
        std::string_view text;
        bool blank;
        LineCounts before;
    };
    void read() {
        const std::size_t nl = rest_.find('\n');
        std::string_view line = rest_.substr(0, nl);
        if (nl == std::string_view::npos) {
            done_ = true;
        } else {
            rest_.remove_prefix(nl + 1);
            done_ = rest_.empty();
            if (line.ends_with('\r')) line.remove_suffix(1);
        }
        kept_.push_back({line, text::is_blank(line), total_});
        total_.colons += static_cast<std::size_t>(std::count(line.begin(), line.end(), ':'));
        total_.key_lines += may_write_key(line) ? 1 : 0;
        total_.marker_lines += line.starts_with(kSigmaMarker) ? 1 : 0;
    }

    std::string_view rest_;
    bool done_;
    std::deque<Line> kept_;
    std::size_t first_ = 0;  // the number of the first line kept
    LineCounts total_;       // of the lines read
};

// Byte ranges of a text, in increasing order and apart from each other.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

bool inside_one(const Ranges& ranges, std::size_t begin, std::size_t end) {
    const auto after = std::upper_bound(ranges.begin(), ranges.end(), std::pair(begin, SIZE_MAX));
    return after != ranges.begin() && std::prev(after)->second >= end;
}

// The Sigma rules of the line scan: from each line that begins with the
// marker once indented, a window of the lines before and after it, which
// the YAML test reads unless it cannot pass (too few ':', no line that can
// write a "title" or "logsource" key, no marker where the test looks for
// one), or unless it lies inside one of the rules of a fence (`fenced`): a
// part of a rule written whole is no rule of its own. Nor is a window that
// lies inside another window found as a rule.
//
// The windows of one text overlap (a text of marker lines puts each line in
// some 240 of them), so the parses read at most kScanBudget times the bytes
// of the text up to the end of the window being read, less what the earlier
// parses read; a window past that is skipped. So the lines before a window
// cannot spend what its own lines bring, and a rule after a stretch of
// hostile lines is read all the same. Both ends of the window only move
// forward, so the search for its end goes over each line once, and what is
// not parsed costs a few steps per line.
void scan_lines(std::string_view text, const Ranges& fenced, std::vector<std::string>& out) {
    LineReader lines(text);
    std::size_t pair = 0;    // searched up to here for the window's end: the end, or no end before it
    std::size_t filled = 0;  // searched up to here for the first non-blank line of the window
    std::size_t spent = 0;
    struct Found {
        std::size_t begin, end;
        std::string rule;
    };
    std::vector<Found> found;
    for (std::size_t i = 0; lines.has(i); ++i) {
        const std::size_t start = i < kLinesBefore ? 0 : i - kLinesBefore;
        lines.keep_from(start);
        if (!text::trim_start(lines.text(i)).starts_with(kSigmaMarker)) continue;
        // The walk from the marker line: up to a line that is blank after a
        // blank one, or to the limit or the last line.
        const std::size_t limit = i + kLinesFrom;
        pair = std::max(pair, i + 1);
        while (pair < limit && lines.has(pair) && !(lines.blank(pair) && lines.blank(pair - 1))) ++pair;
        const std::size_t stop = pair;
        const LineCounts in = lines.before(stop) - lines.before(start);
        if (in.colons < kMinColons || in.key_lines == 0) continue;
        // What looks_like_sigma looks for first: a line after the first that
        // begins with the marker, or the marker opening the first non-blank line.
        filled = std::max(filled, start);
        while (filled < stop && lines.blank(filled)) ++filled;
        const bool marked = in.marker_lines > (lines.text(start).starts_with(kSigmaMarker) ? 1u : 0u) ||
                            (filled < stop && text::trim_start(lines.text(filled)).starts_with(kSigmaMarker));
        if (!marked) continue;
        const std::string_view last = lines.text(stop - 1);
        const auto begin = static_cast<std::size_t>(lines.text(start).data() - text.data());
        const auto end = static_cast<std::size_t>(last.data() + last.size() - text.data());
        if (inside_one(fenced, begin, end)) continue;
        const std::size_t bytes = end - begin;
        if (spent + bytes > kScanBudget * end) continue;
        spent += bytes;
        std::string candidate;
        candidate.reserve(bytes);
        for (std::size_t j = start; j < stop; ++j) {
            if (j > start) candidate += '\n';
            candidate += lines.text(j);
        }
        if (looks_like_sigma(candidate)) found.push_back({begin, end, normalize_newlines(candidate)});
    }
    // Windows start and end in text order, so one inside another shares its
    // start or its end.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
    });
    std::size_t reach = 0;
    for (std::size_t k = 0; k < found.size(); ++k) {
        if (k > 0 && found[k].end <= reach) continue;
        reach = found[k].end;
        out.push_back(std::move(found[k].rule));
    }
}

std::vector<std::string> find_sigma(std::string_view text) {
    // The fenced blocks do not overlap, so their parses read the text once
    // at most. Each is read as the rules it holds, one after another; a rule
    // of several documents opened by "action: global" is no rule, nor is
    // any part of it.
    std::vector<std::string> out;
    Ranges fenced;
    for_each_fence_body(text, [&](std::string_view body) {
        body = text::trim(body);
        for (const YamlRuleText& rule : split_yaml_rules(body)) {
            const auto begin = static_cast<std::size_t>(rule.text.data() - text.data());
            fenced.emplace_back(begin, begin + rule.text.size());
            if (!rule.global && looks_like_sigma(rule.text)) out.push_back(normalize_newlines(rule.text));
        }
    });
    scan_lines(text, fenced, out);
    sort_unique(out);
    return out;
}

// The names that rule headers at the start of a line of `text` give, in
// text order: "rule NAME" after any "private" and "global".
std::vector<std::string_view> header_names(std::string_view text) {
    std::vector<std::string_view> names;
    for (std::string_view line : text::split_lines(text)) {
        line = text::trim_start(line);
        for (;;) {
            const std::string_view word = line.substr(0, std::min(line.find_first_of(" \t"), line.size()));
            if (word != "private" && word != "global") break;
            line = text::trim_start(line.substr(word.size()));
        }
        if (!line.starts_with("rule ") && !line.starts_with("rule\t")) continue;
        line = text::trim_start(line.substr(4));
        std::size_t n = 0;
        while (n < line.size() && (text::is_ascii_alpha(line[n]) || line[n] == '_' ||
                                   (n > 0 && line[n] >= '0' && line[n] <= '9')))
            ++n;
        if (n > 0) names.push_back(line.substr(0, n));
    }
    return names;
}

// For each rule to store, the rows of the item that rule extraction stored
// (`extracted`) and that it supersedes: rows whose text holds the rule (a
// rule stored before inside a stretch of prose, or without the import lines
// of its block), and a row "yara_rule" holding just what the rule now stores
// under its own name. A row whose text is stored again otherwise stays. A
// row is looked in only for the rules its headers name.
std::vector<std::vector<std::int64_t>> superseded_rows(const std::vector<store::ItemYaraArtifact>& extracted,
                                                       const std::vector<ItemRule>& rules) {
    std::vector<std::vector<std::int64_t>> out(rules.size());
    if (extracted.empty()) return out;
    std::unordered_map<std::string_view, std::size_t> by_content;
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_name;
    for (std::size_t k = 0; k < rules.size(); ++k) {
        if (std::string_view(rules[k].kind) != "yara") continue;
        by_content.emplace(rules[k].content, k);
        by_name[rules[k].name].push_back(k);
    }
    for (const store::ItemYaraArtifact& row : extracted) {
        if (const auto same = by_content.find(row.content); same != by_content.end()) {
            if (row.name == "yara_rule" && rules[same->second].name != "yara_rule")
                out[same->second].push_back(row.id);
            continue;
        }
        const auto holds = [&](std::size_t k) {
            return row.content.find(rules[k].rule) != std::string::npos;
        };
        for (std::string_view name : header_names(row.content)) {
            const auto found = by_name.find(name);
            if (found == by_name.end()) continue;
            const auto k = std::find_if(found->second.begin(), found->second.end(), holds);
            if (k != found->second.end()) {
                out[*k].push_back(row.id);
                break;
            }
        }
    }
    return out;
}

}  // namespace

std::string normalize_newlines(std::string_view input) {
    std::string s = text::replace_all(input, "\r\n", "\n");
    std::replace(s.begin(), s.end(), '\r', '\n');
    std::string out;
    out.reserve(s.size());
    std::string_view rest = s;
    while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view line = rest.substr(0, nl);
        out += text::trim_end(line);
        out += '\n';
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
    }
    return std::string(text::trim(out));
}

bool looks_like_yara(std::string_view text) { return !yara_declarations(text).declarations.empty(); }

bool looks_like_sigma(std::string_view text) {
    if (text.find("\ndetection:") == std::string_view::npos &&
        !text::trim_start(text).starts_with(kSigmaMarker)) {
        return false;
    }
    // One document, read once: a mapping with the key "detection", and
    // "title" or "logsource", each key once.
    TopLevelKeys keys;
    try {
        if (read_yaml_events(text, keys) > 1) return false;
    } catch (const YAML::Exception&) {
        return false;
    }
    if (!keys.mapping() || !keys.has("detection") || keys.repeated()) return false;
    return keys.has("title") || keys.has("logsource");
}

std::vector<std::string_view> sigma_fence_bodies(std::string_view text) {
    std::vector<std::string_view> out;
    for_each_fence_body(text, [&](std::string_view body) { out.push_back(text::trim(body)); });
    return out;
}

FoundRules find_rules(std::string_view input) {
    std::string repaired;
    if (!text::is_valid_utf8(input)) {
        repaired = text::repair_utf8(input);
        input = repaired;
    }
    return FoundRules{find_yara(input), find_sigma(input)};
}

std::vector<ItemRule> item_rules(std::string_view text) {
    FoundRules rules = find_rules(text);
    std::vector<ItemRule> rows;
    rows.reserve(rules.yara.size() + rules.sigma.size());
    for (YaraRule& rule : rules.yara)
        rows.push_back({"yara", std::move(rule.name), std::move(rule.content), std::move(rule.rule)});
    for (std::string& rule : rules.sigma) {
        std::string name = "sigma_rule";
        if (auto doc = parse_yaml(rule)) {
            if (auto title = text_title(*doc)) name = *title;
        }
        rows.push_back({"sigma", std::move(name), std::move(rule), {}});
    }
    return rows;
}

std::uint64_t store_item_rules(store::Connection& conn, std::int64_t item_id,
                               const std::vector<ItemRule>& rules) {
    const bool any_yara = std::any_of(rules.begin(), rules.end(),
                                      [](const ItemRule& r) { return std::string_view(r.kind) == "yara"; });
    std::vector<store::ItemYaraArtifact> extracted;
    if (any_yara) extracted = store::extracted_yara_artifacts_of_item(conn, item_id);
    const std::vector<std::vector<std::int64_t>> superseded = superseded_rows(extracted, rules);
    std::uint64_t inserted = 0;
    for (std::size_t k = 0; k < rules.size(); ++k) {
        const ItemRule& rule = rules[k];
        // A row and its record commit together, and the rows it replaces go
        // only with it stored: in its own row, or in a row of the same text
        // stored before, which INSERT OR IGNORE keeps.
        store::Transaction tx(conn);
        for (std::int64_t id : superseded[k]) store::delete_artifact(conn, id);
        inserted += static_cast<std::uint64_t>(
            store::insert_extracted_artifact(conn, item_id, std::string(rule.kind), rule.name, rule.content));
        tx.commit();
    }
    return inserted;
}

std::uint64_t extract_rules_from_item(store::Connection& conn, std::int64_t item_id, std::string_view text) {
    return store_item_rules(conn, item_id, item_rules(text));
}

}  // namespace orvik::intel
