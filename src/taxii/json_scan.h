#pragma once
// The JSON reading of the TAXII pull and of the stored objects: a text is
// scanned whole, without building anything of it, before any part of it is
// read. The scan is iterative and refuses nesting deeper than a bound, so
// no parse, dump or destruction of a tree that passed it recurses without
// bound; it hands out the members of an object as spans of the text, the
// elements of an array are walked one at a time, and a value is written in
// the form the JSON library writes its tree of it without making that tree.
// So a page of objects is read object by object, each in memory of the
// order of its text, and a string that is not valid Unicode is counted
// instead of refusing the whole text for one of them.
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Called for each member of the value when it is an object, in their order.
using JsonMemberVisitor = std::function<void(const JsonMember&)>;

struct JsonScan {
    bool is_object = false;
    // How many strings are not valid Unicode: bytes that are not UTF-8, or
    // an escaped surrogate without its other half.
    std::size_t invalid_strings = 0;
};

// Scans `text` (a leading byte-order mark is passed over) as one JSON value.
// Throws JsonNestingError for nesting deeper than `max_depth` containers,
// and for any other fault an Error with the JSON reader's own message.
JsonScan scan_json(std::string_view text, const JsonMemberVisitor& on_member = {},
                   std::size_t max_depth = kMaxJsonDepth);

// scan_json, and also an Error with the JSON reader's message for what it
// refuses to make a tree of (a string that is not valid Unicode, a number
// out of its range): for a document that is read as a whole.
JsonScan check_json_document(std::string_view text, const JsonMemberVisitor& on_member = {});

// The elements of an array whose text scan_json accepted (the value of a
// member), one at a time, each as its text.
class JsonElements {
public:
    explicit JsonElements(std::string_view array);
    // The next element; nothing after the last.
    std::optional<std::string_view> next();

private:
    std::string_view array_;
    std::size_t at_;
};

// The members of an object whose text scan_json accepted, from its opening
// brace, one at a time in their order; the text is not checked again.
class JsonMembers {
public:
    explicit JsonMembers(std::string_view object);
    // The next member; nothing after the last.
    std::optional<JsonMember> next();

private:
    std::string_view object_;
    std::size_t at_;
};

// The values of the wanted members of an object; of a repeated key the
// last one counts, as when the text is read whole. Empty for a key not met.
class LastMembers {
public:
    explicit LastMembers(std::initializer_list<std::string_view> keys);
    // Keeps the member's value when its key is wanted.
    void take(const JsonMember& member);
    // take, for the members scan_json hands out.
    JsonMemberVisitor visitor();
    // take, for each member of an object as JsonMembers reads it.
    void read(std::string_view object);
    std::string_view operator[](std::string_view key) const;

private:
    std::vector<std::pair<std::string_view, std::string_view>> wanted_;  // key, value
};

// The text of a string token that scan_json accepted, escapes decoded;
// nothing when it is not valid Unicode.
std::optional<std::string> json_string_text(std::string_view token);

// A value that scan_json accepted, written as the JSON library writes the
// tree it reads from it: no space, the members of each object in the order
// of their keys (of a repeated key, the last one), strings and numbers in
// its own form.
struct CanonicalJson {
    enum class Fault {
        none,
        unreadable,  // a string that is not valid Unicode, a number out of range
        too_long,    // longer than the bound it was given
    };
    std::string text;  // empty on a fault
    Fault fault = Fault::none;
};
CanonicalJson canonical_json(std::string_view value, std::size_t max_bytes);

}  // namespace orvik::taxii
