#include "taxii/json_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <tuple>
#include <utility>

#include "base/text.h"

namespace orvik::taxii {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The four hexadecimal digits at `at`, or -1.
long hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int d = text::hex_value(s[at + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// A number token that the scan accepted as the JSON library writes the
// number it reads from it; nothing when that is out of its range. An
// integer that fits 64 bits stays one; any other number is a double.
std::optional<std::string> json_number_text(std::string_view token) {
    if (token.find_first_of(".eE") == std::string_view::npos) {
        // Up to 18 digits always fit and are written as they stand, but for -0.
        const std::size_t digits = token.size() - (token.starts_with('-') ? 1 : 0);
        if (digits <= 18 && token != "-0") return std::string(token);
        const char* end = token.data() + token.size();
        if (token.starts_with('-')) {
            std::int64_t v = 0;
            if (std::from_chars(token.data(), end, v).ec == std::errc()) return std::to_string(v);
        } else {
            std::uint64_t v = 0;
            if (std::from_chars(token.data(), end, v).ec == std::errc()) return std::string(token);
        }
    }
    const double v = std::strtod(std::string(token).c_str(), nullptr);
    if (!std::isfinite(v)) return std::nullopt;
    return nlohmann::json(v).dump();
}

// The longest token of a refused text for which the JSON reader is asked
// why it refuses it: it holds a token twice over while reading it.
constexpr std::size_t kMaxReaderToken = 1u << 20;

// Reads a text through the JSON reader's events, keeping nothing, for the
// reader's own message about why it refuses it.
struct Discard : nlohmann::json_sax<nlohmann::json> {
    std::string message;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        message = e.what();
        return false;
    }
};

std::size_t skip_space_at(std::string_view s, std::size_t i) {
    while (i < s.size() && is_space(s[i])) ++i;
    return i;
}

// Walks the text of a string token that the scan accepted: `raw` gets the
// runs of bytes between escapes as they stand, `escaped` the code point of
// each escape. False when the string is not valid Unicode.
template <typename Raw, typename Escaped>
bool walk_string(std::string_view token, Raw raw, Escaped escaped) {
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (!text::is_valid_utf8(inner)) return false;
    std::size_t i = 0;
    while (i < inner.size()) {
        const std::size_t escape = inner.find('\\', i);
        if (escape != i) {
            raw(inner.substr(i, escape == std::string_view::npos ? std::string_view::npos : escape - i));
            if (escape == std::string_view::npos) break;
        }
        const char e = inner[escape + 1];
        i = escape + 2;
        if (e != 'u') {
            static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
            escaped(static_cast<std::uint32_t>(kTo[kFrom.find(e)]));
            continue;
        }
        auto c = static_cast<std::uint32_t>(hex4(inner, i));
        i += 4;
        if (c >= 0xDC00 && c <= 0xDFFF) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            const long low = inner.substr(i).starts_with("\\u") ? hex4(inner, i + 2) : -1;
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
            i += 6;
        }
        escaped(c);
    }
    return true;
}

// The text of a string token that the scan accepted, escapes decoded;
// nothing when it is not valid Unicode.
std::optional<std::string> string_token_text(std::string_view token) {
    std::string out;
    const bool valid = walk_string(
        token, [&](std::string_view run) { out.append(run); },
        [&](std::uint32_t c) { text::append_utf8(out, c); });
    if (!valid) return std::nullopt;
    return out;
}

// A container whose own bytes reach this has its end recorded, so that a
// walk skips it in one step. Its own bytes are those not inside a container
// recorded already, each of which counts as one: the record takes at most
// one entry for this many bytes of the text, and a walk through a container
// that is not recorded meets fewer than this many bytes and ends before it
// is done with it.
constexpr std::size_t kRecordedOwnBytes = 64;

}  // namespace

struct JsonIndex {
    std::string_view text;
    // (begin, end) of the recorded containers, by begin.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;

