#include "ingest/feed_parser.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/charset.h"
#include "base/error.h"
#include "base/html_entities.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"
#include "html/fragment_text.h"
#include "ingest/feed_xml.h"
#include "net/http.h"
#include "platform/secret.h"

namespace orvik::ingest {
namespace {

constexpr std::string_view kAtomNs = "http://www.w3.org/2005/Atom";
constexpr std::string_view kAtom03Ns = "http://purl.org/atom/ns#";
constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kRss10Ns = "http://purl.org/rss/1.0/";
constexpr std::string_view kRss090Ns = "http://my.netscape.com/rdf/simple/0.9/";
constexpr std::string_view kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr std::string_view kDcTermsNs = "http://purl.org/dc/terms/";
constexpr std::string_view kContentNs = "http://purl.org/rss/1.0/modules/content/";
constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";

// ---------------------------------------------------------------- XML helpers

std::string_view chars(const xmlChar* s) {
    return s ? std::string_view(reinterpret_cast<const char*>(s)) : "";
}

// Appends text with its C1 controls (U+0080 to U+009F) read as the
// windows-1252 characters they stand for: a feed that says UTF-8 but was
// written from windows-1252 text carries its quotes and dashes as these.
void append_text(std::string& out, std::string_view s) {
    std::size_t from = 0;
    for (std::size_t at = s.find('\xC2'); at != std::string_view::npos; at = s.find('\xC2', at + 1)) {
        if (at + 1 >= s.size()) break;
        const auto next = static_cast<unsigned char>(s[at + 1]);
        if (next < 0x80 || next > 0x9F) continue;
        out.append(s.substr(from, at - from));
        text::append_utf8(out, charset::windows1252_char(next));
        from = at + 2;
        ++at;
    }
    out.append(s.substr(from));
}

std::string mapped_text(std::string_view s) {
    std::string out;
    append_text(out, s);
    return out;
}

// Namespaces of the prefixes feeds most often use without declaring them.
std::string_view undeclared_prefix_ns(std::string_view prefix) {
    if (prefix == "dc") return kDcNs;
    if (prefix == "dcterms") return kDcTermsNs;
    if (prefix == "content") return kContentNs;
    if (prefix == "atom") return kAtomNs;
    if (prefix == "rdf") return kRdfNs;
    return {};
}

// An element's namespace URI and local name. An element whose prefix was
// never declared keeps "prefix:name" as its name; the usual prefixes are
// read as their usual namespaces.
struct QName {
    std::string_view ns;
    std::string_view local;
};

QName qname(const xmlNode* node) {
    const std::string_view name = chars(node->name);
    if (node->ns) return {chars(node->ns->href), name};
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) return {{}, name};
    const std::string_view ns = undeclared_prefix_ns(name.substr(0, colon));
    if (ns.empty()) return {{}, name};  // an unknown prefix: matches nothing we read
    return {ns, name.substr(colon + 1)};
}

bool is_element(const xmlNode* n) { return n->type == XML_ELEMENT_NODE; }

bool is(const xmlNode* node, std::string_view ns, std::string_view local) {
    if (!is_element(node)) return false;
    const QName q = qname(node);
    return q.local == local && q.ns == ns;
}

std::string attr_value(const xmlAttr* a) {
    std::string out;
    for (const xmlNode* c = a->children; c; c = c->next)
        if (c->type == XML_TEXT_NODE) append_text(out, chars(c->content));
    return out;
}

// An attribute without a namespace.
std::optional<std::string> attr(const xmlNode* node, std::string_view name) {
    for (const xmlAttr* a = node->properties; a; a = a->next)
        if (a->ns == nullptr && chars(a->name) == name) return attr_value(a);
    return std::nullopt;
}

std::optional<std::string> attr_ns(const xmlNode* node, std::string_view ns, std::string_view name) {
    for (const xmlAttr* a = node->properties; a; a = a->next)
        if (a->ns && chars(a->ns->href) == ns && chars(a->name) == name) return attr_value(a);
    return std::nullopt;
}

bool is_script_or_style(const xmlNode* n) {
    const std::string_view name = chars(n->name);
    const std::size_t colon = name.rfind(':');
    const std::string_view local = colon == std::string_view::npos ? name : name.substr(colon + 1);
    return text::iequals_ascii(local, "script") || text::iequals_ascii(local, "style");
}

// All text beneath the element, descendants included, in document order;
// for a title (`title_text`), none of the text of script and style
// elements. The tree is at most a few hundred levels deep (the reader's
// limit), but the walk keeps no stack of its own anyway.
std::string text_of(const xmlNode* node, bool title_text = false) {
    std::string out;
    const xmlNode* n = node->children;
    while (n) {
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE)
            append_text(out, chars(n->content));
        if (is_element(n) && n->children && !(title_text && is_script_or_style(n))) {
            n = n->children;
            continue;
        }
        while (n && n->next == nullptr) {
            n = n->parent;
            if (n == node) return out;
        }
        if (n) n = n->next;
    }
    return out;
}

