#include "taxii/json_scan.h"

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace orvik::taxii {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hexadecimal digits at `at`, or -1.
long hex4(std::string_view s, std::size_t at) {
    if (at + 4 > s.size()) return -1;
    long v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int d = hex_value(s[at + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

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

class Scanner {
public:
    Scanner(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

    JsonScan run() {
        if (text_.starts_with("\xEF\xBB\xBF")) i_ = 3;
        skip_space();
        for (;;) {
            // A value starts here.
            if (in_root_object()) value_begin_ = i_;
            const int c = at();
            if (c == '{' || c == '[') {
                open(static_cast<char>(c));
                if (c == '{' && at() != '}') {
                    key();
                    continue;
                }
                if (c == '[' && at() != ']') continue;
                ++i_;
                open_.pop_back();
            } else {
                scalar();
            }
            // A value ended here: close what ends with it, up to the next value.
            for (;;) {
                if (in_root_object())
                    out_.members.push_back({key_, text_.substr(value_begin_, i_ - value_begin_)});
                skip_space();
                if (open_.empty()) {
                    if (i_ != text_.size()) fail();
                    return std::move(out_);
                }
                const int d = at();
                if (d == ',') {
                    ++i_;
                    skip_space();
                    if (open_.back() == '{') key();
                    break;
                }
                if (d != (open_.back() == '{' ? '}' : ']')) fail();
                ++i_;
                open_.pop_back();
            }
        }
    }

private:
    int at() const { return i_ < text_.size() ? static_cast<unsigned char>(text_[i_]) : -1; }
    bool in_root_object() const { return open_.size() == 1 && out_.is_object; }

    [[noreturn]] void fail() const {
        Discard sax;
        nlohmann::json::sax_parse(text_, &sax);
        throw Error(sax.message.empty() ? "syntax error at byte " + std::to_string(i_) : sax.message);
    }

    void skip_space() {
        while (i_ < text_.size() && is_space(text_[i_])) ++i_;
    }

    void open(char c) {
        if (open_.size() >= max_depth_)
            throw JsonNestingError("nested deeper than " + std::to_string(max_depth_) + " levels");
        if (open_.empty() && c == '{') out_.is_object = true;
        open_.push_back(c);
        ++i_;
        skip_space();
    }

    // A member's key and its colon, up to its value.
    void key() {
        if (at() != '"') fail();
        const std::size_t begin = i_;
        string();
        if (open_.size() == 1 && out_.is_object) key_ = text_.substr(begin, i_ - begin);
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
    }

    void string() {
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
        if (beyond_ascii && !text::is_valid_utf8(text_.substr(begin, i_ - begin))) invalid = true;
        if (invalid) out_.invalid_strings.push_back(begin);
    }

    std::string_view text_;
    std::size_t max_depth_;
    std::size_t i_ = 0;
    std::vector<char> open_;  // the containers open here, innermost last
    std::string_view key_;    // of the root object's member being read
    std::size_t value_begin_ = 0;
    JsonScan out_;
};

std::size_t skip_string(std::string_view s, std::size_t i) {
    for (++i; s[i] != '"'; ++i)
        if (s[i] == '\\') ++i;
    return i + 1;
}

// The end of the value that starts at `i` in a text the scan accepted.
std::size_t skip_value(std::string_view s, std::size_t i) {
    std::size_t depth = 0;
    do {
        const char c = s[i];
        if (c == '"') {
            i = skip_string(s, i);
        } else if (c == '{' || c == '[') {
            ++depth;
            ++i;
        } else if (c == '}' || c == ']') {
            --depth;
            ++i;
        } else if (depth == 0) {
            while (i < s.size() && !is_space(s[i]) && s[i] != ',' && s[i] != ']' && s[i] != '}') ++i;
        } else {
            ++i;
        }
    } while (depth > 0);
    return i;
}

std::size_t skip_space_at(std::string_view s, std::size_t i) {
    while (i < s.size() && is_space(s[i])) ++i;
    return i;
}

}  // namespace

JsonScan scan_json(std::string_view text, std::size_t max_depth) { return Scanner(text, max_depth).run(); }

std::vector<std::string_view> json_array_elements(std::string_view array) {
    std::vector<std::string_view> out;
    std::size_t i = skip_space_at(array, 1);
    if (i >= array.size() || array[i] == ']') return out;
    for (;;) {
        const std::size_t begin = i;
        i = skip_value(array, i);
        out.push_back(array.substr(begin, i - begin));
        i = skip_space_at(array, i);
        if (i >= array.size() || array[i] != ',') return out;
        i = skip_space_at(array, i + 1);
    }
}

std::optional<std::string> json_string_text(std::string_view token) {
    const std::string_view inner = token.substr(1, token.size() - 2);
    if (inner.find('\\') == std::string_view::npos) {
        if (!text::is_valid_utf8(inner)) return std::nullopt;
        return std::string(inner);
    }
    const nlohmann::json value = nlohmann::json::parse(token, nullptr, false);
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

}  // namespace orvik::taxii
