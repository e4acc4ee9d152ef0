#include "intel/yara_source.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <span>
#include <string_view>

#include "base/text.h"

namespace orvik::intel {
namespace {

constexpr std::size_t kNone = std::string_view::npos;
// Nesting of parentheses, brackets, calls and loops in a condition, and of
// alternatives in a hex string.
constexpr int kMaxDepth = 64;

constexpr std::string_view kLeftQuote = "\u201C";
constexpr std::string_view kRightQuote = "\u201D";

bool ident_start(char c) { return text::is_ascii_alpha(c) || c == '_'; }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// YARA's reserved words: none of them names a rule, a tag, a meta key or a
// value in a condition.
bool reserved(std::string_view w) {
    static constexpr std::string_view kWords[] = {
        "all",       "and",      "any",         "ascii",     "at",         "base64",     "base64wide",
        "condition", "contains", "defined",     "endswith",  "entrypoint", "false",      "filesize",
        "for",       "fullword", "global",      "icontains", "iendswith",  "iequals",    "import",
        "in",        "include",  "istartswith", "matches",   "meta",       "nocase",     "none",
        "not",       "of",       "or",          "private",   "rule",       "startswith", "strings",
        "them",      "true",     "wide",        "xor",       "with"};
    return std::find(std::begin(kWords), std::end(kWords), w) != std::end(kWords);
}

// The end of the white space character at i (Unicode White_Space), or i.
std::size_t after_space(std::string_view s, std::size_t i) {
    if (i >= s.size()) return i;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
        const char c = s[i];
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ? i + 1 : i;
    }
    std::size_t next = i;
    return text::is_white_space(text::next_char(s, next)) ? next : i;
}

// The identifier at i, or an empty view.
std::string_view word_at(std::string_view s, std::size_t i) {
    if (i >= s.size() || !ident_start(s[i])) return {};
    std::size_t j = i + 1;
    while (j < s.size() && ident_char(s[j])) ++j;
    return s.substr(i, j - i);
}

// Whether the line starting at i opens a rule declaration as far as its
// first word tells: "rule", "private" or "global".
bool opens_declaration(std::string_view s, std::size_t i) {
    for (std::size_t next; i < s.size() && s[i] != '\n' && (next = after_space(s, i)) != i;) i = next;
    const std::string_view w = word_at(s, i);
    return w == "rule" || w == "private" || w == "global";
}

enum class Kind {
    End,
    Bad,
    Ident,
    Number,
    Float,
    Text,
    StringId,
    StringCount,
    StringOffset,
    StringLength,
    Punct
};

struct Token {
    Kind kind = Kind::End;
    std::size_t start = 0, end = 0;
};

// YARA's tokens from a position, with white space and comments between
// them. `tok` is always the next token; regular expressions and hex strings
// are read on request, where the grammar expects one.
class Lexer {
public:
    Lexer(std::string_view s, std::size_t pos) : s_(s), pos_(pos) { advance(); }

    const Token& peek() const { return tok_; }
    // The token after the next one.
    Token peek2() const {
        Lexer ahead = *this;
        ahead.advance();
        return ahead.tok_;
    }
    Token take() {
        const Token t = tok_;
        advance();
        return t;
    }
    std::string_view text(const Token& t) const { return s_.substr(t.start, t.end - t.start); }

    bool word(std::string_view w) const { return tok_.kind == Kind::Ident && text(tok_) == w; }
    bool punct(std::string_view p) const { return tok_.kind == Kind::Punct && text(tok_) == p; }
    bool name() const { return tok_.kind == Kind::Ident && !reserved(text(tok_)); }
    bool accept_word(std::string_view w) { return word(w) && (advance(), true); }
    bool accept_punct(std::string_view p) { return punct(p) && (advance(), true); }