bool has_element_child(const xmlNode* node) {
    for (const xmlNode* c = node->children; c; c = c->next)
        if (is_element(c)) return true;
    return false;
}

void append_escaped(std::string& out, std::string_view raw, bool in_attribute) {
    const std::string s = mapped_text(raw);
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (in_attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: out.push_back(c);
        }
    }
}

bool is_void_element(std::string_view name) {
    static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    for (auto v : kVoid)
        if (text::iequals_ascii(v, name)) return true;
    return false;
}

std::string markup_name(const xmlNode* node) {
    const std::string_view local = chars(node->name);
    // XHTML elements are written as HTML; others keep their prefix.
    if (node->ns && node->ns->prefix && chars(node->ns->href) != kXhtmlNs)
        return std::string(chars(node->ns->prefix)) + ":" + std::string(local);
    return std::string(local);
}

// The markup of the element's children: elements with their attributes,
// text escaped, CDATA sections as they stand (they hold HTML already);
// comments and processing instructions left out.
std::string inner_markup(const xmlNode* node) {
    std::string out;
    const xmlNode* n = node->children;
    while (n) {
        if (n->type == XML_TEXT_NODE) {
            append_escaped(out, chars(n->content), false);
        } else if (n->type == XML_CDATA_SECTION_NODE) {
            append_text(out, chars(n->content));
        } else if (is_element(n)) {
            const std::string name = markup_name(n);
            out += "<" + name;
            for (const xmlAttr* a = n->properties; a; a = a->next) {
                out += " ";
                if (a->ns && a->ns->prefix) out += std::string(chars(a->ns->prefix)) + ":";
                out += chars(a->name);
                out += "=\"";
                append_escaped(out, attr_value(a), true);
                out += "\"";
            }
            if (n->children) {
                out += ">";
                n = n->children;
                continue;
            }
            out += is_void_element(name) ? "/>" : "></" + name + ">";
        }
        while (n && n->next == nullptr) {
            n = n->parent;
            if (n == node) return out;
            out += "</" + markup_name(n) + ">";
        }
        if (n) n = n->next;
    }
    return out;
}

// An element whose content is HTML: its text, or its markup when it holds
// elements (an unescaped HTML body), so nothing inside it is lost.
std::string html_body(const xmlNode* node) {
    return has_element_child(node) ? inner_markup(node) : text_of(node);
}

std::optional<Timestamp> parse_date(const std::string& s) {
    if (auto t = parse_lenient_datetime(s)) return t->time;
    return std::nullopt;
}

// The texts an entry gives for one of its dates: its own element first,
// then the others (Dublin Core, older Atom names), each in document order.
struct DateTexts {
    std::vector<std::string> primary, secondary;
    std::optional<Timestamp> first() const {
        for (const auto* list : {&primary, &secondary})
            for (const std::string& c : *list)
                if (auto t = parse_date(c)) return t;
        return std::nullopt;
    }
};

