#include "ingest/feed_parser.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "base/error.h"
#include "base/text.h"
#include "base/time.h"
#include "base/url.h"

namespace orvik::ingest {
namespace {

constexpr const char* kAtomNs = "http://www.w3.org/2005/Atom";
constexpr const char* kAtom03Ns = "http://purl.org/atom/ns#";
constexpr const char* kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kRss10Ns = "http://purl.org/rss/1.0/";
constexpr const char* kRss090Ns = "http://my.netscape.com/rdf/simple/0.9/";
constexpr const char* kDcNs = "http://purl.org/dc/elements/1.1/";
constexpr const char* kContentNs = "http://purl.org/rss/1.0/modules/content/";
constexpr const char* kXmlNs = "http://www.w3.org/XML/1998/namespace";

// ---------------------------------------------------------------- encoding

std::string ascii_lower_copy(std::string_view s) { return text::ascii_lower(s); }

// The encoding named in an XML declaration at the very start, lower-cased, or "".
std::string declared_encoding(std::string_view bytes) {
    if (bytes.substr(0, 5) != "<?xml") return {};
    auto end = bytes.find("?>");
    if (end == std::string_view::npos || end > 512) return {};
    std::string_view decl = bytes.substr(0, end);
    auto pos = decl.find("encoding");
    if (pos == std::string_view::npos) return {};
    pos += 8;
    while (pos < decl.size() && (decl[pos] == ' ' || decl[pos] == '\t' || decl[pos] == '\r' || decl[pos] == '\n')) ++pos;
    if (pos >= decl.size() || decl[pos] != '=') return {};
    ++pos;
    while (pos < decl.size() && (decl[pos] == ' ' || decl[pos] == '\t' || decl[pos] == '\r' || decl[pos] == '\n')) ++pos;
    if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
    char q = decl[pos++];
    auto close = decl.find(q, pos);
    if (close == std::string_view::npos) return {};
    return ascii_lower_copy(decl.substr(pos, close - pos));
}

// windows-1252 bytes 0x80..0x9F; the rest of the range maps to Latin-1.
constexpr char32_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

std::string cp1252_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (unsigned char c : bytes) {
        if (c < 0x80) out.push_back(static_cast<char>(c));
        else if (c < 0xA0) text::append_utf8(out, kCp1252High[c - 0x80]);
        else text::append_utf8(out, c);
    }
    return out;
}

// Converts with iconv; undecodable bytes become U+FFFD. nullopt when iconv
// does not know the encoding.
std::optional<std::string> iconv_to_utf8(std::string_view bytes, const std::string& encoding) {
    iconv_t cd = iconv_open("UTF-8", encoding.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    out.reserve(bytes.size() * 2);
    std::vector<char> in(bytes.begin(), bytes.end());
    char* inp = in.data();
    size_t inleft = in.size();
    char buf[8192];
    while (inleft > 0) {
        char* outp = buf;
        size_t outleft = sizeof buf;
        size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
        out.append(buf, static_cast<size_t>(outp - buf));
        if (r == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // EILSEQ or EINVAL: skip one byte and mark it.
            out += "\xEF\xBF\xBD";
            ++inp;
            --inleft;
        }
    }
    char* outp = buf;
    size_t outleft = sizeof buf;
    iconv(cd, nullptr, nullptr, &outp, &outleft);
    out.append(buf, static_cast<size_t>(outp - buf));
    iconv_close(cd);
    return out;
}

// ---------------------------------------------------------------- XML helpers

struct XmlCtx {
    std::string base_url;
};

// Namespace URI of a prefix as seen from `node` (walking up the tree).
std::string ns_uri(pugi::xml_node node, std::string_view prefix) {
    std::string attr = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
    if (prefix == "xml") return kXmlNs;
    for (pugi::xml_node n = node; n; n = n.parent()) {
        if (n.type() != pugi::node_element) continue;
        if (auto a = n.attribute(attr.c_str())) return a.value();
    }
    return {};
}

std::string_view local_name(const char* name) {
    std::string_view n(name);
    auto colon = n.find(':');
    return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

std::string_view prefix_of(const char* name) {
    std::string_view n(name);
    auto colon = n.find(':');
    return colon == std::string_view::npos ? std::string_view() : n.substr(0, colon);
}

std::string element_ns(pugi::xml_node node) { return ns_uri(node, prefix_of(node.name())); }

bool is(pugi::xml_node node, std::string_view ns, std::string_view local) {
    return node.type() == pugi::node_element && local_name(node.name()) == local && element_ns(node) == ns;
}

// Unprefixed attribute value (attributes without a prefix have no namespace).
std::optional<std::string> attr(pugi::xml_node node, const char* name) {
    if (auto a = node.attribute(name)) return std::string(a.value());
    return std::nullopt;
}

// All text and CDATA children, concatenated.
std::string text_of(pugi::xml_node node) {
    std::string out;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
    }
    return out;
}

// The inner markup of an element (for XHTML content).
std::string inner_xml(pugi::xml_node node) {
    struct Writer : pugi::xml_writer {
        std::string out;
        void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
    } w;
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        c.print(w, "", pugi::format_raw | pugi::format_no_declaration);
    return w.out;
}

std::optional<Timestamp> parse_date(const std::string& s) {
    std::string_view t = text::trim(s);
    if (t.empty()) return std::nullopt;
    if (auto r = parse_rfc3339(t)) return r;
    return parse_rfc2822(t);
}

// xml:base in scope, resolved against the outer base.
std::string base_for(pugi::xml_node node, const std::string& outer) {
    std::vector<std::string> bases;
    for (pugi::xml_node n = node; n; n = n.parent()) {
        if (n.type() != pugi::node_element) continue;
        if (auto a = n.attribute("xml:base")) bases.emplace_back(a.value());
    }
    std::optional<Url> cur;
    if (!outer.empty()) cur = Url::parse(outer);
    for (auto it = bases.rbegin(); it != bases.rend(); ++it) {
        auto next = Url::parse(*it, cur ? &*cur : nullptr);
        if (next) cur = next;
    }
    return cur ? cur->serialize() : std::string();
}

std::string resolve(const std::string& href, pugi::xml_node at, const XmlCtx& ctx) {
    std::string h(text::trim(href));
    if (h.empty()) return h;
    if (auto abs = Url::parse(h)) return h;  // already absolute: keep as written
    std::string base = base_for(at, ctx.base_url);
    if (base.empty()) return h;
    auto b = Url::parse(base);
    if (!b) return h;
    if (auto r = Url::parse(h, &*b)) return r->serialize();
    return h;
}

// ---------------------------------------------------------------- RSS

FeedEntry rss_item(pugi::xml_node item, const XmlCtx& ctx, bool rdf) {
    FeedEntry e;
    std::optional<std::string> dc_date, pub_date, updated;
    for (pugi::xml_node c = item.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string ns = element_ns(c);
        std::string_view ln = local_name(c.name());
        bool plain = rdf ? (ns == kRss10Ns || ns == kRss090Ns) : ns.empty();
        if (plain) {
            if (ln == "title") e.title = text_of(c);
            else if (ln == "link") {
                std::string href = resolve(text_of(c), c, ctx);
                if (!href.empty()) e.links.push_back({href, std::nullopt});
            } else if (ln == "guid") {
                e.id = std::string(text::trim(text_of(c)));
            } else if (ln == "description") {
                e.summary = text_of(c);
            } else if (ln == "author") {
                e.authors.push_back({std::string(text::trim(text_of(c)))});
            } else if (ln == "pubDate") {
                pub_date = text_of(c);
            }
        } else if (ns == kDcNs) {
            if (ln == "creator" && e.authors.empty()) e.authors.push_back({std::string(text::trim(text_of(c)))});
            else if (ln == "date" && !dc_date) dc_date = text_of(c);
        } else if (ns == kContentNs && ln == "encoded") {
            e.content = FeedContent{text_of(c), std::string("text/html")};
        } else if (ns == kAtomNs) {
            if (ln == "link") {
                std::string href = resolve(attr(c, "href").value_or(""), c, ctx);
                if (!href.empty()) e.links.push_back({href, attr(c, "rel")});
            } else if (ln == "updated") {
                updated = text_of(c);
            }
        }
    }
    if (rdf && e.id.empty()) {
        if (auto about = item.attribute("rdf:about")) e.id = about.value();
        else {
            for (auto a = item.first_attribute(); a; a = a.next_attribute())
                if (local_name(a.name()) == "about" && ns_uri(item, prefix_of(a.name())) == kRdfNs) e.id = a.value();
        }
    }
    if (pub_date) e.published = parse_date(*pub_date);
    if (!e.published && dc_date) e.published = parse_date(*dc_date);
    if (updated) e.updated = parse_date(*updated);
    return e;
}

ParsedFeed parse_rss(pugi::xml_node rss, const XmlCtx& ctx) {
    ParsedFeed feed;
    pugi::xml_node channel;
    for (pugi::xml_node c = rss.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == "channel" && element_ns(c).empty()) {
            channel = c;
            break;
        }
    if (!channel) throw Error("RSS document without a channel");
    for (pugi::xml_node c = channel.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || !element_ns(c).empty()) continue;
        std::string_view ln = local_name(c.name());
        if (ln == "title" && !feed.title) feed.title = text_of(c);
        else if (ln == "item") feed.entries.push_back(rss_item(c, ctx, false));
    }
    // RSS 0.91/0.92 variants that put items beside the channel.
    for (pugi::xml_node c = rss.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c.name()) == "item" && element_ns(c).empty())
            feed.entries.push_back(rss_item(c, ctx, false));
    return feed;
}