    // A regular expression "/.../" with its flags, the next token being its
    // opening slash.
    bool regex() {
        if (!punct("/")) return false;
        std::size_t i = tok_.start + 1;
        for (; i < s_.size() && s_[i] != '/'; ++i) {
            if (s_[i] == '\n') return false;
            if (s_[i] == '\\' && (++i >= s_.size() || s_[i] == '\n')) return false;
        }
        if (i >= s_.size() || i == tok_.start + 1) return false;
        for (++i; i < s_.size() && (s_[i] == 'i' || s_[i] == 's');) ++i;
        pos_ = i;
        advance();
        return true;
    }

    // A hex string "{...}", the next token being its opening brace: bytes
    // of two hex digits or "?" (either may be "~"-negated), jumps "[n]",
    // "[n-m]", "[n-]" and "[-]", and alternatives "( ... | ... )".
    bool hex_string() {
        if (!punct("{")) return false;
        pos_ = tok_.start + 1;
        if (!hex_tokens(0)) return false;
        advance();
        return true;
    }

private:
    bool nibble(std::size_t i) const { return i < s_.size() && (text::is_ascii_hex(s_[i]) || s_[i] == '?'); }

    std::size_t digits_end(std::size_t i) const {
        while (i < s_.size() && is_digit(s_[i])) ++i;
        return i;
    }

    // Up to and over the '}' that ends the string (depth 0) or before the
    // ')' that ends an alternative (depth > 0).
    bool hex_tokens(int depth) {
        if (depth > kMaxDepth) return false;
        bool any = false;
        for (;;) {
            if (!skip()) return false;
            if (pos_ >= s_.size()) return false;
            const char c = s_[pos_];
            if (c == '}' && depth == 0) {
                ++pos_;
                return any;
            }
            if ((c == ')' || c == '|') && depth > 0) return any;
            if (c == '(') {
                ++pos_;
                do {
                    if (!hex_tokens(depth + 1)) return false;
                } while (s_[pos_++] == '|');
                if (s_[pos_ - 1] != ')') return false;
            } else if (c == '[') {
                ++pos_;
                if (!skip()) return false;
                const std::size_t low = pos_;
                pos_ = digits_end(pos_);
                const bool bounded = pos_ > low;
                if (!skip()) return false;
                if (pos_ < s_.size() && s_[pos_] == '-') {
                    ++pos_;
                    if (!skip()) return false;
                    pos_ = digits_end(pos_);
                    if (!skip()) return false;
                } else if (!bounded) {
                    return false;
                }
                if (pos_ >= s_.size() || s_[pos_] != ']') return false;
                ++pos_;
            } else {
                if (c == '~') ++pos_;
                if (!nibble(pos_) || !nibble(pos_ + 1)) return false;
                pos_ += 2;
            }
            any = true;
        }
    }

    // From the opening "/*": past the closing "*/"; kNone when the comment
    // is never closed or holds a line that opens a rule declaration (such a
    // comment would let one rule's reading run over the next rule's).
    std::size_t block_comment_end(std::size_t i) const {
        for (i += 2; i < s_.size(); ++i) {
            if (s_[i] == '*' && i + 1 < s_.size() && s_[i + 1] == '/') return i + 2;
            if (s_[i] == '\n' && opens_declaration(s_, i + 1)) return kNone;
        }
        return kNone;
    }

    // Over white space and comments; false at a comment it cannot pass.
    bool skip() {
        while (pos_ < s_.size()) {
            if (const std::size_t next = after_space(s_, pos_); next != pos_) {
                pos_ = next;
            } else if (s_.substr(pos_, 2) == "//") {
                const std::size_t nl = s_.find('\n', pos_);
                pos_ = nl == kNone ? s_.size() : nl;
            } else if (s_.substr(pos_, 2) == "/*") {
                pos_ = block_comment_end(pos_);
                if (pos_ == kNone) return false;
            } else {
                break;
            }
        }
        return true;
    }

