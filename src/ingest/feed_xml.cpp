#include "ingest/feed_xml.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/charset.h"
#include "base/html_entities.h"
#include "base/text.h"
#include "ingest/feed_parser.h"

namespace orvik::ingest {
namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Past blanks, control characters and byte-order marks: nothing a document
// may hold before its first markup.
std::size_t skip_leading(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) <= 0x20)
            ++i;
        else if (s.compare(i, 3, "\xEF\xBB\xBF") == 0)
            i += 3;
        else
            break;
    }
    return i;
}

bool is_name_start(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

namespace detail {
bool is_feed_root(std::string_view name) {
    const std::string_view local = local_name(name);
    return local == "rss" || local == "RDF" || local == "feed";
}
}  // namespace detail

namespace {

// The elements that hold entries, with or without a prefix.
bool is_feed_container(std::string_view name) {
    return detail::is_feed_root(name) || local_name(name) == "channel";
}

constexpr std::string_view kXhtmlNs = "http://www.w3.org/1999/xhtml";

// HTML's elements that never have content, written without their end tag in
// HTML ("<br>"). Feeds have elements of the same names ("source") that do
// have content, so this applies to HTML markup only.
bool is_html_empty_element(std::string_view name) {
    static constexpr std::string_view kNames[] = {"area",  "br",    "col",    "embed", "hr", "img",
                                                  "input", "param", "source", "track", "wbr"};
    for (auto k : kNames)
        if (text::iequals_ascii(name, k)) return true;
    return false;
}

// The feed elements whose content is text or HTML (Atom's text constructs
// and content, RSS's title, description and content:encoded): markup
// inside them is HTML.
bool is_text_construct(std::string_view local) {
    static constexpr std::string_view kNames[] = {"title",  "subtitle",  "tagline",     "summary", "content",
                                                  "rights", "copyright", "description", "encoded", "info"};
    for (auto k : kNames)
        if (local == k) return true;
    return false;
}

std::string_view name_prefix(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The encoding named in an XML declaration at the start, or "".
std::string declared_encoding(std::string_view bytes) {
    bytes.remove_prefix(skip_leading(bytes, 0));
    if (bytes.substr(0, 5) != "<?xml") return {};
    const std::size_t end = bytes.find("?>");
    if (end == std::string_view::npos || end > 512) return {};
    const std::string_view decl = bytes.substr(0, end);
    std::size_t pos = decl.find("encoding");
    if (pos == std::string_view::npos) return {};
    pos += 8;
    while (pos < decl.size() && is_xml_space(decl[pos])) ++pos;
    if (pos >= decl.size() || decl[pos] != '=') return {};
    ++pos;
    while (pos < decl.size() && is_xml_space(decl[pos])) ++pos;
    if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\'')) return {};
    const char q = decl[pos++];
    const std::size_t close = decl.find(q, pos);
    if (close == std::string_view::npos) return {};
    return std::string(decl.substr(pos, close - pos));
}

// The encoding of a document without a byte-order mark that its first
// bytes give away (XML's own detection: UTF-16 and UTF-32 by where the
// zero bytes of '<' fall, EBCDIC by "<?xm"); "" for ASCII-compatible text.
std::string encoding_by_first_bytes(std::string_view b) {
    if (b.size() < 4) return {};
    const auto* u = reinterpret_cast<const unsigned char*>(b.data());
    switch (xmlDetectCharEncoding(u, 4)) {
        case XML_CHAR_ENCODING_UCS4LE: return "UTF-32LE";
        case XML_CHAR_ENCODING_UCS4BE: return "UTF-32BE";
        case XML_CHAR_ENCODING_UTF16LE: return "UTF-16LE";
        case XML_CHAR_ENCODING_UTF16BE: return "UTF-16BE";
        case XML_CHAR_ENCODING_EBCDIC: return "IBM037";
        default: break;
    }
    // A document that starts with an element rather than a declaration.
    if (u[0] != 0 && u[1] == 0 && u[2] != 0 && u[3] == 0) return "UTF-16LE";
    if (u[0] == 0 && u[1] != 0 && u[2] == 0 && u[3] != 0) return "UTF-16BE";
    return {};
}

// The encoding the XML declaration names, when the text can be in it.
std::optional<std::string> encoding_from_declaration(std::string_view text_in_ascii) {
    const std::string label = declared_encoding(text_in_ascii);
    if (label.empty()) return std::nullopt;
    auto enc = charset::any_encoding_for_label(label);
    // A declaration of UTF-16 or UTF-32 in a document whose bytes read as
    // ASCII is wrong about itself.
    if (enc && charset::is_wide_encoding(*enc)) return std::nullopt;
    return enc;
}

// Past the DOCTYPE at s[i] (internal subset and quoted strings included);
// npos when it never ends.
std::size_t doctype_end(std::string_view s, std::size_t i) {
    char quote = 0;
    int depth = 0;
    for (std::size_t k = i + 9; k < s.size(); ++k) {
        const char c = s[k];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            if (depth > 0) --depth;
        } else if (c == '>' && depth == 0) {
            return k + 1;
        }
    }
    return std::string_view::npos;
}

