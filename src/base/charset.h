#pragma once
// Bytes from outside into UTF-8 text by the encoding they declare: byte-order
// marks, the charset of a Content-Type, <meta charset> in HTML; labels read
// as browsers read them ("latin1" and "iso-8859-1" mean windows-1252).
// Conversion is lossy: what does not decode becomes U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::charset {

// Canonical names of the encodings handled without iconv.
inline constexpr std::string_view kUtf8 = "UTF-8";
inline constexpr std::string_view kWindows1252 = "windows-1252";

struct Bom {
    std::string_view encoding;  // "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"
    std::size_t length;
};
std::optional<Bom> sniff_bom(std::string_view bytes);

// The encoding a label names, as browsers read labels (trimmed, any case);
// nothing for a label they do not know.
std::optional<std::string> encoding_for_label(std::string_view label);
// As encoding_for_label, else the label itself when iconv knows it (XML
// declarations may name any encoding).
std::optional<std::string> any_encoding_for_label(std::string_view label);

// True for the UTF-16 and UTF-32 encodings (whose text is not ASCII-compatible).
bool is_wide_encoding(std::string_view encoding);

// The charset parameter of a Content-Type value ("text/html; charset=latin1").
std::optional<std::string> content_type_charset(std::string_view content_type);

// The label of a <meta charset> or <meta http-equiv="Content-Type"> in the
// first 1024 bytes of an HTML document.
std::optional<std::string> meta_charset(std::string_view html);

// The bytes converted from `encoding` (a name from the functions above) to
// UTF-8. Unknown encodings are read as UTF-8.
std::string to_utf8(std::string_view bytes, std::string_view encoding);

// The character of one windows-1252 byte (the five bytes the code page
// leaves undefined stand for the C1 controls of the same value).
char32_t windows1252_char(unsigned char byte);

// UTF-8 when the bytes are valid UTF-8, else windows-1252.
std::string utf8_or_windows1252(std::string_view bytes);

// An HTML page body as text: byte-order mark, then the Content-Type charset,
// then <meta> in the first 1024 bytes, then UTF-8 when valid, else windows-1252.
std::string html_to_utf8(std::string_view body, std::string_view content_type);

// Whether a decoded body is not text at all, judged over the whole of it.
// Counted are C0 control characters (but tab, line feed, form feed,
// carriage return and ESC, which opens the colour codes of a terminal log)
// and DEL, which text in any language holds practically none of and binary
// data read in any charset about one in nine, and C1 control and
// replacement characters (bytes invalid in the charset declared or
// detected, or undefined in windows-1252), which binary data read as UTF-8
// gives about half of and text in a wrongly declared or guessed charset up
// to a third. A stretch of text is binary when more than one
// character in kBinaryControlShare is a C0 control or DEL, or more than half
// are control or replacement characters. The body is binary when the whole
// text is, or any window of kBinaryWindowChars characters (windows begin
// every half window, the last one ends at the text's end, overlapping the
// one before; a shorter text is one window): so text followed by a binary
// tail of about a window or more is binary like a body binary throughout,
// while a few stray bytes anywhere are not.
inline constexpr std::size_t kBinaryControlShare = 16;
inline constexpr std::size_t kBinaryWindowChars = 8192;
bool is_binary_body(std::string_view decoded);

}  // namespace orvik::charset