    // A text string from its opening quote: escapes as YARA knows them, no
    // line break; kNone when it is not one.
    std::size_t text_string_end(std::size_t i) const {
        const bool typographic = s_[i] != '"';
        i += typographic ? kLeftQuote.size() : 1;
        while (i < s_.size()) {
            const char c = s_[i];
            if (c == '\n') return kNone;
            if (c == '"') return i + 1;
            if (typographic && (s_.substr(i, 3) == kLeftQuote || s_.substr(i, 3) == kRightQuote))
                return i + 3;
            if (c == '\\') {
                const char e = i + 1 < s_.size() ? s_[i + 1] : '\0';
                if (e == 'x') {
                    if (i + 3 >= s_.size() || !text::is_ascii_hex(s_[i + 2]) ||
                        !text::is_ascii_hex(s_[i + 3]))
                        return kNone;
                    i += 4;
                    continue;
                }
                if (e != '"' && e != '\\' && e != 't' && e != 'n' && e != 'r') return kNone;
                i += 2;
                continue;
            }
            ++i;
        }
        return kNone;
    }

    void advance() {
        if (!skip()) {
            tok_ = {Kind::Bad, pos_, pos_};
            return;
        }
        const std::size_t i = pos_;
        tok_ = lex(i);
        if (tok_.kind != Kind::Bad) pos_ = tok_.end;
    }

    Token lex(std::size_t i) const {
        if (i >= s_.size()) return {Kind::End, i, i};
        const char c = s_[i];
        const auto run = [&](std::size_t j) {
            while (j < s_.size() && ident_char(s_[j])) ++j;
            return j;
        };
        if (ident_start(c)) return {Kind::Ident, i, run(i + 1)};
        if (is_digit(c)) {
            std::size_t j = i + 1;
            if (c == '0' && j < s_.size() && (s_[j] == 'x' || s_[j] == 'o')) {
                const bool hex = s_[j] == 'x';
                std::size_t k = ++j;
                while (k < s_.size() && (hex ? text::is_ascii_hex(s_[k]) : (s_[k] >= '0' && s_[k] <= '7')))
                    ++k;
                if (k == j) return {Kind::Bad, i, i};
                return {Kind::Number, i, k};
            }
            j = digits_end(j);
            if (j + 1 < s_.size() && s_[j] == '.' && is_digit(s_[j + 1]))
                return {Kind::Float, i, digits_end(j + 1)};
            if (s_.substr(j, 2) == "KB" || s_.substr(j, 2) == "MB") j += 2;
            return {Kind::Number, i, j};
        }
        if (c == '"' || s_.substr(i, 3) == kLeftQuote || s_.substr(i, 3) == kRightQuote) {
            const std::size_t end = text_string_end(i);
            return end == kNone ? Token{Kind::Bad, i, i} : Token{Kind::Text, i, end};
        }
        if (c == '$') return {Kind::StringId, i, run(i + 1)};
        if (c == '#') return {Kind::StringCount, i, run(i + 1)};
        if (c == '@') return {Kind::StringOffset, i, run(i + 1)};
        if (c == '!') {
            if (s_.substr(i, 2) == "!=") return {Kind::Punct, i, i + 2};
            return {Kind::StringLength, i, run(i + 1)};
        }
        for (std::string_view two : {"==", "<=", ">=", "<<", ">>", ".."})
            if (s_.substr(i, 2) == two) return {Kind::Punct, i, i + 2};
        if (std::string_view("()[]{},.:=<>+-*\\%&|^~/").find(c) != std::string_view::npos)
            return {Kind::Punct, i, i + 1};
        return {Kind::Bad, i, i};
    }

    std::string_view s_;
    std::size_t pos_;
    Token tok_;
};

// One rule declaration by YARA's grammar (a superset of what YARA 4.2
// compiles: later versions' "defined", "with", "~" bytes, rule sets and
// "of ... at" are read too). Types and names are not checked: a rule may
// name another rule or an external variable.
class DeclarationParser {
public:
    DeclarationParser(std::string_view s, std::size_t pos) : lx_(s, pos) {}

