#include "ingest/feed_xml.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstring>
#include <mutex>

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
        } else if (ch == '<' || ch == '&' || ch == '>' || ch == '"' || ch == '\'' || ch == '\t' || ch == '\n' ||
                   ch == '\r') {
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

    // Bytes consumed by the reference (or lone '&') at i.
    std::size_t reference(std::size_t i) {
        if (auto r = match_char_ref(s_.substr(i), true)) {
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
        if (is_name_start(next) || next == '/' || next == '!') return tag(i);
        out_ += "&lt;";
        return i + 1;
    }

    // A start or end tag: copied, with references in quoted values resolved
    // and a '<' inside them escaped.
    std::size_t tag(std::size_t i) {
        const std::size_t n = s_.size();
        out_.push_back('<');
        char quote = 0;
        char prev = 0;
        for (std::size_t k = i + 1; k < n; ++k) {
            const char c = s_[k];
            if (quote) {
                if (c == quote) {
                    quote = 0;
                    out_.push_back(c);
                } else if (c == '&') {
                    k += reference(k) - 1;
                } else if (c == '<') {
                    out_ += "&lt;";
                } else {
                    put(c);
                }
                continue;
            }
            if ((c == '"' || c == '\'') && prev == '=') quote = c;
            put(c);
            if (c == '>') return k + 1;
            if (!is_xml_space(c)) prev = c;
        }
        return n;
    }

    std::string_view s_;
    std::string out_;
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

XmlDocPtr read_xml(std::string_view prepared, std::string& error) {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) {
        error = "out of memory";
        return nullptr;
    }
    ctxt->sax->serror = ignore_error;
    const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                        XML_PARSE_IGNORE_ENC | XML_PARSE_COMPACT;
    Source source{prepared};
    XmlDocPtr doc(xmlCtxtReadIO(ctxt, read_source, nullptr, &source, nullptr, "UTF-8", options));
    if (!doc || xmlDocGetRootElement(doc.get()) == nullptr) {
        const char* msg = ctxt->lastError.message;
        error = msg != nullptr ? std::string(text::trim(msg)) : std::string("empty document");
        doc.reset();
    }
    xmlFreeParserCtxt(ctxt);
    return doc;
}

}  // namespace detail
}  // namespace orvik::ingest