    // Where the container that begins at `begin` ends when it is recorded; else 0.
    std::size_t recorded_end(std::size_t begin) const {
        if (ends.empty()) return 0;
        const auto it = std::lower_bound(ends.begin(), ends.end(), begin,
                                         [](const auto& entry, std::size_t at) { return entry.first < at; });
        return it != ends.end() && it->first == begin ? it->second : 0;
    }

    // The end of the string token at `i`: after the first quote that no odd
    // run of backslashes escapes.
    std::size_t skip_string(std::size_t i) const {
        for (std::size_t from = i + 1;;) {
            const auto* quote =
                static_cast<const char*>(std::memchr(text.data() + from, '"', text.size() - from));
            const auto at = static_cast<std::size_t>(quote - text.data());
            std::size_t run = at;
            while (text[run - 1] == '\\') --run;
            if ((at - run) % 2 == 0) return at + 1;
            from = at + 1;
        }
    }

    // The end of the value at `i`.
    std::size_t skip(std::size_t i) const {
        char c = text[i];
        if (c == '"') return skip_string(i);
        if (c != '{' && c != '[') {
            while (i < text.size() && !is_space(text[i]) && text[i] != ',' && text[i] != ']' &&
                   text[i] != '}')
                ++i;
            return i;
        }
        if (const std::size_t end = recorded_end(i)) return end;
        std::size_t depth = 1;
        for (++i;;) {
            c = text[i];
            if (c == '"') {
                i = skip_string(i);
            } else if (c == '{' || c == '[') {
                const std::size_t end = recorded_end(i);
                if (end == 0) ++depth;
                i = end != 0 ? end : i + 1;
            } else if (c == '}' || c == ']') {
                ++i;
                if (--depth == 0) return i;
            } else {
                ++i;
            }
        }
    }

    std::size_t skip_space(std::size_t i) const { return skip_space_at(text, i); }
    std::size_t offset(const JsonValue& value) const;

    // Where the first value inside a container starts (its closing bracket
    // when it is empty), and where that bracket is.
    std::pair<std::size_t, std::size_t> inside(const JsonValue& container) const {
        const std::size_t begin = offset(container);
        return {skip_space(begin + 1), begin + container.text().size() - 1};
    }
    // Where the next value starts after one that ends at `end`, or `close`
    // when that was the last before the closing bracket at `close`.
    std::size_t next_after(std::size_t end, std::size_t close) const {
        const std::size_t at = skip_space(end);
        return text[at] == ',' ? skip_space(at + 1) : close;
    }
};

struct JsonWalker {
    static JsonValue value(const JsonIndex* index, std::size_t begin, std::size_t end) {
        return JsonValue(index, index->text.substr(begin, end - begin));
    }
    static const JsonIndex* index(const JsonValue& value) { return value.index_; }
};

std::size_t JsonIndex::offset(const JsonValue& value) const {
    return static_cast<std::size_t>(value.text().data() - text.data());
}

class JsonScanner {
public:
    // `whole`: refuse what the JSON reader refuses to make a tree of, too.
    JsonScanner(std::string_view text, std::size_t max_depth, bool whole)
        : text_(text), max_depth_(max_depth), whole_(whole) {}

    ScannedJson run() {
        if (text_.size() > UINT32_MAX) throw Error("a text of 4 GiB or more is not read");
        if (text_.starts_with("\xEF\xBB\xBF")) i_ = 3;
        skip_space();
        const std::size_t root = i_;
        for (;;) {
            // A value starts here.
            const int c = at();
            if (c == '{' || c == '[') {
                open(static_cast<char>(c));
                if (c == '{' && at() != '}') {
                    key();
                    continue;
                }
                if (c == '[' && at() != ']') continue;
                close();
            } else {
                scalar();
            }
            // A value ended here: close what ends with it, up to the next value.
            for (;;) {
                if (open_.empty()) {
                    const std::size_t root_end = i_;
                    skip_space();
                    if (i_ != text_.size()) fail();
                    std::sort(index_->ends.begin(), index_->ends.end());
                    index_->text = text_;
                    const std::string_view value = text_.substr(root, root_end - root);
                    return ScannedJson(std::move(index_), value, invalid_strings_);
                }
                skip_space();
                const int d = at();
                if (d == ',') {
                    ++i_;
                    skip_space();
                    if (open_.back().kind == '{') key();
                    break;
                }
                if (d != (open_.back().kind == '{' ? '}' : ']')) fail();
                close();
            }
        }
    }

private:
    struct Open {
        char kind;
        std::size_t begin;
        std::size_t own_mark;  // own_bytes() when it opened
    };

