#pragma once
// A parsed HTML document (HTML5 tree construction; the parser never fails)
// and light element handles into it. Handles stay valid while their
// Document lives. Walks are iterative, so any nesting depth is safe.
// Template contents are never descended into.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::html {

class Selector;
class Element;

// What a walk of a subtree (Element::walk) is told, in document order.
class TreeVisitor {
public:
    virtual ~TreeVisitor() = default;
    // An element is entered; false passes over its subtree (and its leave).
    virtual bool enter(const Element&) { return true; }
    // A text node, as text_pieces gives them.
    virtual void text(std::string_view) {}
    // The element's subtree has been walked.
    virtual void leave(const Element&) {}
};

class Element {
public:
    Element() = default;
    explicit operator bool() const { return node_ != nullptr; }
    bool operator==(const Element& other) const { return node_ == other.node_; }

    // Lower-case tag name ("div"; unknown elements as written, lower-cased).
    std::string tag_name() const;
    // True when the tag name equals `lower_name` (given in lower case), ASCII case-insensitively.
    bool is_tag(std::string_view lower_name) const;
    // Attribute value; attribute names are compared ASCII case-insensitively.
    std::optional<std::string_view> attr(std::string_view name) const;
    // True when the class attribute holds `name` as one of its
    // whitespace-separated tokens (compared case-sensitively).
    bool has_class(std::string_view name) const;

    // Every text node beneath the element in document order (script and style
    // content, whitespace-only and CDATA text included; character references decoded).
    std::vector<std::string_view> text_pieces() const;
    // The text pieces concatenated with nothing between them.
    std::string text() const;
    // The text as a code block shows it: verbatim, a <br> as a line break,
    // and a line break after each block element inside (a line a
    // highlighter wrapped in <div>) unless the text already ends with one.
    std::string preformatted_text() const;
    // Tells `visitor` of every element and text node below this element (not
    // of the element itself), in document order.
    void walk(TreeVisitor& visitor) const;
    // Whether the element breaks a line of text where it ends, as a code
    // block shows it (div, p, li, tr, table, ol, ul, pre, blockquote, h1-h6).
    bool ends_line() const;

    Element parent() const;                 // null for the root element
    std::vector<Element> children() const;  // child elements only

    // Descendants (not this element) that match, in document order.
    std::vector<Element> select(const Selector& selector) const;
    // The first such descendant in document order, or a null handle.
    Element select_first(const Selector& selector) const;
    // True when some descendant matches.
    bool has_descendant(const Selector& selector) const;
    bool matches(const Selector& selector) const;

    // Opaque identity of the underlying node (for sets and maps).
    const void* key() const { return node_; }

private:
    friend class Document;
    friend class Selector;
    explicit Element(const void* node) : node_(node) {}
    const void* node_ = nullptr;
};

class Document {
public:
    // Never fails; invalid UTF-8 is repaired first.
    static Document parse(std::string_view html);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    // The root element (<html>); the parser always creates one.
    Element root() const;
    // Matching elements of the whole document, in document order.
    std::vector<Element> select(const Selector& selector) const;
    Element select_first(const Selector& selector) const;

private:
    struct Impl;
    explicit Document(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::html