void put_ref_value(std::string& out, std::string_view value) {
    for (const char ch : value) {
        const auto u = static_cast<unsigned char>(ch);
        if (u >= 0x80) {
            out.push_back(ch);
        } else if (ch == '<' || ch == '&' || ch == '>' || ch == '"' || ch == '\'' || ch == '\t' ||
                   ch == '\n' || ch == '\r') {
            out += "&#";
            out += std::to_string(u);
            out.push_back(';');
        } else if (u >= 0x20) {
            out.push_back(ch);
        }
    }
}

class Preparer {
public:
    explicit Preparer(std::string_view s) : s_(s) { out_.reserve(s.size() + s.size() / 16 + 16); }

    std::string run() {
        std::size_t i = 0;
        i = skip_leading(s_, i);
        while (i < s_.size()) {
            const char c = s_[i];
            if (c == '&') {
                i += reference(i);
            } else if (c != '<') {
                put(c);
                ++i;
            } else {
                i = markup(i);
            }
        }
        while (!open_.empty()) close_innermost();
        return std::move(out_);
    }

private:
    void put(char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') return;
        out_.push_back(c);
    }
    void put_range(std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) put(s_[k]);
    }
    bool at(std::size_t i, std::string_view lit) const { return s_.compare(i, lit.size(), lit) == 0; }

    // Bytes consumed by the reference (or lone '&') at i, which ends before `to`.
    std::size_t reference(std::size_t i, std::size_t to = std::string_view::npos) {
        if (auto r = match_char_ref(s_.substr(i, to == std::string_view::npos ? to : to - i), true)) {
            put_ref_value(out_, r->value);
            return r->length;
        }
        out_ += "&amp;";
        return 1;
    }

    // The markup that starts at s_[i] == '<'; returns where the scan goes on.
    std::size_t markup(std::size_t i) {
        const std::size_t n = s_.size();
        if (at(i, "<!--")) {
            const std::size_t end = s_.find("-->", i + 4);
            return end == std::string_view::npos ? n : end + 3;
        }
        if (at(i, "<![CDATA[")) {
            const std::size_t end = s_.find("]]>", i + 9);
            if (end == std::string_view::npos) {
                put_range(i, n);
                out_ += "]]>";
                return n;
            }
            put_range(i, end + 3);
            return end + 3;
        }
        if (i + 9 <= n && text::iequals_ascii(s_.substr(i, 9), "<!DOCTYPE")) {
            const std::size_t end = doctype_end(s_, i);
            return end == std::string_view::npos ? n : end;
        }
        if (at(i, "<?")) {
            const std::size_t end = s_.find("?>", i + 2);
            const std::size_t stop = end == std::string_view::npos ? n : end + 2;
            put_range(i, stop);
            return stop;
        }
        const char next = i + 1 < n ? s_[i + 1] : '\0';
        if (next == '!') return declaration(i);
        if (next == '/' && i + 2 < n && is_name_start(s_[i + 2])) return end_tag(i);
        if (is_name_start(next)) return start_tag(i);
        out_ += "&lt;";
        return i + 1;
    }

    // A declaration such as "<!ELEMENT ...>": copied up to its '>'.
    std::size_t declaration(std::size_t i) {
        const std::size_t n = s_.size();
        for (std::size_t k = i; k < n; ++k) {
            put(s_[k]);
            if (s_[k] == '>') return k + 1;
        }
        return n;
    }

    std::size_t name_end(std::size_t k) const {
        while (k < s_.size() && is_name_char(s_[k])) ++k;
        return k;
    }
    std::size_t skip_space(std::size_t k) const {
        while (k < s_.size() && is_xml_space(s_[k])) ++k;
        return k;
    }

    // An attribute value: references resolved, '<' and '"' escaped, for a
    // value written in double quotes.
    void put_value(std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const char c = s_[k];
            if (c == '&') {
                k += reference(k, to) - 1;
            } else if (c == '<') {
                out_ += "&lt;";
            } else if (c == '"') {
                out_ += "&quot;";
            } else {
                put(c);
            }
        }
    }

    // A start tag, written again in well-formed shape: every attribute
    // quoted and given a value, repeated and malformed ones dropped, HTML's
    // empty elements closed. A tag cut off by another '<' or by the end of
    // the text ends there.
    std::size_t start_tag(std::size_t i) {
        const std::size_t n = s_.size();
        std::size_t k = name_end(i + 1);
        const std::string_view name = s_.substr(i + 1, k - i - 1);
        const bool kept = open_.size() < kMaxDepth;
        const std::size_t mark = out_.size();
        const std::size_t prefixes_mark = xhtml_prefixes_.size();
        out_.push_back('<');
        out_.append(name);
        std::vector<std::string_view> seen;
        std::optional<bool> default_xhtml;  // set when the tag declares a default namespace
        bool empty = false;
        while (true) {
            k = skip_space(k);
            if (k >= n || s_[k] == '<') break;
            if (s_[k] == '>') {
                ++k;
                break;
            }
            if (s_[k] == '/' && k + 1 < n && s_[k + 1] == '>') {
                empty = true;
                k += 2;
                break;
            }
            if (!is_name_start(s_[k])) {
                ++k;
                continue;
            }
            const std::size_t attr_start = k;
            k = name_end(k);
            const std::string_view attr = s_.substr(attr_start, k - attr_start);
            std::size_t value_from = k, value_to = k;
            std::size_t after = skip_space(k);
            if (after < n && s_[after] == '=') {
                std::size_t v = skip_space(after + 1);
                if (v < n && (s_[v] == '"' || s_[v] == '\'')) {
                    const std::size_t close = s_.find(s_[v], v + 1);
                    // An unclosed quote ends at the tag's end, not the document's.
                    const std::size_t stop =
                        close != std::string_view::npos ? close : std::min(s_.find('>', v + 1), n);
                    value_from = v + 1;
                    value_to = stop;
                    k = stop < n && stop == close ? stop + 1 : stop;
                } else {
                    std::size_t e = v;
                    while (e < n && !is_xml_space(s_[e]) && s_[e] != '>' && s_[e] != '<' &&
                           !(s_[e] == '/' && e + 1 < n && s_[e + 1] == '>'))
                        ++e;
                    value_from = v;
                    value_to = e;
                    k = e;
                }
            }
            if (std::find(seen.begin(), seen.end(), attr) != seen.end()) continue;
            seen.push_back(attr);
            out_.push_back(' ');
            out_.append(attr);
            out_ += "=\"";
            const std::size_t value_at = out_.size();
            put_value(value_from, value_to);
            out_.push_back('"');
            if (attr == "xmlns" || attr.starts_with("xmlns:")) {
                const bool xhtml =
                    std::string_view(out_).substr(value_at, out_.size() - 1 - value_at) == kXhtmlNs;
                if (attr == "xmlns")
                    default_xhtml = xhtml;
                else
                    xhtml_prefixes_.emplace_back(attr.substr(6), xhtml);
            }
        }
        if (!kept) {
            out_.resize(mark);  // too deep: the tag goes, its text stays
            xhtml_prefixes_.resize(prefixes_mark);
            return k;
        }
        // An entry stands right inside its channel or feed: what is still
        // open inside that (an earlier entry, a title never closed) ends
        // before it.
        std::size_t own_prefixes = prefixes_mark;
        if (!empty && (local_name(name) == "item" || local_name(name) == "entry")) {
            std::size_t keep = open_.size();
            while (keep > 0 && !is_feed_container(open_[keep - 1].name)) --keep;
            if (keep > 0 && keep < open_.size()) {
                const std::string tag_text = out_.substr(mark);
                const std::vector<std::pair<std::string_view, bool>> declared(
                    xhtml_prefixes_.begin() + static_cast<std::ptrdiff_t>(prefixes_mark),
                    xhtml_prefixes_.end());
                out_.resize(mark);
                xhtml_prefixes_.resize(prefixes_mark);
                while (open_.size() > keep) close_innermost();
                out_ += tag_text;
                own_prefixes = xhtml_prefixes_.size();
                xhtml_prefixes_.insert(xhtml_prefixes_.end(), declared.begin(), declared.end());
            }
        }
        // HTML's rule for empty elements holds for XHTML elements and for
        // unprefixed markup inside a text construct, never for feed elements
        // (Atom's and RSS's source, enclosure, category, link).
        const Open* parent = open_.empty() ? nullptr : &open_.back();
        const bool in_xhtml_default = default_xhtml.value_or(parent && parent->default_xhtml);
        const std::string_view prefix = name_prefix(name);
        const bool is_xhtml = prefix.empty() ? in_xhtml_default : prefix_is_xhtml(prefix);
        const bool html_markup = is_xhtml || (prefix.empty() && parent && parent->html_inside);
        if (html_markup && is_html_empty_element(local_name(name))) empty = true;
        if (empty) {
            xhtml_prefixes_.resize(own_prefixes);
            out_ += "/>";
            return k;
        }
        out_.push_back('>');
        const bool html_inside = html_markup || is_text_construct(local_name(name));
        open_.push_back(Open{std::string(name), html_inside, in_xhtml_default, own_prefixes});
        ++open_count_[open_.back().name];
        return k;
    }

    bool prefix_is_xhtml(std::string_view prefix) const {
        for (auto it = xhtml_prefixes_.rbegin(); it != xhtml_prefixes_.rend(); ++it)
            if (it->first == prefix) return it->second;
        return false;
    }

    // An end tag closes the innermost open element of its name and every
    // element opened inside it; one that closes nothing open is dropped.
    std::size_t end_tag(std::size_t i) {
        const std::size_t n = s_.size();
        const std::size_t k = name_end(i + 2);
        const std::string name(s_.substr(i + 2, k - i - 2));
        std::size_t stop = k;
        while (stop < n && s_[stop] != '>' && s_[stop] != '<') ++stop;
        if (stop < n && s_[stop] == '>') ++stop;
        const auto it = open_count_.find(name);
        if (it == open_count_.end() || it->second == 0) return stop;
        while (true) {
            const bool last = open_.back().name == name;
            close_innermost();
            if (last) return stop;
        }
    }

    void close_innermost() {
        const Open& top = open_.back();
        out_ += "</";
        out_ += top.name;
        out_.push_back('>');
        --open_count_[top.name];
        xhtml_prefixes_.resize(top.prefixes_mark);
        open_.pop_back();
    }

    // Deeper than this the reader would give up on the document.
    static constexpr std::size_t kMaxDepth = 200;

    // An open element: its name as written, whether what it holds is HTML
    // markup, whether its default namespace is XHTML, and where its
    // namespace prefixes begin in xhtml_prefixes_.
    struct Open {
        std::string name;
        bool html_inside;
        bool default_xhtml;
        std::size_t prefixes_mark;
    };

    std::string_view s_;
    std::string out_;
    std::vector<Open> open_;
    std::vector<std::pair<std::string_view, bool>> xhtml_prefixes_;  // prefix -> bound to XHTML
    std::unordered_map<std::string, std::size_t> open_count_;
};

