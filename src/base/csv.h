#pragma once
// The one CSV writer of the system. Format: UTF-8, fields separated by ",",
// every record ending in a single "\n", a field enclosed in double quotes
// only when it holds a comma, a double quote, a CR or an LF (inner quotes
// doubled), NULL written as an empty field.
//
// Text cells that begin with "=", "+", "-", "@", a tab or a CR get a single
// quote in front, so a spreadsheet never reads them as a formula. Numbers
// written by the program are not text cells and are left alone.
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvik::csv {

// One field of a record: NULL, a number, or a text.
class Cell {
public:
    Cell() = default;  // NULL
    Cell(std::nullptr_t) {}
    Cell(std::string_view text) : value_(std::string(text)) {}
    Cell(const std::string& text) : value_(text) {}
    Cell(const char* text) : value_(std::string(text)) {}
    Cell(const std::optional<std::string>& text) {
        if (text) value_ = *text;
    }
    static Cell number(std::int64_t n) {
        Cell c;
        c.value_ = n;
        return c;
    }
    static Cell real(double d) {
        Cell c;
        c.value_ = d;
        return c;
    }

    // The field as it appears in the file.
    std::string encode() const;

private:
    std::variant<std::monostate, std::int64_t, double, std::string> value_;
};

// A text field as it appears in the file (guard, then quoting).
std::string encode_text(std::string_view text);
// One record with its line feed.
std::string encode_record(const std::vector<Cell>& cells);

// Writes a CSV file, created or replaced whole; its folder is not created.
// Records go through a buffer; errors carry the system's message.
class Writer {
public:
    // Fails with the system's error when the file cannot be created.
    explicit Writer(const std::string& path);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    void header(std::initializer_list<std::string_view> names);
    void record(const std::vector<Cell>& cells);
    // Writes the buffer out; fails with the system's error.
    void flush();
    // Flushes and closes; fails with the system's error. Called by the
    // destructor too (errors then ignored), so records already written stay.
    void close();

private:
    void write(const std::string& bytes);
    std::string path_;
    std::ofstream out_;
    bool closed_ = false;
};

}  // namespace orvik::csv
