#pragma once
// The JSON reading of the TAXII pull and of the stored objects: a text is
// scanned whole, without building anything of it, before any tree is made
// of it or of a part of it. The scan is iterative and refuses nesting deeper
// than a bound, so no parse, dump or destruction of a tree that passed it
// recurses without bound; it hands out the members of an object and the
// elements of an array as spans of the text, so a page of objects is read
// object by object, and it notes the strings that are not valid Unicode
// instead of refusing the whole text for one of them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvik::taxii {

// Far above the nesting of any real STIX object or TAXII document.
inline constexpr std::size_t kMaxJsonDepth = 512;

// A text nested deeper than the bound: "nested deeper than {N} levels".
class JsonNestingError : public Error {
public:
    using Error::Error;
};

struct JsonMember {
    std::string_view key;    // the key's token, quotes included
    std::string_view value;  // the value's text
};

struct JsonScan {
    bool is_object = false;
    // The members of the value when it is an object, in their order.
    std::vector<JsonMember> members;
    // Where the strings (their opening quote) begin whose text is not valid
    // Unicode: bytes that are not UTF-8, or an escaped surrogate without its
    // other half. In increasing order.
    std::vector<std::size_t> invalid_strings;
};

// Scans `text` (a leading byte-order mark is passed over) as one JSON value.
// Throws JsonNestingError for nesting deeper than `max_depth` containers,
// and for any other fault an Error with the JSON reader's own message.
JsonScan scan_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The elements of an array whose text scan_json accepted (the value of a
// member), each as its text, in order.
std::vector<std::string_view> json_array_elements(std::string_view array);

// The text of a string token that scan_json accepted, escapes decoded;
// nothing when it is not valid Unicode.
std::optional<std::string> json_string_text(std::string_view token);

}  // namespace orvik::taxii