ParsedFeed parse_rdf(pugi::xml_node rdf, const XmlCtx& ctx) {
    ParsedFeed feed;
    bool found_channel = false;
    for (pugi::xml_node c = rdf.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element) continue;
        std::string ns = element_ns(c);
        if (ns != kRss10Ns && ns != kRss090Ns) continue;
        std::string_view ln = local_name(c.name());
        if (ln == "channel") {
            found_channel = true;
            for (pugi::xml_node t = c.first_child(); t; t = t.next_sibling())
                if (t.type() == pugi::node_element && local_name(t.name()) == "title" && element_ns(t) == ns) {
                    feed.title = text_of(t);
                    break;
                }
        } else if (ln == "item") {
            feed.entries.push_back(rss_item(c, ctx, true));
        }
    }
    if (!found_channel && feed.entries.empty()) throw Error("RDF document that is not an RSS 1.0 feed");
    return feed;
}

// ---------------------------------------------------------------- Atom

// The text of an Atom text construct (type text, html or xhtml).
std::string atom_text(pugi::xml_node node) {
    std::string type = attr(node, "type").value_or("text");
    if (type == "xhtml") {
        for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
            if (c.type() == pugi::node_element && local_name(c.name()) == "div") return inner_xml(c);
        return inner_xml(node);
    }
    return text_of(node);
}

