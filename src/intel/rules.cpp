#include "intel/rules.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "base/regex.h"
#include "base/text.h"
#include "config/yaml_documents.h"
#include "store/artifacts.h"

namespace orvik::intel {
namespace {

// A rule's first line: modifiers, the keyword and the name, then nothing,
// a ":" tag list, or the opening brace with anything after it.
const Regex& yara_header() {
    static const Regex r(
        R"((?mi)^\s*(?:(?:private|global)\s+)*rule\s+[A-Za-z_]\w*(?:\s*:\s*.*|\s*\{.*)?\s*$)");
    return r;
}
const Regex& yara_end() {
    static const Regex r(R"((?m)^\s*}\s*$)");
    return r;
}
// The identifier after the keyword, whatever follows it.
const Regex& yara_name() {
    static const Regex r(R"((?m)^\s*(?:(?:private|global)\s+)*rule\s+([A-Za-z_]\w*))");
    return r;
}
// The modifiers, keyword and name at the very start of a text.
const Regex& yara_head() {
    static const Regex r(R"((?i)^\s*(?:(?:private|global)\s+)*rule\s+[A-Za-z_]\w*)");
    return r;
}
constexpr std::string_view kSigmaMarker = "detection:";
constexpr std::size_t kLinesBefore = 40;
constexpr std::size_t kLinesFrom = 200;
constexpr std::size_t kMinColons = 6;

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

bool has_key(const YAML::Node& node, const char* key) {
    if (!node.IsMap()) return false;
    for (const auto& kv : node) {
        if (kv.first.IsScalar() && kv.first.Scalar() == key) return true;
    }
    return false;
}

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

// Lines split at LF with a CR before it dropped; a final LF starts no line.
std::vector<std::string_view> text_lines(std::string_view s) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < s.size()) {
        std::size_t nl = s.find('\n', start);
        std::size_t end = nl == std::string_view::npos ? s.size() : nl;
        std::string_view line = s.substr(start, end - start);
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

void sort_unique(std::vector<std::string>& v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// Rule text is read the way YARA reads it, as far as finding the brace that
// closes a rule's body needs: double-quoted strings (an unclosed one ends at
// its line's end), regular expressions "/.../" after "=" or "matches", hex
// strings "{...}" after "=" (jumps, alternatives and comments inside them),
// and "//" and "/* */" comments.
constexpr std::size_t kNoEnd = std::string_view::npos;

bool ident_start(char c) { return text::is_ascii_alpha(c) || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

// The white space character at i (Unicode White_Space), its end; else i.
std::size_t after_space(std::string_view s, std::size_t i) {
    std::size_t next = i;
    if (i < s.size() && text::is_white_space(text::next_char(s, next))) return next;
    return i;
}

// From the opening quote of a string, or the opening slash of a regular
// expression, to the end of the closing `delimiter`, or to the line feed
// that cuts an unclosed one short; a backslash escapes the next character.
std::size_t delimited_end(std::string_view s, std::size_t i, char delimiter) {
    for (++i; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] != '\n')
            ++i;  // an escaped character, but never the line's end
        else if (s[i] == delimiter)
            return i + 1;
        else if (s[i] == '\n')
            return i;
    }
    return i;
}

// A comment starting at i: its end (a line comment stops before its line
// feed); i when none starts there; kNoEnd for a block comment never closed.
std::size_t comment_end(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size() || s[i] != '/') return i;
    if (s[i + 1] == '/') {
        const std::size_t nl = s.find('\n', i);
        return nl == std::string_view::npos ? s.size() : nl;
    }
    if (s[i + 1] == '*') {
        const std::size_t close = s.find("*/", i + 2);
        return close == std::string_view::npos ? kNoEnd : close + 2;
    }
    return i;
}

// From the opening brace of a hex string: the end of its closing brace;
// kNoEnd when it is never closed.
std::size_t hex_string_end(std::string_view s, std::size_t i) {
    for (++i; i < s.size();) {
        if (s[i] == '}') return i + 1;
        const std::size_t c = comment_end(s, i);
        if (c == kNoEnd) return kNoEnd;
        i = c > i ? c : i + 1;
    }
    return kNoEnd;
}

// The brace that opens the body of the rule whose header starts `text`: the
// first thing after the name and its ":" tag list but white space and
// comments. `on_header_line` when no line break comes before it.
struct RuleBrace {
    std::size_t pos = 0;
    bool on_header_line = false;
};
std::optional<RuleBrace> opening_brace(std::string_view s) {
    const std::optional<Match> head = yara_head().find(s);
    if (!head) return std::nullopt;
    std::size_t i = head->end();
    const auto skip_blanks = [&] {
        for (std::size_t next; i < s.size() && s[i] != '\n' && (next = after_space(s, i)) != i;) i = next;
    };
    skip_blanks();
    if (i < s.size() && s[i] == ':') {  // the tags: identifiers on the header line
        ++i;
        for (skip_blanks(); i < s.size() && ident_start(s[i]); skip_blanks()) {
            while (i < s.size() && ident_char(s[i])) ++i;
        }
    }
    bool same_line = true;
    while (i < s.size()) {
        if (s[i] == '\n') same_line = false;
        if (const std::size_t next = after_space(s, i); next != i) {
            i = next;
            continue;
        }
        const std::size_t c = comment_end(s, i);
        if (c == kNoEnd) return std::nullopt;
        if (c == i) break;
        if (s.substr(i, c - i).find('\n') != std::string_view::npos) same_line = false;
        i = c;
    }
    if (i < s.size() && s[i] == '{') return RuleBrace{i, same_line};
    return std::nullopt;
}

// A rule body read from its opening brace: the end of the brace that closes
// it (kNoEnd when none does), and whether a "condition:" section keyword
// stands in it outside any nested braces.
struct RuleBody {
    std::size_t end = kNoEnd;
    bool has_condition = false;
};
RuleBody scan_rule_body(std::string_view s, std::size_t open) {
    RuleBody body;
    int depth = 0;
    char prev = 0;               // the last character of the last token
    std::string_view prev_word;  // that token, when it was a word
    for (std::size_t i = open; i < s.size();) {
        const char c = s[i];
        if (const std::size_t next = after_space(s, i); next != i) {
            i = next;
            continue;
        }
        if (const std::size_t comment = comment_end(s, i); comment != i) {
            if (comment == kNoEnd) return body;
            i = comment;
            continue;
        }
        std::string_view word;
        if (c == '"') {
            i = delimited_end(s, i, '"');
        } else if (c == '/' && (prev == '=' || text::iequals_ascii(prev_word, "matches"))) {
            i = delimited_end(s, i, '/');
        } else if (c == '{' && prev == '=') {
            i = hex_string_end(s, i);
            if (i == kNoEnd) return body;
        } else if (c == '{') {
            ++depth;
            ++i;
        } else if (c == '}') {
            ++i;
            if (--depth == 0) {
                body.end = i;
                return body;
            }
        } else if (ident_char(c) || c == '$' || c == '#' || c == '@' || c == '!') {
            // A word, or a string's identifier, count, offset or length.
            const std::size_t start = i++;
            while (i < s.size() && ident_char(s[i])) ++i;
            word = s.substr(start, i - start);
            if (depth == 1 && text::iequals_ascii(word, "condition")) {
                std::size_t j = i;
                for (std::size_t next; (next = after_space(s, j)) != j;) j = next;
                if (j < s.size() && s[j] == ':') body.has_condition = true;
            }
        } else {
            ++i;
        }
        prev = s[i - 1];
        prev_word = word;
    }
    return body;
}

// looks_like_yara(text), told the opening brace of `text` (nothing when it
// has none) and, when it has one, whether the body read from it holds a
// "condition:" section; that is asked only when it decides.
bool yara_shaped(std::string_view text, const std::optional<RuleBrace>& brace,
                 const std::function<bool()>& body_has_condition) {
    const std::string lower = text::to_lower(text);
    const std::string_view l = lower;
    // The keyword after the modifiers a rule may carry.
    std::string_view head = text::trim_start(l);
    for (bool more = true; more;) {
        more = false;
        for (std::string_view modifier : {"private", "global"}) {
            if (head.starts_with(modifier) && head.size() > modifier.size() &&
                text::is_blank(head.substr(modifier.size(), 1))) {
                head = text::trim_start(head.substr(modifier.size()));
                more = true;
            }
        }
    }
    if (!head.starts_with("rule") && l.find("\nrule ") == std::string_view::npos) return false;
    // A header that carries its brace is the layout of the rule sets: there
    // only a "condition:" in the body counts. Otherwise the section words at
    // a line start or after a tab, or "$s" or "sha256" anywhere, do too.
    if (!brace || !brace->on_header_line) {
        for (std::string_view marker : {"\nmeta", "\nstrings", "\ncondition", "\n\tmeta", "\n\tstrings",
                                        "\n\tcondition", "$s", "sha256"}) {
            if (l.find(marker) != std::string_view::npos) return true;
        }
    }
    return brace && body_has_condition();
}

std::vector<std::string> find_yara(std::string_view text) {
    std::vector<std::size_t> starts;
    yara_header().for_each(text, [&](const Match& m) {
        if (starts.empty() || starts.back() != m.start()) starts.push_back(m.start());
    });
    std::vector<std::string> out;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        const std::string_view chunk = text.substr(starts[k], end - starts[k]);
        // The rule ends at the brace that closes its body; only without one
        // does the first line holding just "}", else the chunk, end it.
        // Cut there, the block has the opening brace and body of the chunk.
        const std::optional<RuleBrace> brace = opening_brace(chunk);
        const RuleBody body = brace ? scan_rule_body(chunk, brace->pos) : RuleBody{};
        const auto body_has_condition = [&] { return body.has_condition; };
        if (body.end != kNoEnd) {
            const std::string_view block = chunk.substr(0, body.end);
            if (yara_shaped(block, brace, body_has_condition)) out.push_back(normalize_newlines(block));
            continue;
        }
        if (auto close = yara_end().find(chunk)) {
            const std::string_view block = chunk.substr(0, close->end());
            if (looks_like_yara(block)) {
                out.push_back(normalize_newlines(block));
                continue;
            }
        }
        if (yara_shaped(chunk, brace, body_has_condition)) out.push_back(normalize_newlines(chunk));
    }
    sort_unique(out);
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

std::vector<std::string> find_sigma(std::string_view text) {
    std::vector<std::string> out;
    for_each_fence_body(text, [&](std::string_view body) {
        body = text::trim(body);
        if (looks_like_sigma(body)) out.push_back(normalize_newlines(body));
    });

    const std::vector<std::string_view> lines = text_lines(text);
    auto blank = [&](std::size_t j) { return text::is_blank(lines[j]); };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!text::trim_start(lines[i]).starts_with(kSigmaMarker)) continue;
        const std::size_t start = i < kLinesBefore ? 0 : i - kLinesBefore;
        const std::size_t limit = std::min(i + kLinesFrom, lines.size());
        std::size_t stop = limit;
        for (std::size_t j = i + 1; j < limit; ++j) {
            if (blank(j) && blank(j - 1)) {
                stop = j;
                break;
            }
        }
        std::string candidate;
        for (std::size_t j = start; j < stop; ++j) {
            if (j > start) candidate += '\n';
            candidate += lines[j];
        }
        if (static_cast<std::size_t>(std::count(candidate.begin(), candidate.end(), ':')) < kMinColons) {
            continue;
        }
        if (looks_like_sigma(candidate)) out.push_back(normalize_newlines(candidate));
    }
    sort_unique(out);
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

