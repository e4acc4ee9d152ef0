/*
 * Parses a page with Gumbo into a tree and hands out Element handles over its nodes.
 * Document::parse repairs the UTF-8, runs cap_nesting to drop start tags past a fixed depth, then
 * parses with an allocator that links every block into the document's Pool, so destroying the
 * Document frees the whole tree at once. Element handles are raw node pointers, and the walks over
 * them are iterative: next_in's preorder step bounded by a scope node, or walk's explicit stack,
 * neither entering template contents. Handles and the string views they return point into the
 * parser's nodes and the stored source, so they last only as long as their Document.
 */
#include "html/document.h"

#include <gumbo.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "base/text.h"
#include "html/markup_scan.h"
#include "html/selector.h"

namespace orvik::html {
namespace {

// Every block the parser allocates is kept on an intrusive list, so the whole
// tree is released at once without the parser's own (recursive) teardown,
// which a deeply nested page could drive off the stack.
struct alignas(16) BlockHeader {
    // Neighbours on the pool's circular list; alignas(16) makes the header a multiple of 16 bytes,
    // so the payload after it sits 16-aligned relative to the malloc'd start.
    BlockHeader* prev;
    BlockHeader* next;
};

// A circular doubly linked list with `head` as its sentinel; an empty pool is head linked to
// itself. Because head points at itself the Pool must keep one address, which it does inside the
// heap-allocated Impl.
struct Pool {
    BlockHeader head{&head, &head};