FeedEntry atom_entry(pugi::xml_node entry, const XmlCtx& ctx, const std::string& ns) {
    FeedEntry e;
    std::optional<std::string> published, updated;
    for (pugi::xml_node c = entry.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || element_ns(c) != ns) continue;
        std::string_view ln = local_name(c.name());
        if (ln == "id") e.id = std::string(text::trim(text_of(c)));
        else if (ln == "title") e.title = atom_text(c);
        else if (ln == "link") {
            std::string href = resolve(attr(c, "href").value_or(""), c, ctx);
            e.links.push_back({href, attr(c, "rel")});
        } else if (ln == "author") {
            for (pugi::xml_node n = c.first_child(); n; n = n.next_sibling())
                if (n.type() == pugi::node_element && local_name(n.name()) == "name" && element_ns(n) == ns) {
                    e.authors.push_back({std::string(text::trim(text_of(n)))});
                    break;
                }
        } else if (ln == "summary") e.summary = atom_text(c);
        else if (ln == "content") {
            FeedContent content;
            content.content_type = attr(c, "type").value_or("text");
            if (!attr(c, "src")) content.body = atom_text(c);
            e.content = std::move(content);
        } else if (ln == "published" || ln == "issued") {
            if (!published) published = text_of(c);
        } else if (ln == "updated" || ln == "modified") {
            if (!updated) updated = text_of(c);
        }
    }
    // Links with an empty href are not links.
    std::erase_if(e.links, [](const FeedLink& l) { return l.href.empty(); });
    if (published) e.published = parse_date(*published);
    if (updated) e.updated = parse_date(*updated);
    return e;
}

ParsedFeed parse_atom(pugi::xml_node root, const XmlCtx& ctx, const std::string& ns) {
    ParsedFeed feed;
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
        if (c.type() != pugi::node_element || element_ns(c) != ns) continue;
        std::string_view ln = local_name(c.name());
        if (ln == "title" && !feed.title) feed.title = atom_text(c);
        else if (ln == "entry") feed.entries.push_back(atom_entry(c, ctx, ns));
    }
    return feed;
}

