/*
 * Compiles a selector text into alternatives, each a list of compounds joined by whitespace, and
 * matches an element against them. Parser walks the text once with one index and throws Error with
 * that offset on any syntax it does not support. Matching tests the last compound against the
 * element itself, then the earlier compounds against its ancestors.
 */
#include "html/selector.h"

#include "base/error.h"
#include "base/text.h"
#include "html/document.h"

namespace orvik::html {
namespace {

bool is_ident_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above count as name characters, so UTF-8 sequences stay whole inside a
    // name.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || u >= 0x80;
}

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    // Alternatives end at ',' or the end of the text, and whitespace between compounds is the
    // descendant combinator. For example, "p, div li" gives [p] and [div, li]. An empty text, or
    // one ending in a comma, fails in compound() with "selector expected".
    std::vector<Selector::Complex> parse() {
        std::vector<Selector::Complex> out;
        for (;;) {
            skip_space();
            Selector::Complex complex;
            for (;;) {
                complex.push_back(compound());
                const bool had_space = skip_space();
                if (at_end() || peek() == ',') break;
                // A compound followed directly by anything other than whitespace, ',' or the end
                // (such as '>' or '+') is rejected.
                if (!had_space) fail("unsupported combinator");
            }
            out.push_back(std::move(complex));
            if (at_end()) break;
            ++i_;  // ','
        }
        return out;
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw Error("Invalid selector \"" + std::string(s_) + "\": " + what + " at offset " +
                    std::to_string(i_));
    }
    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return s_[i_]; }
    bool skip_space() {
        const std::size_t start = i_;
        while (!at_end() && is_css_space(peek())) ++i_;
        // The result tells parse() whether a descendant combinator stood here.
        return i_ > start;
    }
    std::string ident() {
        const std::size_t start = i_;
        while (!at_end() && is_ident_char(peek())) ++i_;
        if (i_ == start) fail("name expected");
        return std::string(s_.substr(start, i_ - start));
    }

    // A compound is an optional type or '*', then any mix of .class, #id and [attr]; at least one
    // part must be present. '*' leaves type empty, meaning any element. Only the type is
    // lower-cased; classes and ids keep their case.
    Selector::Compound compound() {
        Selector::Compound c;
        bool any = false;
        if (!at_end() && peek() == '*') {
            ++i_;
            any = true;
        } else if (!at_end() && is_ident_char(peek())) {
            c.type = text::ascii_lower(ident());
            any = true;
        }
        while (!at_end()) {
            const char ch = peek();
            if (ch == '.') {
                ++i_;
                c.classes.push_back(ident());
            } else if (ch == '#') {
                ++i_;
                if (c.id) fail("second id");
                c.id = ident();
            } else if (ch == '[') {
                ++i_;
                c.attributes.push_back(attribute());
            } else {
                break;
            }
            any = true;
        }
        if (!any) fail("selector expected");
        return c;
    }

    // Spaces are allowed around the name, '=' and the value, as in [role = "main"]. A quoted value
    // runs to the same quote with no escapes; an unquoted value must be a name. Without '=', the
    // value stays absent and the attribute is a presence test.
    Selector::Attribute attribute() {
        Selector::Attribute a;
        skip_space();
        a.name = text::ascii_lower(ident());
        skip_space();
        if (at_end()) fail("unclosed attribute");
        if (peek() == '=') {
            ++i_;
            skip_space();
            if (at_end()) fail("value expected");
            if (peek() == '"' || peek() == '\'') {
                const char quote = peek();
                const std::size_t start = ++i_;
                while (!at_end() && peek() != quote) ++i_;
                if (at_end()) fail("unclosed string");
                a.value = std::string(s_.substr(start, i_ - start));
                ++i_;
            } else {
                a.value = ident();
            }
            skip_space();
        }
        if (at_end() || peek() != ']') fail("']' expected");
        ++i_;
        return a;
    }

    std::string_view s_;
    std::size_t i_ = 0;
};

bool matches_compound(const Selector::Compound& c, const Element& e) {
    if (!c.type.empty() && !e.is_tag(c.type)) return false;
    if (c.id) {
        const auto id = e.attr("id");
        if (!id || *id != *c.id) return false;
    }
    for (const auto& cls : c.classes) {
        if (!e.has_class(cls)) return false;
    }
    for (const auto& a : c.attributes) {
        const auto v = e.attr(a.name);
        if (!v) return false;
        // Values compare byte for byte.
        if (a.value && *v != *a.value) return false;
    }
    return true;
}

bool matches_complex(const Selector::Complex& complex, const Element& e) {
    if (!matches_compound(complex.back(), e)) return false;
    // With descendant combinators only, matching each earlier compound
    // against the nearest fitting ancestor is exact.
    Element cur = e;
    // Walks k from the second-to-last compound down to 0; a one-compound complex skips the loop.
    // Each step starts at the parent of the previous match. For "article .x", parents of a .x
    // element are climbed until an article is found, and the match fails at the root.
    for (std::size_t k = complex.size() - 1; k-- > 0;) {
        cur = cur.parent();
        while (cur && !matches_compound(complex[k], cur)) cur = cur.parent();
        if (!cur) return false;
    }
    return true;
}

}  // namespace

// Parsing happens here, so any constructed Selector holds at least one alternative, each with at
// least one compound.
Selector::Selector(std::string_view text) : text_(text), alternatives_(Parser(text).parse()) {}

bool Selector::matches(const Element& element) const {
    // A null element matches nothing.
    if (!element) return false;
    for (const auto& complex : alternatives_) {
        if (matches_complex(complex, element)) return true;
    }
    return false;
}

}  // namespace orvik::html