// xml:base in scope, resolved against the outer base.
std::string base_for(const xmlNode* node, const std::string& outer) {
    std::vector<std::string> bases;
    for (const xmlNode* n = node; n && is_element(n); n = n->parent)
        if (auto b = attr_ns(n, chars(XML_XML_NAMESPACE), "base")) bases.push_back(std::move(*b));
    std::optional<Url> cur;
    if (!outer.empty()) cur = Url::parse(outer);
    for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
        auto next = Url::parse(*it, cur ? &*cur : nullptr);
        if (next) cur = next;
    }
    return cur ? cur->serialize() : std::string();
}

struct XmlCtx {
    std::string base_url;
};

std::string resolve(const std::string& href, const xmlNode* at, const XmlCtx& ctx) {
    std::string h(text::trim(href));
    if (h.empty()) return h;
    if (Url::parse(h)) return h;  // already absolute: keep as written
    const std::string base = base_for(at, ctx.base_url);
    if (base.empty()) return h;
    auto b = Url::parse(base);
    if (!b) return h;
    if (auto r = Url::parse(h, &*b)) return r->serialize();
    return h;
}

std::string trimmed_text(const xmlNode* node) { return std::string(text::trim(text_of(node))); }

// An Atom link; without rel it is the alternate link.
FeedLink atom_link(const xmlNode* node, const XmlCtx& ctx) {
    return {resolve(attr(node, "href").value_or(""), node, ctx), attr(node, "rel").value_or("alternate")};
}

// ---------------------------------------------------------------- text constructs

enum class TextKind { Text, Html, Xhtml };

// How an Atom text construct holds its text (Atom 1.0 type, Atom 0.3 type
// and mode).
TextKind construct_kind(const xmlNode* node) {
    const std::string type = text::ascii_lower(text::trim(attr(node, "type").value_or("text")));
    const std::string mode = text::ascii_lower(text::trim(attr(node, "mode").value_or("xml")));
    if (mode == "escaped") return TextKind::Html;
    if (type.find("xhtml") != std::string::npos) return TextKind::Xhtml;
    if (type.find("html") != std::string::npos) return TextKind::Html;
    return TextKind::Text;
}

// The bytes of a base64 body (line breaks allowed); the text itself when it
// is not base64.
std::string base64_text(const std::string& raw) {
    std::string compact;
    compact.reserve(raw.size());
    for (const char c : raw)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact.push_back(c);
    try {
        return charset::utf8_or_windows1252(platform::base64_decode(compact));
    } catch (const Error&) {
        return raw;
    }
}

bool is_base64_mode(const xmlNode* node) {
    return text::iequals_ascii(text::trim(attr(node, "mode").value_or("")), "base64");
}

// An XHTML construct's wrapper div, when there is one.
const xmlNode* xhtml_div(const xmlNode* node) {
    for (const xmlNode* c = node->children; c; c = c->next)
        if (is_element(c) && chars(c->name) == "div") return c;
    return node;
}

// A title as plain text, whitespace runs collapsed: an HTML title loses its
// markup and has its references decoded.
std::string plain_title(const std::string& raw, bool html) {
    return html ? html::fragment_text(raw) : text::collapse_whitespace(raw);
}

std::string atom_title(const xmlNode* node) {
    const TextKind kind = construct_kind(node);
    if (is_base64_mode(node)) return plain_title(base64_text(text_of(node)), kind != TextKind::Text);
    return plain_title(text_of(node, true), kind == TextKind::Html);
}

// RSS does not say what its titles hold. Feeds often escape references
// twice ("&amp;rsquo;"), so those are decoded; a title that reads as HTML
// ("Patch <b>now</b>") loses its markup, while a '<' in words about markup
// ("XSS via <svg onload>") stays text.
std::string rss_title(const xmlNode* node) {
    const std::string raw = text_of(node, true);
    if (html::looks_like_html(raw)) return html::fragment_text(raw);
    return text::collapse_whitespace(decode_html_references(raw));
}