bool looks_like_yara(std::string_view text) {
    const std::optional<RuleBrace> brace = opening_brace(text);
    return yara_shaped(text, brace, [&] { return scan_rule_body(text, brace->pos).has_condition; });
}

bool looks_like_sigma(std::string_view text) {
    if (text.find("\ndetection:") == std::string_view::npos &&
        !text::trim_start(text).starts_with(kSigmaMarker)) {
        return false;
    }
    const std::optional<YAML::Node> doc = parse_yaml(text);
    if (!doc || !has_key(*doc, "detection")) return false;
    return has_key(*doc, "title") || has_key(*doc, "logsource");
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
    const FoundRules rules = find_rules(text);
    std::vector<ItemRule> rows;
    rows.reserve(rules.yara.size() + rules.sigma.size());
    for (const std::string& rule : rules.yara) {
        std::string name = "yara_rule";
        if (auto m = yara_name().find(rule)) name = std::string(m->group(rule, 1));
        rows.push_back({"yara", std::move(name), normalize_newlines(rule)});
    }
    for (const std::string& rule : rules.sigma) {
        std::string name = "sigma_rule";
        if (auto doc = parse_yaml(rule)) {
            if (auto title = text_title(*doc)) name = *title;
        }
        rows.push_back({"sigma", std::move(name), normalize_newlines(rule)});
    }
    return rows;
}

std::uint64_t store_item_rules(store::Connection& conn, std::int64_t item_id,
                               const std::vector<ItemRule>& rules) {
    std::uint64_t inserted = 0;
    for (const ItemRule& rule : rules) {
        inserted += static_cast<std::uint64_t>(
            store::insert_artifact(conn, item_id, std::string(rule.kind), rule.name, rule.content));
    }
    return inserted;
}

std::uint64_t extract_rules_from_item(store::Connection& conn, std::int64_t item_id, std::string_view text) {
    return store_item_rules(conn, item_id, item_rules(text));
}

}  // namespace orvik::intel