    int at() const { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : -1; }
    // The bytes up to here less those inside recorded containers, each of
    // which counts as one.
    std::size_t own_bytes() const { return i_ - recorded_bytes_; }

    // The reader's message; our own when it would hold too long a token to give it.
    [[noreturn]] void fail(std::string_view what = "syntax error") const {
        const std::size_t longest = std::max(longest_token_, in_token_ ? i_ - token_begin_ : 0);
        if (longest <= kMaxReaderToken) {
            Discard sax;
            nlohmann::json::sax_parse(text_, &sax);
            if (!sax.message.empty()) throw Error(sax.message);
        }
        throw Error(std::string(what) + " at byte " + std::to_string(i_));
    }

    void begin_token() {
        token_begin_ = i_;
        in_token_ = true;
    }
    void end_token() {
        longest_token_ = std::max(longest_token_, i_ - token_begin_);
        in_token_ = false;
    }

    void skip_space() {
        while (i_ < text_.size() && is_space(text_[i_])) ++i_;
    }

    void open(char c) {
        if (open_.size() >= max_depth_)
            throw JsonNestingError("nested deeper than " + std::to_string(max_depth_) + " levels");
        open_.push_back({c, i_, own_bytes()});
        ++i_;
        skip_space();
    }

    // Past the closing bracket of the innermost container, recording its end
    // when it holds enough of its own.
    void close() {
        ++i_;
        const Open o = open_.back();
        open_.pop_back();
        const std::size_t own = own_bytes() - o.own_mark;
        if (own < kRecordedOwnBytes) return;
        index_->ends.emplace_back(static_cast<std::uint32_t>(o.begin), static_cast<std::uint32_t>(i_));
        recorded_bytes_ += own - 1;
    }

    // A member's key and its colon, up to its value.
    void key() {
        if (at() != '"') fail();
        string();
        skip_space();
        if (at() != ':') fail();
        ++i_;
        skip_space();
    }

    void scalar() {
        const int c = at();
        if (c == '"') return string();
        if (c == '-' || is_digit(c)) return number();
        for (std::string_view word : {"true", "false", "null"}) {
            if (text_.substr(i_).starts_with(word)) {
                i_ += word.size();
                return;
            }
        }
        fail();
    }

    void number() {
        begin_token();
        if (at() == '-') ++i_;
        if (at() == '0') {
            ++i_;
        } else {
            if (!is_digit(at())) fail();
            while (is_digit(at())) ++i_;
        }
        auto digits = [&] {
            if (!is_digit(at())) fail();
            while (is_digit(at())) ++i_;
        };
        if (at() == '.') {
            ++i_;
            digits();
        }
        if (at() == 'e' || at() == 'E') {
            ++i_;
            if (at() == '+' || at() == '-') ++i_;
            digits();
        }
        end_token();
        if (whole_ && !json_number_text(text_.substr(token_begin_, i_ - token_begin_))) {
            i_ = token_begin_;
            fail("a number out of range");
        }
    }