    bool declaration(std::string_view& name, std::size_t& end) {
        while (lx_.accept_word("private") || lx_.accept_word("global")) {}
        if (!lx_.accept_word("rule") || !lx_.name()) return false;
        name = lx_.text(lx_.take());
        if (lx_.accept_punct(":")) {
            if (!lx_.name()) return false;
            while (lx_.name()) lx_.take();
        }
        if (!lx_.accept_punct("{")) return false;
        if (lx_.accept_word("meta") && !(lx_.accept_punct(":") && meta())) return false;
        if (lx_.accept_word("strings") && !(lx_.accept_punct(":") && strings())) return false;
        if (!lx_.accept_word("condition") || !lx_.accept_punct(":") || !expression()) return false;
        if (!lx_.punct("}")) return false;
        end = lx_.peek().end;  // nothing after the rule is read
        return true;
    }

private:
    bool meta() {
        if (!lx_.name()) return false;
        while (lx_.name()) {
            lx_.take();
            if (!lx_.accept_punct("=")) return false;
            if (lx_.accept_punct("-")) {
                if (lx_.peek().kind != Kind::Number) return false;
            } else if (lx_.peek().kind != Kind::Text && lx_.peek().kind != Kind::Number &&
                       !lx_.word("true") && !lx_.word("false")) {
                return false;
            }
            lx_.take();
        }
        return true;
    }

    bool strings() {
        if (lx_.peek().kind != Kind::StringId) return false;
        while (lx_.peek().kind == Kind::StringId) {
            lx_.take();
            if (!lx_.accept_punct("=")) return false;
            // The modifiers each kind of string takes.
            static constexpr std::string_view kText[] = {"nocase",  "wide", "ascii",  "fullword",
                                                         "private", "xor",  "base64", "base64wide"};
            std::span<const std::string_view> modifiers;
            if (lx_.peek().kind == Kind::Text) {
                lx_.take();
                modifiers = kText;
            } else if (lx_.regex()) {
                modifiers = std::span(kText).first(5);
            } else if (lx_.hex_string()) {
                modifiers = std::span(kText).subspan(4, 1);
            } else {
                return false;
            }
            for (;;) {
                const Token t = lx_.peek();
                if (t.kind != Kind::Ident) break;
                const std::string_view m = lx_.text(t);
                if (std::find(modifiers.begin(), modifiers.end(), m) == modifiers.end()) break;
                lx_.take();
                if (!lx_.accept_punct("(")) continue;
                if (m == "xor") {
                    if (!number()) return false;
                    if (lx_.accept_punct("-") && !number()) return false;
                } else if (m.starts_with("base64")) {
                    if (lx_.peek().kind != Kind::Text) return false;
                    lx_.take();
                } else {
                    return false;
                }
                if (!lx_.accept_punct(")")) return false;
            }
        }
        return true;
    }

    bool number() { return lx_.peek().kind == Kind::Number && (lx_.take(), true); }

    bool expression() {
        bool ok = conjunction();
        while (ok && lx_.accept_word("or")) ok = conjunction();
        return ok;
    }

    bool conjunction() {
        bool ok = negation();
        while (ok && lx_.accept_word("and")) ok = negation();
        return ok;
    }

    bool negation() {
        while (lx_.accept_word("not") || lx_.accept_word("defined")) {}
        return comparison();
    }

    bool comparison() {
        if (!arithmetic()) return false;
        if (lx_.punct("%") && lx_.text(lx_.peek2()) == "of") lx_.take();
        if (lx_.accept_word("of")) return set_and_anchor();
        for (;;) {
            if (lx_.accept_word("matches")) {
                if (!lx_.regex()) return false;
                continue;
            }
            bool op = false;
            for (std::string_view p : {"==", "!=", "<", "<=", ">", ">="}) op = op || lx_.punct(p);
            for (std::string_view w :
                 {"contains", "icontains", "startswith", "istartswith", "endswith", "iendswith", "iequals"})
                op = op || lx_.word(w);
            if (!op) return true;
            lx_.take();
            if (!arithmetic()) return false;
        }
    }

    // Binary operators from the loosest: | ^ & << >> + - * \ %.
    bool arithmetic(std::size_t level = 0) {
        static constexpr std::array<std::string_view, 3> kLevels[] = {
            {"|"}, {"^"}, {"&"}, {"<<", ">>"}, {"+", "-"}, {"*", "\\", "%"}};
        if (level == std::size(kLevels)) return unary();
        if (!arithmetic(level + 1)) return false;
        for (;;) {
            bool op = false;
            for (std::string_view p : kLevels[level]) op = op || (!p.empty() && lx_.punct(p));
            // "50% of them" is a quantifier, not a remainder.
            if (!op || (lx_.punct("%") && lx_.text(lx_.peek2()) == "of")) return true;
            lx_.take();
            if (!arithmetic(level + 1)) return false;
        }
    }