void ignore_error(void*, xmlErrorPtr) {}

// The prepared text handed to the reader in the pieces it asks for.
struct Source {
    std::string_view rest;
};

int read_source(void* context, char* buffer, int len) {
    auto* src = static_cast<Source*>(context);
    const std::size_t n = std::min(src->rest.size(), static_cast<std::size_t>(len < 0 ? 0 : len));
    std::memcpy(buffer, src->rest.data(), n);
    src->rest.remove_prefix(n);
    return static_cast<int>(n);
}

}  // namespace

std::string feed_bytes_to_utf8(std::string_view bytes, std::string_view http_charset) {
    const detail::FeedEncoding enc = detail::feed_encoding(bytes, http_charset);
    return charset::to_utf8(bytes.substr(enc.bom_length), enc.name);
}

namespace detail {

FeedEncoding feed_encoding(std::string_view bytes, std::string_view http_charset) {
    if (auto bom = charset::sniff_bom(bytes)) return {std::string(bom->encoding), bom->length};
    const std::string by_bytes = encoding_by_first_bytes(bytes);
    if (!http_charset.empty())
        if (auto enc = charset::any_encoding_for_label(http_charset))
            // A wide charset for a body that plainly starts in ASCII is a
            // server's mistake.
            if (!(charset::is_wide_encoding(*enc) && by_bytes.empty())) return {std::move(*enc)};
    if (by_bytes == "IBM037") {
        // The declaration tells which EBCDIC page; read it in the common one.
        const std::string head = charset::to_utf8(bytes.substr(0, 256), by_bytes);
        return {encoding_from_declaration(head).value_or(by_bytes)};
    }
    if (!by_bytes.empty()) return {by_bytes};
    if (auto enc = encoding_from_declaration(bytes)) return {std::move(*enc)};
    return {std::string(text::is_valid_utf8(bytes) ? charset::kUtf8 : charset::kWindows1252)};
}

DocumentStart document_start(std::string_view s) {
    std::size_t i = 0;
    while (true) {
        i = skip_leading(s, i);
        if (i >= s.size()) return {DocumentStart::Unknown, {}};
        if (s[i] == '{') return {DocumentStart::Json, {}};
        if (s[i] != '<' || i + 1 >= s.size()) return {DocumentStart::NoMarkup, {}};
        std::size_t end = std::string_view::npos;
        if (s.compare(i, 2, "<?") == 0) {
            end = s.find("?>", i + 2);
            if (end != std::string_view::npos) end += 2;
        } else if (s.compare(i, 4, "<!--") == 0) {
            end = s.find("-->", i + 4);
            if (end != std::string_view::npos) end += 3;
        } else if (i + 9 <= s.size() && text::iequals_ascii(s.substr(i, 9), "<!DOCTYPE")) {
            end = doctype_end(s, i);
        } else if (is_name_start(s[i + 1])) {
            std::size_t k = i + 1;
            while (k < s.size() && !is_xml_space(s[k]) && s[k] != '>' && s[k] != '/') ++k;
            if (k >= s.size()) return {DocumentStart::Unknown, {}};
            return {DocumentStart::Element, std::string(s.substr(i + 1, k - i - 1))};
        } else {
            return {DocumentStart::NoMarkup, {}};
        }
        if (end == std::string_view::npos || end > s.size()) return {DocumentStart::Unknown, {}};
        i = end;
    }
}

std::string prepare_xml(std::string_view utf8) { return Preparer(utf8).run(); }

namespace {

// Reads UTF-8 with no network, no DTD and no entity substitution, streaming
// it to the reader (no copy of the whole text). Without recovery, a
// document that is not well-formed gives nothing.
XmlDocPtr read_utf8_xml(std::string_view text, bool recover, std::string& error) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    ctxt->sax->serror = ignore_error;
    int options =
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;
    if (recover) options |= XML_PARSE_RECOVER;
    Source source{text};
    XmlDocPtr doc(xmlCtxtReadIO(ctxt, read_source, nullptr, &source, nullptr, "UTF-8", options));
    if (doc && !recover && !ctxt->wellFormed) doc.reset();
    if (doc && xmlDocGetRootElement(doc.get()) == nullptr) doc.reset();
    if (!doc) {
        const char* msg = ctxt->lastError.message;
        error = msg != nullptr ? std::string(text::trim(msg)) : std::string("empty document");
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

}  // namespace

XmlDocPtr read_xml(std::string_view prepared, std::string& error) {
    return read_utf8_xml(prepared, true, error);
}

XmlDocPtr read_feed_xml(std::string_view utf8, std::string& error, Repair repair) {
    // A DOCTYPE may declare entities, which are never expanded: such a
    // document always goes through the repair, which drops the DOCTYPE and
    // reads references by the HTML names.
    if (repair == Repair::WhenNeeded && utf8.find("<!DOCTYPE") == std::string_view::npos)
        if (XmlDocPtr doc = read_utf8_xml(utf8, false, error)) return doc;
    return read_xml(prepare_xml(utf8), error);
}

}  // namespace detail
}  // namespace orvik::ingest