// Whether an Atom 1.0 content or summary holds base64: its type is a media
// type that is neither text, HTML, XHTML nor XML.
bool is_base64_type(const xmlNode* node) {
    const auto type = attr(node, "type");
    if (!type) return false;
    const std::string lower = text::ascii_lower(*type);
    // Media types may carry parameters ("application/xml; charset=utf-8").
    const std::string_view t = text::trim(std::string_view(lower).substr(0, lower.find(';')));
    if (t.empty() || t == "text" || t == "html" || t == "xhtml") return false;
    return !(t.starts_with("text/") || t.ends_with("+xml") || t.ends_with("/xml"));
}

// An Atom summary or content body: HTML stays HTML, XHTML becomes its markup;
// base64 (Atom 0.3's mode, Atom 1.0's other media types) is decoded.
std::string atom_body(const xmlNode* node, bool atom10) {
    if (is_base64_mode(node) || (atom10 && is_base64_type(node))) return base64_text(text_of(node));
    if (construct_kind(node) == TextKind::Xhtml) return inner_markup(xhtml_div(node));
    return html_body(node);
}

// ---------------------------------------------------------------- RSS

bool is_permalink_guid(const xmlNode* guid) {
    const auto v = attr(guid, "isPermaLink");
    return !v || text::iequals_ascii(text::trim(*v), "true");
}

bool is_http_url(const std::string& s) {
    const auto u = Url::parse(s);
    return u && (u->scheme == "http" || u->scheme == "https");
}

FeedEntry rss_item(const xmlNode* item, const XmlCtx& ctx, std::string_view rss_ns, bool rdf) {
    FeedEntry e;
    DateTexts published, updated;
    bool has_rss_link = false;
    std::optional<std::string> permalink;
    for (const xmlNode* c = item->children; c; c = c->next) {
        if (!is_element(c)) continue;
        const QName q = qname(c);
        const bool plain = rdf ? (q.ns == kRss10Ns || q.ns == kRss090Ns) : q.ns == rss_ns;
        if (plain) {
            if (q.local == "title") {
                e.title = rss_title(c);
            } else if (q.local == "link") {
                has_rss_link = true;
                std::string href = resolve(text_of(c), c, ctx);
                if (!href.empty()) e.links.push_back({href, std::nullopt});
            } else if (q.local == "guid") {
                e.id = trimmed_text(c);
                if (is_permalink_guid(c) && is_http_url(e.id)) permalink = e.id;
            } else if (q.local == "description") {
                e.summary = html_body(c);
            } else if (q.local == "author") {
                e.authors.push_back({trimmed_text(c)});
            } else if (q.local == "pubDate") {
                published.primary.push_back(text_of(c));
            }
        } else if (q.ns == kDcNs) {
            if (q.local == "creator" && e.authors.empty())
                e.authors.push_back({trimmed_text(c)});
            else if (q.local == "date")
                published.secondary.push_back(text_of(c));
        } else if (q.ns == kDcTermsNs) {
            if (q.local == "issued" || q.local == "created")
                published.secondary.push_back(text_of(c));
            else if (q.local == "modified")
                updated.secondary.push_back(text_of(c));
        } else if (q.ns == kContentNs && q.local == "encoded") {
            e.content = FeedContent{html_body(c), std::string("text/html")};
        } else if (q.ns == kAtomNs) {
            if (q.local == "link") {
                FeedLink l = atom_link(c, ctx);
                if (!l.href.empty()) e.links.push_back(std::move(l));
            } else if (q.local == "updated") {
                updated.primary.push_back(text_of(c));
            }
        }
    }
    if (rdf && e.id.empty()) {
        if (auto about = attr_ns(item, kRdfNs, "about"))
            e.id = *about;
        else if (auto plain = attr(item, "rdf:about"))
            e.id = *plain;
    }
    // An item without <link> (and without an alternate Atom link) is linked
    // by its permalink guid.
    const bool has_alternate =
        std::any_of(e.links.begin(), e.links.end(), [](const FeedLink& l) { return l.rel == "alternate"; });
    if (!has_rss_link && !has_alternate && permalink)
        e.links.insert(e.links.begin(), FeedLink{*permalink, std::nullopt});
    e.published = published.first();
    e.updated = updated.first();
    return e;
}