    void string() {
        begin_token();
        const std::size_t begin = i_++;
        bool beyond_ascii = false, invalid = false;
        for (;;) {
            const int c = at();
            if (c < 0x20) fail();  // the end of the text too
            ++i_;
            if (c == '"') break;
            if (c >= 0x80) beyond_ascii = true;
            if (c != '\\') continue;
            const int e = at();
            if (e != 'u') {
                if (e < 0 ||
                    std::string_view("\"\\/bfnrt").find(static_cast<char>(e)) == std::string_view::npos)
                    fail();
                ++i_;
                continue;
            }
            const long v = hex4(text_, i_ + 1);
            if (v < 0) fail();
            i_ += 5;
            if (v >= 0xDC00 && v <= 0xDFFF) {
                invalid = true;  // the second half alone
            } else if (v >= 0xD800 && v <= 0xDBFF) {
                // The second half must follow at once.
                const long low = text_.substr(i_).starts_with("\\u") ? hex4(text_, i_ + 2) : -1;
                if (low >= 0xDC00 && low <= 0xDFFF)
                    i_ += 6;
                else
                    invalid = true;
            }
        }
        end_token();
        if (beyond_ascii && !text::is_valid_utf8(text_.substr(begin, i_ - begin))) invalid = true;
        if (!invalid) return;
        ++invalid_strings_;
        if (whole_) {
            i_ = begin;
            fail("a string that is not valid Unicode");
        }
    }

    std::string_view text_;
    std::size_t max_depth_;
    bool whole_;
    std::size_t i_ = 0;
    std::size_t token_begin_ = 0, longest_token_ = 0;  // of strings and numbers
    bool in_token_ = false;
    std::vector<Open> open_;  // the containers open here, innermost last
    std::size_t recorded_bytes_ = 0;
    std::size_t invalid_strings_ = 0;
    std::unique_ptr<JsonIndex> index_ = std::make_unique<JsonIndex>();
};

namespace {

constexpr std::size_t kLargeValue = 1u << 20, kLargeValueGrowth = 16u << 20;

// Writes a value the scan accepted in the JSON library's form. Recursion
// follows the nesting, which the scan bounded; each member's value is found
// by the scan's record, so no text is walked again for each level it is in.
class CanonicalWriter {
public:
    CanonicalWriter(const JsonIndex& index, std::size_t max_bytes)
        : index_(index), s_(index.text), max_(max_bytes) {}

    CanonicalJson run(const JsonValue& root) {
        CanonicalJson out;
        // A large value gets room for what it may take at once (up to far
        // more than its text), so that what is written is not copied to a
        // larger place on the way: only what is written is touched. A small
        // one gets as much as its text.
        const std::size_t size = root.text().size();
        const std::size_t room = size >= kLargeValue ? size + kLargeValueGrowth : size;
        out.text.reserve(std::min(room, max_));
        out_ = &out.text;
        std::size_t i = index_.offset(root);
        value(i);
        out.fault = fault_;
        if (fault_ != CanonicalJson::Fault::none) std::string().swap(out.text);
        return out;
    }

private:
    bool failed() const { return fault_ != CanonicalJson::Fault::none; }

    void put(std::string_view piece) {
        if (failed() || !writing_) return;
        if (piece.size() > max_ - out_->size()) {
            fault_ = CanonicalJson::Fault::too_long;
            return;
        }
        out_->append(piece);
    }

    // Writes the value at `i`; `i` then stands after it.
    void value(std::size_t& i) {
        const char c = s_[i];
        if (c == '{') return object(i);
        if (c == '[') return array(i);
        if (c == '"') {
            const std::size_t end = index_.skip_string(i);
            string(s_.substr(i, end - i));
            i = end;
            return;
        }
        const std::size_t end = index_.skip(i);
        const std::string_view token = s_.substr(i, end - i);
        i = end;
        if (c == 't' || c == 'f' || c == 'n') return put(token);
        number(token);
    }

    void number(std::string_view token) {
        if (failed()) return;
        const std::optional<std::string> text = json_number_text(token);
        if (!text) {
            fault_ = CanonicalJson::Fault::unreadable;
            return;
        }
        put(*text);
    }

