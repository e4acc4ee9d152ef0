#pragma once
// A small CSS selector matcher covering what the extractors use:
//   type (`p`, `*`), class (`.entry-content`), id (`#content`),
//   attribute presence and equality (`[role]`, `[role=main]`, `[role="main"]`),
//   compounds (`div.td-post-content`), the descendant combinator
//   (`article .td-post-content`) and comma lists (`p, div, li`).
// Type and attribute names compare ASCII case-insensitively; classes, ids and
// attribute values case-sensitively; a class is one whitespace-separated token.
// Compile once (e.g. a function-local static) and share between threads.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::html {

class Element;

class Selector {
public:
    struct Attribute {
        std::string name;                  // lower case
        std::optional<std::string> value;  // absent: presence test
    };
    struct Compound {
        std::string type;  // lower case; empty means any element
        std::optional<std::string> id;
        std::vector<std::string> classes;
        std::vector<Attribute> attributes;
    };
    // Compounds from the leftmost to the subject, joined by descendant combinators.
    using Complex = std::vector<Compound>;

    // Throws orvik::Error naming the selector when it does not parse.
    explicit Selector(std::string_view text);

    bool matches(const Element& element) const;
    const std::string& text() const { return text_; }
    const std::vector<Complex>& alternatives() const { return alternatives_; }

private:
    std::string text_;
    std::vector<Complex> alternatives_;
};

}  // namespace orvik::html
