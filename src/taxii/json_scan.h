#pragma once
// The JSON reading of the TAXII pull and of the stored objects: a text is
// scanned whole, without building anything of it, before any part of it is
// read. The scan is iterative and refuses nesting deeper than a bound, so
// no parse, dump or destruction of a tree that passed it recurses without
// bound. It records where its larger containers end, so that any walk over
// the text skips a value in a step or a few bytes: every walk below is
// linear in the text, whatever its shape. The walks take only the values
// that a scan handed out (`JsonValue`): the members of an object and the
// elements of an array one at a time, and a value written in the form the
// JSON library writes its tree of it without making that tree. So a page of
// objects is read object by object, each in memory of the order of its
// text, and a string that is not valid Unicode is counted instead of
// refusing the whole text for one of them.
#include <cstddef>
#include <initializer_list>
#include <memory>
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

struct JsonIndex;   // where the containers of a scanned text end
class JsonScanner;  // makes ScannedJson
struct JsonWalker;  // the walks over a scanned text

// One value of a text that a scan accepted, as its text. Only a scan and
// the walks over its values make one: it stays valid while its ScannedJson
// and the text live.
class JsonValue {
public:
    std::string_view text() const { return text_; }
    bool is_object() const { return text_.front() == '{'; }
    bool is_array() const { return text_.front() == '['; }
    bool is_string() const { return text_.front() == '"'; }

private:
    friend class ScannedJson;
    friend struct JsonWalker;
    JsonValue(const JsonIndex* index, std::string_view text) : index_(index), text_(text) {}
    const JsonIndex* index_;
    std::string_view text_;  // never empty
};

// A text that the scan accepted (it refers to the text, which must outlive it).
class ScannedJson {
public:
    ScannedJson(ScannedJson&&) noexcept;
    ScannedJson& operator=(ScannedJson&&) noexcept;
    ~ScannedJson();
    // The value, without a leading byte-order mark and white space.
    JsonValue root() const;
    bool is_object() const { return root().is_object(); }
    // How many strings are not valid Unicode: bytes that are not UTF-8, or
    // an escaped surrogate without its other half.
    std::size_t invalid_strings() const { return invalid_strings_; }

private:
    friend class JsonScanner;
    ScannedJson(std::unique_ptr<JsonIndex> index, std::string_view root, std::size_t invalid_strings);
    std::unique_ptr<JsonIndex> index_;  // where it is does not move with the scan
    std::string_view root_;
    std::size_t invalid_strings_ = 0;
};

// Scans `text` (a leading byte-order mark is passed over) as one JSON value.
// Throws JsonNestingError for nesting deeper than `max_depth` containers,
// and for any other fault an Error with the JSON reader's own message (a
// text of 4 GiB or more is refused as such).
ScannedJson scan_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// scan_json, and also an Error with the JSON reader's message for what it
// refuses to make a tree of (a string that is not valid Unicode, a number
// out of its range): for a document that is read as a whole.
ScannedJson check_json_document(std::string_view text);

struct JsonMember {
    JsonValue key;  // the key's string token, quotes included
    JsonValue value;
};

// The elements of an array, one at a time, each as its value.
class JsonElements {
public:
    // Nothing is walked in a value that is not an array.
    explicit JsonElements(const JsonValue& array);
    // The next element; nothing after the last.
    std::optional<JsonValue> next();

private:
    const JsonIndex* index_;
    std::size_t at_, end_;  // in the scanned text
};

// The members of an object, one at a time in their order.
class JsonMembers {
public:
    // Nothing is walked in a value that is not an object.
    explicit JsonMembers(const JsonValue& object);
    // The next member; nothing after the last.
    std::optional<JsonMember> next();

private:
    const JsonIndex* index_;
    std::size_t at_, end_;  // in the scanned text
};

// The values of the wanted members of an object; of a repeated key the
// last one counts, as when the text is read whole. Nothing for a key not met.
class LastMembers {
public:
    explicit LastMembers(std::initializer_list<std::string_view> keys);
    // Keeps the member's value when its key is wanted.
    void take(const JsonMember& member);
    // take, for each member of an object (nothing for another value).
    void read(const JsonValue& object);
    std::optional<JsonValue> operator[](std::string_view key) const;

private:
    std::vector<std::pair<std::string_view, std::optional<JsonValue>>> wanted_;  // key, value
};

// The text of a string value, escapes decoded; nothing when it is not valid
// Unicode or the value is no string.
std::optional<std::string> json_string_text(const JsonValue& value);

// How many bytes json_string_text would give, without making the text;
// nothing when it would give nothing.
std::optional<std::size_t> json_string_size(const JsonValue& value);

// A value written as the JSON library writes the tree it reads from it: no
// space, the members of each object in the order of their keys (of a
// repeated key, the last one), strings and numbers in its own form.
struct CanonicalJson {
    enum class Fault {
        none,
        unreadable,  // a string that is not valid Unicode, a number out of range
        too_long,    // longer than the bound it was given
    };
    std::string text;  // empty on a fault
    Fault fault = Fault::none;
};
CanonicalJson canonical_json(const JsonValue& value, std::size_t max_bytes);

}  // namespace orvik::taxii