    void string(std::string_view token) {
        if (failed()) return;
        if (token.find('\\') != std::string_view::npos) {
            put("\"");
            const bool valid = walk_string(
                token, [&](std::string_view run) { put(run); },
                [&](std::uint32_t c) {
                    char buf[8];
                    switch (c) {
                        case '\b': return put("\\b");
                        case '\t': return put("\\t");
                        case '\n': return put("\\n");
                        case '\f': return put("\\f");
                        case '\r': return put("\\r");
                        case '"': return put("\\\"");
                        case '\\': return put("\\\\");
                        default: break;
                    }
                    if (c < 0x20) {
                        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
                        return put(buf);
                    }
                    std::string utf8;
                    text::append_utf8(utf8, c);
                    put(utf8);
                });
            if (!valid) fault_ = CanonicalJson::Fault::unreadable;
            put("\"");
            return;
        }
        // Without escapes it is valid Unicode when its bytes are UTF-8.
        if (!text::is_valid_utf8(token)) fault_ = CanonicalJson::Fault::unreadable;
        put(token);
    }

    void array(std::size_t& i) {
        i = skip_space_at(s_, i + 1);
        put("[");
        while (s_[i] != ']' && !failed()) {
            value(i);
            i = skip_space_at(s_, i);
            if (s_[i] == ',') {
                put(",");
                i = skip_space_at(s_, i + 1);
            }
        }
        if (failed()) return;
        ++i;
        put("]");
    }

    // Where the value of the member whose key starts at `key` starts.
    std::size_t value_of(std::size_t key) const {
        std::size_t i = skip_space_at(s_, index_.skip_string(key));
        return skip_space_at(s_, i + 1);  // past the colon
    }

    // The key's text, decoded into `buf` when it holds an escape.
    std::string_view key_text(std::size_t key, std::string& buf) const {
        const std::string_view token = s_.substr(key, index_.skip_string(key) - key);
        const std::string_view inner = token.substr(1, token.size() - 2);
        if (inner.find('\\') == std::string_view::npos) return inner;
        buf = string_token_text(token).value_or(std::string());
        return buf;
    }

    // The order of two keys' texts: their bytes, decoded when one holds an escape.
    int compare_keys(std::size_t x, std::size_t y, std::string& a, std::string& b) const {
        for (std::size_t k = 1;; ++k) {
            const auto cx = static_cast<unsigned char>(s_[x + k]), cy = static_cast<unsigned char>(s_[y + k]);
            if (cx == '\\' || cy == '\\') return key_text(x, a).compare(key_text(y, b));
            if (cx == '"' || cy == '"') return (cx == '"' ? 0 : 1) - (cy == '"' ? 0 : 1);
            if (cx != cy) return cx < cy ? -1 : 1;
        }
    }

    void object(std::size_t& i) {
        i = skip_space_at(s_, i + 1);
        if (!keys_) keys_.emplace();
        std::deque<std::uint32_t>& keys = *keys_;
        // This object's keys, by where they start, above those of the objects around it.
        const std::size_t base = keys.size();
        while (s_[i] != '}') {
            keys.push_back(static_cast<std::uint32_t>(i));
            i = skip_space_at(s_, index_.skip(value_of(i)));
            if (s_[i] == ',') i = skip_space_at(s_, i + 1);
        }
        ++i;
        std::string a, b;
        // By key, and of one key in the order given, so that the last one is kept.
        std::sort(keys.begin() + static_cast<std::ptrdiff_t>(base), keys.end(),
                  [&](std::uint32_t x, std::uint32_t y) {
                      const int order = compare_keys(x, y, a, b);
                      return order != 0 ? order < 0 : x < y;
                  });
        put("{");
        bool first = true;
        // The objects inside take their keys above these and leave them as they were.
        for (std::size_t k = base; k < keys.size() && !failed(); ++k) {
            const std::size_t key = keys[k];
            // A member that a later one of its key replaces is only read: a
            // tree is not made of a text that holds anything unreadable.
            const bool replaced = k + 1 < keys.size() && compare_keys(key, keys[k + 1], a, b) == 0;
            const bool writing = writing_;
            if (replaced)
                writing_ = false;
            else if (!std::exchange(first, false))
                put(",");
            string(s_.substr(key, index_.skip_string(key) - key));
            put(":");
            std::size_t at = value_of(key);
            value(at);
            writing_ = writing;
        }
        keys.resize(base);
        put("}");
    }