    // Frees every block the parser has not freed itself, walking from the sentinel's next until it
    // comes back round to the sentinel.
    ~Pool() {
        BlockHeader* b = head.next;
        while (b != &head) {
            BlockHeader* next = b->next;
            std::free(b);
            b = next;
        }
    }
};

// Gumbo's allocator hook: allocates a header plus `size` bytes, links the block in right after the
// sentinel and returns the memory past the header. Running out of memory raises std::bad_alloc
// instead of returning null.
void* pool_alloc(void* userdata, size_t size) {
    auto* pool = static_cast<Pool*>(userdata);
    auto* b = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (b == nullptr) throw std::bad_alloc();
    b->prev = &pool->head;
    b->next = pool->head.next;
    pool->head.next->prev = b;
    pool->head.next = b;
    return b + 1;
}

// Gumbo's deallocator hook: steps back from the payload to its header, unlinks the block from the
// list and frees it; a null pointer is ignored.
void pool_free(void*, void* ptr) {
    if (ptr == nullptr) return;
    BlockHeader* b = static_cast<BlockHeader*>(ptr) - 1;
    b->prev->next = b->next;
    b->next->prev = b->prev;
    std::free(b);
}

const GumboNode* as_node(const void* p) { return static_cast<const GumboNode*>(p); }

bool is_element(const GumboNode* n) {
    return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

// Children the walks descend into: template contents are left out.
const GumboVector* walk_children(const GumboNode* n) {
    // Template nodes fall through to null here, so walks see no children of a <template>; text and
    // comment nodes have none either.
    if (n->type == GUMBO_NODE_ELEMENT) return &n->v.element.children;
    if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
    return nullptr;
}

// The node after `n` in document order within the subtree of `scope`
// (`scope` itself excluded), or null.
const GumboNode* next_in(const GumboNode* n, const GumboNode* scope) {
    // Preorder step: descend to the first child when there is one, otherwise climb until an
    // ancestor below `scope` has a next sibling. Starting at a childless `scope`, the loop never
    // runs and the walk is empty.
    if (const GumboVector* kids = walk_children(n); kids && kids->length > 0) {
        return static_cast<const GumboNode*>(kids->data[0]);
    }
    while (n != scope) {
        const GumboNode* parent = n->parent;
        // Only the document node lacks a parent, so the walk ends when it climbs to the top.
        if (parent == nullptr) return nullptr;
        const GumboVector* siblings = walk_children(parent);
        const std::size_t next = n->index_within_parent + 1;
        if (siblings && next < siblings->length) return static_cast<const GumboNode*>(siblings->data[next]);
        n = parent;
    }
    return nullptr;
}

bool is_text(const GumboNode* n) {
    return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA;
}

// Known tags use Gumbo's normalized name; for unknown ones the original tag text is cut down to
// the name as written, which may be upper case, so callers lower it or compare case-insensitively.
std::string_view raw_tag_name(const GumboNode* n) {
    const GumboElement& e = n->v.element;
    if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
    GumboStringPiece piece = e.original_tag;
    if (piece.data == nullptr || piece.length == 0) return {};
    gumbo_tag_from_original_text(&piece);
    return {piece.data, piece.length};
}

template <typename Fn>
void for_each_descendant_element(const GumboNode* scope, Fn&& fn) {
    // Visits each element below `scope` in document order; `fn` returns false to stop early, as
    // select_first does.
    for (const GumboNode* n = next_in(scope, scope); n != nullptr; n = next_in(n, scope)) {
        if (is_element(n) && !fn(n)) return;
    }
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

}  // namespace

namespace detail {
namespace {

bool in_list(std::string_view name, std::initializer_list<std::string_view> list) {
    for (std::string_view n : list) {
        if (n == name) return true;
    }
    return false;
}

bool is_void_element(std::string_view n) {
    return in_list(n, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                       "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// Elements whose content the tokenizer reads as text up to their end tag.
bool is_raw_text_element(std::string_view n) {
    return in_list(n, {"script", "style", "textarea", "title", "xmp"});
}

// Start tags that close an open paragraph.
bool closes_paragraph(std::string_view n) {
    return in_list(n,
                   {"address", "article", "aside",    "blockquote", "center", "details", "dialog",  "dir",
                    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "header",  "hgroup",
                    "main",    "menu",    "nav",      "ol",         "p",      "search",  "section", "summary",
                    "ul",      "h1",      "h2",       "h3",         "h4",     "h5",      "h6",      "pre",
                    "listing", "form",    "table",    "hr",         "xmp",    "li",      "dd",      "dt"});
}

// Elements that bound the search for an open <p>, and that a special end tag never closes past.
bool is_scope_boundary(std::string_view n) {
    return in_list(n, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template",
                       "button", "svg", "math"});
}

// Elements an end tag of an ordinary element never closes past.
bool is_special(std::string_view n) {
    return closes_paragraph(n) || is_scope_boundary(n) ||
           in_list(n, {"body", "head", "frameset", "iframe", "noscript", "noembed", "noframes", "select",
                       "tbody", "thead", "tfoot", "tr", "colgroup", "plaintext", "textarea"});
}

}  // namespace

// The tree builder's cost grows with the depth of the open elements, so a
// page of endless unclosed containers would take minutes. This pass follows
// the nesting with a conservative model of the tree builder (it never closes
// an element the builder would keep open) and drops the start tags that
// would open elements deeper than `max_depth`; their content stays.
std::string cap_nesting(std::string_view s, std::size_t max_depth) {
    constexpr std::size_t kWindow = 32;  // how far down an end tag or implied close looks
    // Names of the elements this model holds open, innermost last; raw-text and void elements are
    // never pushed.
    std::vector<std::string> stack;
    std::size_t foreign = 0;  // open svg/math elements, where "/>" closes an element
    std::string out;
    std::size_t copied = 0;  // s[copied..] is not yet in `out`
    bool dropped_any = false;

    auto pop_to = [&](std::size_t index) {  // pops stack[index] and everything above it
        while (stack.size() > index) {
            if (stack.back() == "svg" || stack.back() == "math") --foreign;
            stack.pop_back();
        }
    };
    // The index of `name` within the top of the stack when only elements
    // accepted by `passable` lie above it.
    auto find_open = [&](std::string_view name, auto passable) -> std::optional<std::size_t> {
        // Looks at most kWindow entries down, so an end tag or implied close costs bounded work
        // however deep the stack is; a match deeper than that stays open, erring toward keeping
        // elements open.
        for (std::size_t k = 0; k < kWindow && k < stack.size(); ++k) {
            const std::size_t i = stack.size() - 1 - k;
            if (stack[i] == name) return i;
            if (!passable(stack[i])) return std::nullopt;
        }
        return std::nullopt;
    };
    auto tag_end = [&](std::size_t i) {  // after the '>' closing the tag that starts at or before i
        // A quote counts only after '=' (blanks allowed between), so a '>' inside a quoted value
        // does not end the tag; an unclosed quote runs the tag to the end of the input.
        while (i < s.size() && s[i] != '>') {
            if (s[i] == '=') {
                std::size_t j = i + 1;
                while (j < s.size() && is_html_space(s[j])) ++j;
                if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
                    const std::size_t close = s.find(s[j], j + 1);
                    if (close == std::string_view::npos) return s.size();
                    i = close + 1;
                    continue;
                }
            }
            ++i;
        }
        return i < s.size() ? i + 1 : s.size();
    };

    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t lt = s.find('<', i);
        // A '<' as the last byte cannot start a tag, so the scan stops there.
        if (lt == std::string_view::npos || lt + 1 >= s.size()) break;
        const char next = s[lt + 1];
        if (s.compare(lt, 4, "<!--") == 0) {
            const std::size_t end = s.find("-->", lt + 4);
            i = end == std::string_view::npos ? s.size() : end + 3;
            continue;
        }
        if (next == '!' || next == '?') {  // doctype or bogus comment
            const std::size_t gt = s.find('>', lt + 2);
            i = gt == std::string_view::npos ? s.size() : gt + 1;
            continue;
        }
        const bool closing = next == '/';
        const std::size_t name_start = lt + (closing ? 2 : 1);
        // An end tag whose name does not start with a letter is skipped up to its '>'; a '<'
        // before a non-letter is text, and the scan resumes one byte on.
        if (name_start >= s.size() || !text::is_ascii_alpha(s[name_start])) {
            if (closing) {
                const std::size_t gt = s.find('>', name_start);
                i = gt == std::string_view::npos ? s.size() : gt + 1;
            } else {
                i = lt + 1;
            }
            continue;
        }
        std::size_t name_end = name_start;
        while (name_end < s.size() && !is_html_space(s[name_end]) && s[name_end] != '/' &&
               s[name_end] != '>') {
            ++name_end;
        }
        // The name ends at white space, '/' or '>' and is lowered so the element lists match it in
        // any case.
        const std::string name = text::ascii_lower(s.substr(name_start, name_end - name_start));
        const std::size_t end = tag_end(name_end);
        i = end;
        if (closing) {
            // A special end tag may close past everything but a scope boundary, an ordinary one
            // only past ordinary elements; not found within those bounds, the end tag changes
            // nothing.
            const bool special_target = is_special(name);
            const auto at = find_open(name, [&](const std::string& open) {
                return special_target ? !is_scope_boundary(open) : !is_special(open);
            });
            if (at) pop_to(*at);
            continue;
        }
        if (is_raw_text_element(name)) {  // a leaf: its text is skipped, the tag always kept
            // The content is jumped over to the end tag, found case-insensitively, so markup
            // inside a script never reaches the stack; without an end tag the rest of the input is
            // its content.
            const std::size_t close = find_ci(s, "</" + name, end);
            i = close == std::string_view::npos ? s.size() : close;
            continue;
        }
        if (is_void_element(name)) continue;
        if (foreign > 0 && end >= 2 && s[end - 2] == '/') continue;  // self-closing in svg/math
        // A start tag of this kind pops the nearest open <p> and all above it, provided no scope
        // boundary lies between.
        if (closes_paragraph(name)) {
            if (auto p = find_open("p", [](const std::string& open) { return !is_scope_boundary(open); }))
                pop_to(*p);
        }
        // These imply the close of a same-named element only when it is innermost: "<li>a<li>b"
        // leaves one li open, not two.
        if (name == "li" || name == "dd" || name == "dt" || name == "option" || name == "tr" ||
            name == "td" || name == "th") {
            if (!stack.empty() && stack.back() == name) pop_to(stack.size() - 1);
        }
        // At the cap the tag text s[lt, end) is cut out: the input before it is copied and
        // `copied` moves past it, while its content stays. With max_depth 2, "<div><div><div>x"
        // becomes "<div><div>x".
        if (stack.size() >= max_depth) {
            out.append(s.substr(copied, lt - copied));
            copied = end;
            dropped_any = true;
            continue;
        }
        stack.push_back(name);
        if (name == "svg" || name == "math") ++foreign;
    }
    // With nothing dropped `out` is still empty, and the input is returned whole.
    if (!dropped_any) return std::string(s);
    out.append(s.substr(copied));
    return out;
}

}  // namespace detail

// ---- Element ----

std::string Element::tag_name() const {
    if (!node_) return {};
    return text::ascii_lower(raw_tag_name(as_node(node_)));
}

bool Element::is_tag(std::string_view lower_name) const {
    if (!node_) return false;
    return text::iequals_ascii(raw_tag_name(as_node(node_)), lower_name);
}

// The first attribute of that name wins, and a null value reads as an empty string; the view
// points into the parser's nodes.
std::optional<std::string_view> Element::attr(std::string_view name) const {
    if (!node_) return std::nullopt;
    const GumboVector& attrs = as_node(node_)->v.element.attributes;
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(attrs.data[i]);
        if (a->name != nullptr && text::iequals_ascii(a->name, name)) {
            return std::string_view(a->value != nullptr ? a->value : "");
        }
    }
    return std::nullopt;
}

// Splits the class attribute on HTML white space and compares each token exactly; an empty `name`
// never matches.
bool Element::has_class(std::string_view name) const {
    if (name.empty()) return false;
    const auto cls = attr("class");
    if (!cls) return false;
    std::string_view s = *cls;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && is_html_space(s[i])) ++i;
        const std::size_t start = i;
        while (i < s.size() && !is_html_space(s[i])) ++i;
        if (i > start && s.substr(start, i - start) == name) return true;
    }
    return false;
}