// ---------------------------------------------------------------- JSON Feed

std::optional<std::string> json_text(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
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
            if (id->is_string()) e.id = id->get<std::string>();
            else if (id->is_number_integer()) e.id = std::to_string(id->get<long long>());
            else if (id->is_number()) e.id = id->dump();
        }
        if (auto u = json_text(item, "url"); u && !u->empty()) e.links.push_back({resolve_json(*u), std::string("alternate")});
        if (auto u = json_text(item, "external_url"); u && !u->empty()) e.links.push_back({resolve_json(*u), std::string("related")});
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
        if (auto html = json_text(item, "content_html")) e.content = FeedContent{*html, std::string("text/html")};
        else if (auto txt = json_text(item, "content_text")) e.content = FeedContent{*txt, std::string("text/plain")};
        if (auto d = json_text(item, "date_published")) e.published = parse_rfc3339(*d);
        if (auto d = json_text(item, "date_modified")) e.updated = parse_rfc3339(*d);
        feed.entries.push_back(std::move(e));
    }
    return feed;
}

}  // namespace

std::string feed_bytes_to_utf8(std::string_view bytes) {
    // Byte-order marks decide first.
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "\xEF\xBB\xBF", 3) == 0)
        return text::repair_utf8(bytes.substr(3));
    if (bytes.size() >= 2 && (std::memcmp(bytes.data(), "\xFF\xFE", 2) == 0 || std::memcmp(bytes.data(), "\xFE\xFF", 2) == 0)) {
        bool le = bytes[0] == '\xFF';
        if (auto r = iconv_to_utf8(bytes.substr(2), le ? "UTF-16LE" : "UTF-16BE")) return text::repair_utf8(*r);
    }
    if (bytes.size() >= 4 && bytes[0] == '<' && bytes[1] == '\0') {
        if (auto r = iconv_to_utf8(bytes, "UTF-16LE")) return text::repair_utf8(*r);
    }
    if (bytes.size() >= 4 && bytes[0] == '\0' && bytes[1] == '<') {
        if (auto r = iconv_to_utf8(bytes, "UTF-16BE")) return text::repair_utf8(*r);
    }
    std::string enc = declared_encoding(bytes);
    if (enc.empty() || enc == "utf-8" || enc == "utf8" || enc == "us-ascii" || enc == "ascii")
        return text::repair_utf8(bytes);
    if (enc == "windows-1252" || enc == "cp1252" || enc == "iso-8859-1" || enc == "latin1" ||
        enc == "latin-1" || enc == "iso_8859-1")
        return cp1252_to_utf8(bytes);
    if (auto r = iconv_to_utf8(bytes, text::ascii_upper(enc))) return text::repair_utf8(*r);
    return text::repair_utf8(bytes);
}

ParsedFeed parse_feed(std::string_view bytes, const std::string& base_url) {
    std::string utf8 = feed_bytes_to_utf8(bytes);
    std::string_view trimmed = text::trim(utf8);
    if (!trimmed.empty() && trimmed.front() == '{') return parse_json_feed(trimmed, base_url);

    pugi::xml_document doc;
    // No DOCTYPE processing, no entity expansion beyond the five XML ones and
    // character references.
    unsigned opts = (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~pugi::parse_doctype;
    opts &= ~pugi::parse_wconv_attribute;
    pugi::xml_parse_result res = doc.load_buffer(utf8.data(), utf8.size(), opts, pugi::encoding_utf8);
    if (!res) throw Error(std::string("XML error: ") + res.description() + " at offset " + std::to_string(res.offset));
    pugi::xml_node root = doc.document_element();
    if (!root) throw Error("empty document");
    XmlCtx ctx{base_url};
    std::string ns = element_ns(root);
    std::string_view ln = local_name(root.name());
    if (ln == "rss" && ns.empty()) return parse_rss(root, ctx);
    if (ln == "RDF" && ns == kRdfNs) return parse_rdf(root, ctx);
    if (ln == "feed" && (ns == kAtomNs || ns == kAtom03Ns)) return parse_atom(root, ctx, ns);
    throw Error("not a feed: root element <" + std::string(root.name()) + ">");
}

}  // namespace orvik::ingest