    const JsonIndex& index_;
    std::string_view s_;
    std::size_t max_;
    std::string* out_ = nullptr;
    CanonicalJson::Fault fault_ = CanonicalJson::Fault::none;
    bool writing_ = true;                            // false while a member that is replaced is read
    std::optional<std::deque<std::uint32_t>> keys_;  // made for the first object
};

}  // namespace

ScannedJson::ScannedJson(std::unique_ptr<JsonIndex> index, std::string_view root, std::size_t invalid_strings)
    : index_(std::move(index)), root_(root), invalid_strings_(invalid_strings) {}
ScannedJson::ScannedJson(ScannedJson&&) noexcept = default;
ScannedJson& ScannedJson::operator=(ScannedJson&&) noexcept = default;
ScannedJson::~ScannedJson() = default;

JsonValue ScannedJson::root() const { return JsonValue(index_.get(), root_); }

ScannedJson scan_json(std::string_view text, std::size_t max_depth) {
    return JsonScanner(text, max_depth, false).run();
}

ScannedJson check_json_document(std::string_view text) {
    return JsonScanner(text, kMaxJsonDepth, true).run();
}

JsonElements::JsonElements(const JsonValue& array) : index_(JsonWalker::index(array)), at_(0), end_(0) {
    if (array.is_array()) std::tie(at_, end_) = index_->inside(array);
}

std::optional<JsonValue> JsonElements::next() {
    if (at_ >= end_) return std::nullopt;
    const std::size_t begin = at_, end = index_->skip(begin);
    at_ = index_->next_after(end, end_);
    return JsonWalker::value(index_, begin, end);
}

JsonMembers::JsonMembers(const JsonValue& object) : index_(JsonWalker::index(object)), at_(0), end_(0) {
    if (object.is_object()) std::tie(at_, end_) = index_->inside(object);
}

std::optional<JsonMember> JsonMembers::next() {
    if (at_ >= end_) return std::nullopt;
    const std::size_t key_end = index_->skip_string(at_);
    const std::size_t begin = index_->skip_space(index_->skip_space(key_end) + 1);  // past the colon
    const std::size_t end = index_->skip(begin);
    const JsonMember member{JsonWalker::value(index_, at_, key_end), JsonWalker::value(index_, begin, end)};
    at_ = index_->next_after(end, end_);
    return member;
}

LastMembers::LastMembers(std::initializer_list<std::string_view> keys) {
    for (std::string_view k : keys) wanted_.emplace_back(k, std::nullopt);
}

void LastMembers::take(const JsonMember& member) {
    const std::optional<std::string> key = json_string_text(member.key);
    if (!key) return;
    for (auto& [k, v] : wanted_)
        if (*key == k) v = member.value;
}

void LastMembers::read(const JsonValue& object) {
    JsonMembers members(object);
    while (const std::optional<JsonMember> m = members.next()) take(*m);
}

std::optional<JsonValue> LastMembers::operator[](std::string_view key) const {
    for (const auto& [k, v] : wanted_)
        if (k == key) return v;
    return std::nullopt;
}

std::optional<std::string> json_string_text(const JsonValue& value) {
    if (!value.is_string()) return std::nullopt;
    return string_token_text(value.text());
}

std::optional<std::size_t> json_string_size(const JsonValue& value) {
    if (!value.is_string()) return std::nullopt;
    std::size_t size = 0;
    const bool valid = walk_string(
        value.text(), [&](std::string_view run) { size += run.size(); },
        [&](std::uint32_t c) {
            size += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        });
    if (!valid) return std::nullopt;
    return size;
}

CanonicalJson canonical_json(const JsonValue& value, std::size_t max_bytes) {
    return CanonicalWriter(*JsonWalker::index(value), max_bytes).run(value);
}

}  // namespace orvik::taxii