std::vector<std::string_view> Element::text_pieces() const {
    std::vector<std::string_view> out;
    if (!node_) return out;
    const GumboNode* scope = as_node(node_);
    // next_in never yields the scope, so only text below the element is taken, and text inside
    // template contents is not seen.
    for (const GumboNode* n = next_in(scope, scope); n != nullptr; n = next_in(n, scope)) {
        if (is_text(n) && n->v.text.text != nullptr) out.emplace_back(n->v.text.text);
    }
    return out;
}

std::string Element::text() const {
    std::string out;
    for (std::string_view piece : text_pieces()) out.append(piece);
    return out;
}

void Element::walk(TreeVisitor& visitor) const {
    if (!node_) return;
    // (element, index of the next child to visit)
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{as_node(node_), 0}};
    while (!stack.empty()) {
        // The reference is bound afresh every turn, since emplace_back below can move the stack's
        // storage.
        auto& [node, next] = stack.back();
        const GumboVector* kids = walk_children(node);
        // All children done: pop the element and report leaving it, except for the starting
        // element, which was never entered.
        if (!kids || next >= kids->length) {
            const GumboNode* done = node;
            stack.pop_back();
            if (!stack.empty()) visitor.leave(Element(done));
            continue;
        }
        // The index is advanced before any push, so the parent resumes at its following child once
        // the subtree is done.
        const auto* k = static_cast<const GumboNode*>(kids->data[next++]);
        if (is_text(k) && k->v.text.text != nullptr) {
            visitor.text(k->v.text.text);
        } else if (is_element(k) && visitor.enter(Element(k))) {
            stack.emplace_back(k, 0);
        }
    }
}