    bool unary() {
        while (lx_.accept_punct("-") || lx_.accept_punct("~")) {}
        return primary();
    }

    // Every nesting of the grammar passes through here: bounded.
    bool primary() {
        if (depth_ == kMaxDepth) return false;
        ++depth_;
        const bool ok = nested_primary();
        --depth_;
        return ok;
    }

    bool nested_primary() {
        const Token t = lx_.peek();
        switch (t.kind) {
            case Kind::Number:
            case Kind::Float:
            case Kind::Text: lx_.take(); return true;
            case Kind::StringId:
                lx_.take();
                if (lx_.accept_word("at")) return arithmetic();
                if (lx_.accept_word("in")) return range();
                return true;
            case Kind::StringCount: lx_.take(); return !lx_.accept_word("in") || range();
            case Kind::StringOffset:
            case Kind::StringLength:
                lx_.take();
                return !lx_.accept_punct("[") || (expression() && lx_.accept_punct("]"));
            case Kind::Punct: return lx_.accept_punct("(") && expression() && lx_.accept_punct(")");
            case Kind::Ident: break;
            default: return false;
        }
        if (lx_.accept_word("true") || lx_.accept_word("false") || lx_.accept_word("filesize") ||
            lx_.accept_word("entrypoint"))
            return true;
        if (lx_.accept_word("all") || lx_.accept_word("any") || lx_.accept_word("none"))
            return lx_.accept_word("of") && set_and_anchor();
        if (lx_.accept_word("for")) return for_loop();
        if (lx_.accept_word("with")) return with_block();
        return reference();
    }

    // An identifier with its members, indexes and calls: pe.sections[0].name,
    // uint16(0), math.entropy(0, filesize), pe.exports(/run/i).
    bool reference() {
        if (!lx_.name()) return false;
        lx_.take();
        for (;;) {
            if (lx_.accept_punct(".")) {
                if (lx_.peek().kind != Kind::Ident) return false;
                lx_.take();
            } else if (lx_.accept_punct("[")) {
                if (!list("]")) return false;
            } else if (lx_.accept_punct("(")) {
                if (!lx_.accept_punct(")") && !list(")", true)) return false;
            } else {
                return true;
            }
        }
    }

    // Expressions separated by commas up to `close`; regular expressions
    // too where they are arguments.
    bool list(std::string_view close, bool regexes = false) {
        do {
            if (!((regexes && lx_.punct("/")) ? lx_.regex() : expression())) return false;
        } while (lx_.accept_punct(","));
        return lx_.accept_punct(close);
    }

    bool range() {
        return lx_.accept_punct("(") && expression() && lx_.accept_punct("..") && expression() &&
               lx_.accept_punct(")");
    }

    // After "of": "them" or a parenthesised list of string identifiers or
    // rule names, each may end in "*", then "in" a range or "at" an offset.
    bool set_and_anchor() {
        if (!lx_.accept_word("them")) {
            if (!lx_.accept_punct("(")) return false;
            do {
                if (lx_.peek().kind != Kind::StringId && !lx_.name()) return false;
                lx_.take();
                lx_.accept_punct("*");
            } while (lx_.accept_punct(","));
            if (!lx_.accept_punct(")")) return false;
        }
        if (lx_.accept_word("in")) return range();
        if (lx_.accept_word("at")) return arithmetic();
        return true;
    }

    bool body_in_parentheses() {
        return lx_.accept_punct(":") && lx_.accept_punct("(") && expression() && lx_.accept_punct(")");
    }