// RSS 0.9x/2.0, with or without a namespace of its own: the items of the
// channel and those beside it, in document order.
ParsedFeed parse_rss(const xmlNode* rss, const XmlCtx& ctx) {
    const std::string_view ns = qname(rss).ns;
    ParsedFeed feed;
    bool found = false;
    for (const xmlNode* c = rss->children; c; c = c->next) {
        if (is(c, ns, "channel")) {
            found = true;
            for (const xmlNode* k = c->children; k; k = k->next) {
                if (is(k, ns, "title") && !feed.title)
                    feed.title = rss_title(k);
                else if (is(k, ns, "item"))
                    feed.entries.push_back(rss_item(k, ctx, ns, false));
            }
        } else if (is(c, ns, "item")) {
            found = true;
            feed.entries.push_back(rss_item(c, ctx, ns, false));
        }
    }
    if (!found) throw Error("RSS document without a channel");
    return feed;
}

ParsedFeed parse_rdf(const xmlNode* rdf, const XmlCtx& ctx) {
    ParsedFeed feed;
    bool found_channel = false;
    for (const xmlNode* c = rdf->children; c; c = c->next) {
        if (!is_element(c)) continue;
        const QName q = qname(c);
        if (q.ns != kRss10Ns && q.ns != kRss090Ns) continue;
        if (q.local == "channel") {
            found_channel = true;
            for (const xmlNode* t = c->children; t; t = t->next)
                if (is(t, q.ns, "title")) {
                    feed.title = rss_title(t);
                    break;
                }
        } else if (q.local == "item") {
            feed.entries.push_back(rss_item(c, ctx, {}, true));
        }
    }
    if (!found_channel && feed.entries.empty()) throw Error("RDF document that is not an RSS 1.0 feed");
    return feed;
}

// ---------------------------------------------------------------- Atom

FeedEntry atom_entry(const xmlNode* entry, const XmlCtx& ctx, std::string_view ns) {
    const bool atom10 = ns != kAtom03Ns;
    FeedEntry e;
    DateTexts published, updated;
    for (const xmlNode* c = entry->children; c; c = c->next) {
        if (!is_element(c)) continue;
        const QName q = qname(c);
        if (q.ns == kDcTermsNs) {
            if (q.local == "issued" || q.local == "created")
                published.secondary.push_back(text_of(c));
            else if (q.local == "modified")
                updated.secondary.push_back(text_of(c));
            continue;
        }
        if (q.ns == kDcNs && q.local == "date") {
            published.secondary.push_back(text_of(c));
            continue;
        }
        if (q.ns != ns) continue;
        if (q.local == "id") {
            e.id = trimmed_text(c);
        } else if (q.local == "title") {
            e.title = atom_title(c);
        } else if (q.local == "link") {
            e.links.push_back(atom_link(c, ctx));
        } else if (q.local == "author") {
            for (const xmlNode* n = c->children; n; n = n->next)
                if (is(n, ns, "name")) {
                    e.authors.push_back({trimmed_text(n)});
                    break;
                }
        } else if (q.local == "summary") {
            e.summary = atom_body(c, atom10);
        } else if (q.local == "content") {
            FeedContent content;
            content.content_type = attr(c, "type").value_or("text");
            if (!attr(c, "src")) content.body = atom_body(c, atom10);
            e.content = std::move(content);
        } else if (q.local == "published" || q.local == "issued") {
            published.primary.push_back(text_of(c));
        } else if (q.local == "created") {
            published.secondary.push_back(text_of(c));
        } else if (q.local == "updated" || q.local == "modified") {
            updated.primary.push_back(text_of(c));
        }
    }
    // Links with an empty href are not links.
    std::erase_if(e.links, [](const FeedLink& l) { return l.href.empty(); });
    e.published = published.first();
    e.updated = updated.first();
    return e;
}