bool Element::ends_line() const {
    return node_ && is_element(as_node(node_)) &&
           detail::in_list(raw_tag_name(as_node(node_)), {"div", "p", "li", "tr", "table", "ol", "ul", "pre",
                                                          "blockquote", "h1", "h2", "h3", "h4", "h5", "h6"});
}

// For "<div>a</div><div>b<br>c</div>" this gives "a\nb\nc\n": the <br> adds a line break when
// entered, and each div's end adds one when the text does not already end with one.
std::string Element::preformatted_text() const {
    struct Preformatted : TreeVisitor {
        std::string out;
        bool enter(const Element& e) override {
            if (e.is_tag("br")) out.push_back('\n');
            return true;
        }
        void text(std::string_view t) override { out.append(t); }
        void leave(const Element& e) override {
            if (e.ends_line() && !out.empty() && out.back() != '\n') out.push_back('\n');
        }
    } visitor;
    walk(visitor);
    return std::move(visitor.out);
}

Element Element::parent() const {
    if (!node_) return {};
    const GumboNode* p = as_node(node_)->parent;
    // The parent of <html> is the document node, which is no element, so the root gets a null
    // handle.
    if (p == nullptr || !is_element(p)) return {};
    return Element(p);
}

std::vector<Element> Element::children() const {
    std::vector<Element> out;
    if (!node_) return out;
    // Only element children are kept; text and comment nodes are passed over, and a template
    // yields none.
    const GumboVector* kids = walk_children(as_node(node_));
    if (!kids) return out;
    for (unsigned i = 0; i < kids->length; ++i) {
        const auto* k = static_cast<const GumboNode*>(kids->data[i]);
        if (is_element(k)) out.push_back(Element(k));
    }
    return out;
}

