#pragma once
// HTML character references: the HTML5 list of named references and the
// rules for numeric ones, as browsers read them in text.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The value (UTF-8) of a named reference; `name` without '&' and ';'.
std::optional<std::string_view> html_named_reference(std::string_view name);

// The character a numeric reference stands for: 0, surrogates and values
// beyond U+10FFFF give U+FFFD; 0x80 to 0x9F are read as windows-1252.
char32_t html_numeric_reference(unsigned long long value);

struct CharRef {
    std::size_t length = 0;  // bytes consumed, from the '&'
    std::string value;       // UTF-8
};

// The reference that starts at s[0] ('&'), or nothing. With `strict` (XML),
// a reference must end with ';'; without it (HTML text), numeric references
// may lack it and the legacy names match as the longest prefix.
std::optional<CharRef> match_char_ref(std::string_view s, bool strict);

// Every reference of an HTML text decoded; a '&' that starts none stays.
std::string decode_html_references(std::string_view s);

}  // namespace orvik