ParsedFeed parse_atom(const xmlNode* root, const XmlCtx& ctx, std::string_view ns) {
    ParsedFeed feed;
    for (const xmlNode* c = root->children; c; c = c->next) {
        if (!is_element(c) || qname(c).ns != ns) continue;
        const std::string_view ln = qname(c).local;
        if (ln == "title" && !feed.title)
            feed.title = atom_title(c);
        else if (ln == "entry")
            feed.entries.push_back(atom_entry(c, ctx, ns));
    }
    return feed;
}

// ---------------------------------------------------------------- JSON Feed

std::optional<std::string> json_text(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return mapped_text(it->get_ref<const std::string&>());
}

ParsedFeed parse_json_feed(std::string_view utf8, const std::string& base_url) {
    nlohmann::json doc = nlohmann::json::parse(utf8, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw Error("not a feed: invalid JSON");
    auto version = json_text(doc, "version");
    if (!version || version->rfind("https://jsonfeed.org/version/1", 0) != 0)
        throw Error("not a feed: JSON without a JSON Feed version");
    ParsedFeed feed;
    feed.title = json_text(doc, "title");
    auto items = doc.find("items");
    if (items == doc.end() || !items->is_array()) throw Error("JSON Feed without items");
    std::optional<Url> base;
    if (auto home = json_text(doc, "home_page_url")) base = Url::parse(*home);
    if (!base && !base_url.empty()) base = Url::parse(base_url);
    auto resolve_json = [&](const std::string& href) {
        if (Url::parse(href) || !base) return href;
        if (auto r = Url::parse(href, &*base)) return r->serialize();
        return href;
    };
    for (const auto& item : *items) {
        if (!item.is_object()) continue;
        FeedEntry e;
        auto id = item.find("id");
        if (id != item.end()) {
            if (id->is_string())
                e.id = id->get<std::string>();
            else if (id->is_number_integer())
                e.id = std::to_string(id->get<long long>());
            else if (id->is_number())
                e.id = id->dump();
        }
        if (auto u = json_text(item, "url"); u && !u->empty())
            e.links.push_back({resolve_json(*u), std::string("alternate")});
        if (auto u = json_text(item, "external_url"); u && !u->empty())
            e.links.push_back({resolve_json(*u), std::string("related")});
        e.title = json_text(item, "title");
        auto authors = item.find("authors");
        if (authors != item.end() && authors->is_array()) {
            for (const auto& a : *authors)
                if (a.is_object())
                    if (auto n = json_text(a, "name")) e.authors.push_back({*n});
        } else {
            auto author = item.find("author");
            if (author != item.end() && author->is_object())
                if (auto n = json_text(*author, "name")) e.authors.push_back({*n});
        }
        e.summary = json_text(item, "summary");
        if (auto html = json_text(item, "content_html"))
            e.content = FeedContent{*html, std::string("text/html")};
        else if (auto txt = json_text(item, "content_text"))
            e.content = FeedContent{*txt, std::string("text/plain")};
        if (auto d = json_text(item, "date_published")) e.published = parse_date(*d);
        if (auto d = json_text(item, "date_modified")) e.updated = parse_date(*d);
        feed.entries.push_back(std::move(e));
    }
    return feed;
}

// Where the feed starts in a document that begins with something else:
// servers put warnings ("<b>Warning</b>: ...") or blank-looking junk before
// the XML. 0 when the document starts well, is an HTML page, or shows no
// feed in its head.
std::size_t start_after_junk(std::string_view head, const detail::DocumentStart& start) {
    if (start.kind == detail::DocumentStart::Json || start.kind == detail::DocumentStart::Unknown) return 0;
    if (start.kind == detail::DocumentStart::Element &&
        (detail::is_feed_root(start.root) || text::iequals_ascii(start.root, "html")))
        return 0;
    std::size_t best = std::string_view::npos;
    for (std::string_view mark : {"<?xml", "<rss", "<feed", "<rdf:RDF", "<RDF"}) {
        const std::size_t at = head.find(mark);
        if (at != std::string_view::npos && at < best) best = at;
    }
    if (best == std::string_view::npos) return 0;
    const detail::DocumentStart after = detail::document_start(head.substr(best));
    return after.kind == detail::DocumentStart::Element && detail::is_feed_root(after.root) ? best : 0;
}

}  // namespace

