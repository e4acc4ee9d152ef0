#pragma once
// UTF-8 text helpers. Whitespace is exactly the Unicode White_Space set.
// Lengths and cuts count UTF-8 bytes; a cut never splits a character.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::text {

bool is_valid_utf8(std::string_view s);
// Lossy repair: every invalid sequence becomes U+FFFD. Valid input is returned unchanged.
std::string repair_utf8(std::string_view s);

bool is_white_space(char32_t c);   // Unicode White_Space property
bool is_alphabetic(char32_t c);    // Unicode Alphabetic (libunistring)
bool is_uppercase(char32_t c);     // Unicode Uppercase
bool is_lowercase(char32_t c);     // Unicode Lowercase
bool is_numeric(char32_t c);       // Unicode Numeric (Nd, Nl, No)
bool is_alphanumeric(char32_t c);  // alphabetic or numeric
// A word character as the regex engine's \w and \b see it (Unicode TR18):
// Alphabetic, a mark, a decimal digit, connector punctuation or a join control.
bool is_word_char(char32_t c);
// A closing quote or bracket that may stand between a sentence's final
// mark and what follows it: '"', "'", ')', ']', U+00BB, U+2019, U+201D.
bool is_closing_char(char32_t c);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
bool is_blank(std::string_view s);  // empty or whitespace only
// Trimmed, every inner whitespace run one blank.
std::string collapse_whitespace(std::string_view s);

// Largest index <= max_bytes that is a character boundary of s.
std::size_t floor_char_boundary(std::string_view s, std::size_t max_bytes);
// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view s, std::size_t max_bytes);

// Full Unicode lower / upper casing (libunistring). Input must be valid UTF-8
// (invalid input is repaired first).
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view s, std::string_view prefix);
// A-Z or a-z: the letters that may open a tag or an encoding label.
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
inline bool is_ascii_hex(char c) { return hex_value(c) >= 0; }

// Decoding / encoding. decode() repairs invalid input first.
std::u32string decode(std::string_view s);
std::string encode(std::u32string_view s);
void append_utf8(std::string& out, char32_t c);
// Decodes the character starting at byte i (i must be a boundary); advances i.
// Invalid bytes decode as U+FFFD, one byte each.
char32_t next_char(std::string_view s, std::size_t& i);
std::size_t char_count(std::string_view s);

// Lines split at '\n'; a '\r' just before the '\n' (or at the very end) belongs to the break.
std::vector<std::string_view> split_lines(std::string_view s);
// Whitespace-separated words (Unicode White_Space).
std::vector<std::string_view> split_whitespace(std::string_view s);
// The number of words split_whitespace finds, without building them;
// counting stops once it reaches `stop_at` (for "at least n words" tests).
std::size_t count_words(std::string_view s, std::size_t stop_at = static_cast<std::size_t>(-1));

// The length of the longest prefix of `s` that is printable ASCII
// (0x20-0x7E): text that terminal_safe keeps, one display column a byte.
std::size_t printable_ascii_run(std::string_view s);

// Terminal display columns (East Asian wide = 2, combining = 0).
std::size_t display_width(std::string_view s);

// The text up to and including the character that starts at byte `end`, so
// a pattern's closing word boundary sees it.
std::string_view through_next_char(std::string_view s, std::size_t end);

std::string replace_all(std::string_view s, std::string_view from, std::string_view to);
// replace_all for the occurrences of `token` that stand as a whole token:
// where its first (last) character is a token character, the character
// before (after) it is none. Token characters are ASCII letters and digits,
// "-._~%" and every byte of a non-ASCII character, so a secret "00" goes
// from "admin:00@host" but stays in "2001" and "00.5".
std::string replace_token(std::string_view s, std::string_view token, std::string_view to);

// A size as a bound is named in messages: "1 GiB", "16 MiB", "100 KiB", else "N bytes".
std::string byte_size_text(std::size_t bytes);
// A duration as a bound is named in messages: "60 s", or "1500 ms" when not whole seconds.
std::string duration_text(std::chrono::milliseconds d);

// Text as it may be shown on a terminal: C0 controls other than line feed
// and DEL become "\x1b" (two lower-case hex digits), C1 controls and the
// bidirectional overrides and isolates (U+202A-U+202E, U+2066-U+2069) become
// "\u{202e}", and each byte of an invalid UTF-8 sequence becomes "\x..".
// Everything else is kept. The result holds none of these characters, so
// escaping it again changes nothing.
std::string terminal_safe(std::string_view s);

// Text a peer sent (a page title, a collection id, a reply body) as a line
// quotes it: invalid UTF-8 repaired, line feed, carriage return and tab
// written "\n", "\r" and "\t", every other control character and the
// bidirectional overrides and isolates "\u{7F}", so that the text cannot
// end the line it stands in or print one of its own. At most `cap` bytes of
// it; a cut text says how long it was ("... (6000 bytes in all)").
std::string printable_peer_text(std::string_view s, std::size_t cap = static_cast<std::size_t>(-1));

}  // namespace orvik::text
