/*
 * Turns cells into CSV text and writes the text to a file. Cell::encode chooses integer, real or
 * text formatting from the variant's alternative; text goes through encode_text (formula guard
 * first, then quoting), and encode_record joins the fields with commas and ends the record with
 * '\n'. Writer streams the records into an ofstream and turns each stream failure into os_error,
 * using errno or EIO when errno is unset. close runs only once because of closed_, and the
 * destructor calls it as well.
 */
#include "base/csv.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "base/os_error.h"

namespace orvik::csv {
namespace {

bool needs_guard(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=':
        case '+':
        case '-':
        case '@':
        case '\t':
        // Only the first byte is checked: the text "-5" is written as "'-5", while
        // Cell::number(-5) is written as "-5".
        case '\r': return true;
        default: return false;
    }
}

bool needs_quotes(std::string_view text) { return text.find_first_of(",\"\r\n") != std::string_view::npos; }

std::string format_real(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    // Shortest text that reads back as the same value.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, d);
        // The loop stops at the first precision that reads back exactly, so 0.1 is written as
        // "0.1"; 17 significant digits always round-trip for a double, so buf is always filled.
        if (std::strtod(buf, nullptr) == d) break;
    }
    return buf;
}

[[noreturn]] void throw_system(int err) { throw os_error(err); }

}  // namespace

std::string encode_text(std::string_view text) {
    std::string field;
    if (needs_guard(text)) field.push_back('\'');
    field.append(text);
    // Quoting is decided after the guard, so both can apply: "=a,b" becomes "\"'=a,b\"".
    if (!needs_quotes(field)) return field;
    std::string quoted;
    quoted.reserve(field.size() + 2);
    quoted.push_back('"');
    for (char c : field) {
        // Each inner quote is doubled: a"b becomes "a""b".
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string Cell::encode() const {
    if (const auto* s = std::get_if<std::string>(&value_)) return encode_text(*s);
    if (const auto* n = std::get_if<std::int64_t>(&value_)) return std::to_string(*n);
    if (const auto* d = std::get_if<double>(&value_)) return format_real(*d);
    // Only the monostate (NULL) reaches this line, and it yields an empty field.
    return {};
}

std::string encode_record(const std::vector<Cell>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) line.push_back(',');
        line += cells[i].encode();
    }
    line.push_back('\n');
    return line;
}

Writer::Writer(const std::string& path) : path_(path) {
    std::error_code ec;
    // The folder check comes before opening, so a folder is reported as EISDIR rather than as
    // whatever open leaves behind.
    if (std::filesystem::is_directory(path, ec)) throw_system(EISDIR);
    // errno is cleared first so that a stale value is not reported; an ofstream need not set
    // errno, hence the EIO fallback.
    errno = 0;
    out_.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
    if (!out_.is_open()) throw_system(errno ? errno : EIO);
}

Writer::~Writer() {
    try {
        close();
    } catch (...) {
        // Writers close() to learn of errors; here only after a failure already on its way.
    }
}

void Writer::write(const std::string& bytes) {
    errno = 0;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out_) throw_system(errno ? errno : EIO);
}

void Writer::header(std::initializer_list<std::string_view> names) {
    std::vector<Cell> cells;
    cells.reserve(names.size());
    for (auto n : names) cells.emplace_back(n);
    record(cells);
}

void Writer::record(const std::vector<Cell>& cells) { write(encode_record(cells)); }

void Writer::flush() {
    errno = 0;
    out_.flush();
    if (!out_) throw_system(errno ? errno : EIO);
}

void Writer::close() {
    if (closed_) return;
    closed_ = true;
    errno = 0;
    out_.flush();
    // The stream state and errno are captured before close, which can change both of them.
    bool ok = static_cast<bool>(out_);
    int err = errno;
    out_.close();
    if (!ok || out_.fail()) throw_system(err ? err : EIO);
}

}  // namespace orvik::csv