ParsedFeed parse_feed(std::string_view bytes, const std::string& base_url, std::string_view http_charset) {
    return detail::parse_feed(bytes, base_url, http_charset, detail::Repair::WhenNeeded);
}

ParsedFeed detail::parse_feed(std::string_view bytes, const std::string& base_url,
                              std::string_view http_charset, Repair repair) {
    const detail::FeedEncoding enc = detail::feed_encoding(bytes, http_charset);
    const std::string_view body = bytes.substr(enc.bom_length);

    // What the document starts with decides early whether it can be a feed
    // at all, so pages and noise cost no full decoding or parsing.
    constexpr std::size_t kHead = 64 * 1024;
    const std::string head = charset::to_utf8(body.substr(0, kHead), enc.name);
    detail::DocumentStart start = detail::document_start(head);
    const std::size_t junk = start_after_junk(head, start);
    if (junk > 0) start = detail::document_start(std::string_view(head).substr(junk));
    if (start.kind == detail::DocumentStart::NoMarkup) throw Error("not a feed: no markup at the start");
    if (start.kind == detail::DocumentStart::Element && !detail::is_feed_root(start.root))
        throw Error("not a feed: root element <" + text::repair_utf8(start.root) + ">");

    std::string decoded;
    std::string_view utf8 = body;
    if (enc.name != charset::kUtf8 || !text::is_valid_utf8(body)) {
        decoded = charset::to_utf8(body, enc.name);
        utf8 = decoded;
    }
    utf8.remove_prefix(std::min(junk, utf8.size()));
    const std::string_view trimmed = text::trim(utf8);
    if (!trimmed.empty() && trimmed.front() == '{') return parse_json_feed(trimmed, base_url);

    std::string error;
    const detail::XmlDocPtr doc = detail::read_feed_xml(utf8, error, repair);
    if (!doc) throw Error("XML error: " + error);
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    const XmlCtx ctx{base_url};
    const QName q = qname(root);
    if (q.local == "rss") return parse_rss(root, ctx);
    if (q.local == "RDF" && q.ns == kRdfNs) return parse_rdf(root, ctx);
    if (q.local == "feed" && (q.ns == kAtomNs || q.ns == kAtom03Ns)) return parse_atom(root, ctx, q.ns);
    // Hand-made feeds leave out Atom's namespace: such a feed reads as Atom 1.0.
    if (q.local == "feed" && q.ns.empty()) return parse_atom(root, ctx, {});
    throw Error("not a feed: root element <" + std::string(chars(root->name)) + ">");
}

ParsedFeed parse_feed_response(const HttpResponse& response, const std::string& request_url) {
    const std::optional<std::string> type = response.header("Content-Type");
    const std::string http_charset = type ? charset::content_type_charset(*type).value_or("") : std::string();
    return parse_feed(response.body, response.final_url.empty() ? request_url : response.final_url,
                      http_charset);
}

}  // namespace orvik::ingest