std::vector<Element> Element::select(const Selector& selector) const {
    std::vector<Element> out;
    if (!node_) return out;
    // next_in never yields the scope, so this element is not matched against itself.
    for_each_descendant_element(as_node(node_), [&](const GumboNode* n) {
        if (selector.matches(Element(n))) out.push_back(Element(n));
        return true;
    });
    return out;
}

Element Element::select_first(const Selector& selector) const {
    Element found;
    if (!node_) return found;
    // Returning false stops the walk at the first match.
    for_each_descendant_element(as_node(node_), [&](const GumboNode* n) {
        if (!selector.matches(Element(n))) return true;
        found = Element(n);
        return false;
    });
    return found;
}

bool Element::has_descendant(const Selector& selector) const {
    return static_cast<bool>(select_first(selector));
}

bool Element::matches(const Selector& selector) const { return selector.matches(*this); }

// ---- Document ----

struct Document::Impl {
    std::string source;  // the parser's nodes point into it
    // Every node of `output` lives in the pool's blocks, and options.userdata points at this
    // member.
    Pool pool;
    GumboOptions options = kGumboDefaultOptions;
    // Allocated from the pool as well, so it is freed with the pool and never through
    // gumbo_destroy_output.
    GumboOutput* output = nullptr;
};

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
// The pool releases every block of the tree; the parser's teardown is never called.
Document::~Document() = default;

Document Document::parse(std::string_view html) {
    auto impl = std::make_unique<Impl>();
    // Repair runs before the nesting cap, so both the cap and the parser see valid UTF-8; the
    // result is kept in Impl because the nodes refer to it.
    impl->source = detail::cap_nesting(text::repair_utf8(html), detail::kMaxNestingDepth);
    impl->options.allocator = &pool_alloc;
    impl->options.deallocator = &pool_free;
    // This address holds because Impl lives on the heap and a Document moves only its pointer.
    impl->options.userdata = &impl->pool;
    impl->options.max_errors = 0;  // parse errors are of no use here
    impl->output = gumbo_parse_with_options(&impl->options, impl->source.data(), impl->source.size());
    return Document(std::move(impl));
}

Element Document::root() const {
    // A moved-from Document has no Impl and gives a null handle.
    if (!impl_ || !impl_->output || !impl_->output->root) return {};
    return Element(impl_->output->root);
}

std::vector<Element> Document::select(const Selector& selector) const {
    std::vector<Element> out;
    if (!impl_ || !impl_->output) return out;
    // Starting from the document node, the <html> element itself can match here, unlike
    // Element::select called on root().
    for_each_descendant_element(impl_->output->document, [&](const GumboNode* n) {
        if (selector.matches(Element(n))) out.push_back(Element(n));
        return true;
    });
    return out;
}

Element Document::select_first(const Selector& selector) const {
    Element found;
    if (!impl_ || !impl_->output) return found;
    for_each_descendant_element(impl_->output->document, [&](const GumboNode* n) {
        if (!selector.matches(Element(n))) return true;
        found = Element(n);
        return false;
    });
    return found;
}

}  // namespace orvik::html