    // for <quantifier> of <set> : ( ... ) and
    // for <quantifier> <variables> in <iterable> : ( ... )
    bool for_loop() {
        if (!(lx_.accept_word("all") || lx_.accept_word("any") || lx_.accept_word("none"))) {
            if (!arithmetic()) return false;
            lx_.accept_punct("%");
        }
        if (lx_.accept_word("of")) return set_and_anchor() && body_in_parentheses();
        do {
            if (!lx_.name()) return false;
            lx_.take();
        } while (lx_.accept_punct(","));
        if (!lx_.accept_word("in")) return false;
        if (lx_.accept_punct("(")) {
            if (!expression()) return false;
            if (lx_.accept_punct("..")) {
                if (!expression() || !lx_.accept_punct(")")) return false;
            } else if (!lx_.accept_punct(")") && !(lx_.accept_punct(",") && list(")"))) {
                return false;
            }
        } else if (!reference()) {
            return false;
        }
        return body_in_parentheses();
    }

    // with <name> = <expression>, ... : ( ... )
    bool with_block() {
        do {
            if (!lx_.name()) return false;
            lx_.take();
            if (!lx_.accept_punct("=") || !expression()) return false;
        } while (lx_.accept_punct(","));
        return body_in_parentheses();
    }

    Lexer lx_;
    int depth_ = 0;
};

// The first "*/" at or after a position; the last answer is kept, so the
// searches of a forward walk read the text once between them.
class CommentCloses {
public:
    explicit CommentCloses(std::string_view s) : s_(s) {}
    std::size_t from(std::size_t i) {
        if (i < searched_from_ || (found_ != kNone && i > found_)) {
            searched_from_ = i;
            found_ = s_.find("*/", i);
        }
        return found_;
    }

private:
    std::string_view s_;
    std::size_t searched_from_ = kNone;
    std::size_t found_ = kNone;
};

}  // namespace

YaraSource yara_declarations(std::string_view s) {
    YaraSource out;
    std::vector<std::string_view>& imports = out.imports;
    std::size_t block = 0;  // where the current block's imports begin
    CommentCloses closes(s);
    std::size_t pos = 0;
    bool rule_may_start = true;  // at a line's start, or after a rule or a comment
    while (pos < s.size()) {
        if (const std::size_t next = after_space(s, pos); next != pos) {
            if (s[pos] == '\n') rule_may_start = true;
            pos = next;
            continue;
        }
        if (s.substr(pos, 2) == "//") {
            const std::size_t nl = s.find('\n', pos);
            pos = nl == kNone ? s.size() : nl;
            continue;
        }
        if (s.substr(pos, 2) == "/*") {
            if (const std::size_t close = closes.from(pos + 2); close != kNone) {
                pos = close + 2;
                rule_may_start = true;
                continue;
            }
        } else if (const std::string_view w = word_at(s, pos); w == "import" || w == "include") {
            // A statement is read within its line, so that a comment it opens
            // and never closes costs that line, not the rest of the text.
            const std::size_t nl = s.find('\n', pos);
            Lexer lx(s.substr(0, nl == kNone ? s.size() : nl), pos);
            lx.take();
            if (lx.peek().kind == Kind::Text && s[lx.peek().start] == '"') {
                const std::size_t end = lx.peek().end;
                const std::string_view statement = s.substr(pos, end - pos);
                const auto first = imports.begin() + static_cast<std::ptrdiff_t>(block);
                if (imports.size() - block < kMaxBlockImports &&
                    std::find(first, imports.end(), statement) == imports.end())
                    imports.push_back(statement);
                pos = end;
                rule_may_start = false;
                continue;
            }
        } else if (rule_may_start && (w == "rule" || w == "private" || w == "global")) {
            DeclarationParser parser(s, pos);
            std::string_view name;
            std::size_t end = 0;
            if (parser.declaration(name, end)) {
                out.declarations.push_back({name, block, imports.size(), s.substr(pos, end - pos)});
                pos = end;
                continue;
            }
        }
        // A line of anything else: it ends the stretch of YARA source.
        block = imports.size();
        const std::size_t nl = s.find('\n', pos);
        pos = nl == kNone ? s.size() : nl;
    }
    return out;
}

}  // namespace orvik::intel
