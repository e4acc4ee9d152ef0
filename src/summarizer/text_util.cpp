/*
 * Small text helpers for the summarizer and the page cleaners: whitespace clean-up, counting words
 * and letters, grouping lines into paragraphs, splitting on a separator, cutting at a byte limit,
 * and making text valid UTF-8. Each one is a pure function of its arguments. The counters decode
 * characters with text::next_char, so they count code points, not bytes. build_paragraphs expects
 * lines that are already normalised, for example by normalize_line, and treats an empty line as a
 * paragraph break.
 */
#include "summarizer/text_util.h"

#include "base/text.h"

namespace orvik::summarizer::detail {

std::string replace_nbsp(std::string_view s) { return text::replace_all(s, "\u00A0", " "); }

std::string collapse_blank_runs(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    bool in_run = false;
    // Works byte by byte, which is safe here because the three collapsed bytes are ASCII and never
    // occur inside a multi-byte sequence; line feeds pass through untouched, so "a \t\nb" becomes
    // "a \nb".
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r') {
            if (!in_run) out.push_back(' ');
            in_run = true;
        } else {
            out.push_back(c);
            in_run = false;
        }
    }
    return out;
}

std::string normalize_line(std::string_view s) {
    return std::string(text::trim(collapse_blank_runs(text::trim(s))));
}

std::size_t word_count(std::string_view s) {
    std::size_t count = 0;
    bool in_word = false;
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t c = text::next_char(s, i);
        // Any run of non-whitespace counts as one word, so "e.g." or a lone dash is one word and
        // empty input gives 0.
        if (text::is_white_space(c)) {
            in_word = false;
        } else if (!in_word) {
            in_word = true;
            ++count;
        }
    }
    return count;
}

std::size_t letter_count(std::string_view s) {
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        if (text::is_alphabetic(text::next_char(s, i))) ++count;
    }
    return count;
}

std::vector<std::string> build_paragraphs(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    std::string current;
    for (const auto& line : lines) {
        // An empty line ends the current paragraph, and repeated empty lines yield no empty
        // paragraphs: ["a","b","","","c"] gives "a b" and "c".
        if (line.empty()) {
            if (!current.empty()) out.push_back(std::move(current));
            current.clear();
            continue;
        }
        if (!current.empty()) current.push_back(' ');
        current += line;
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

std::vector<std::string_view> split_on(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t pos = s.find(sep, start);
        // The last piece is always pushed, so "a\n\nb\n\n" split on "\n\n" gives "a", "b" and "",
        // and empty input gives one empty piece.
        if (pos == std::string_view::npos) {
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
}

std::string cut_bytes(std::string_view s, std::size_t max_bytes) {
    return std::string(text::cut_at_boundary(s, max_bytes));
}

std::size_t count_of(std::string_view s, std::string_view needle) {
    if (needle.empty()) return 0;
    std::size_t count = 0;
    // Each search resumes after the previous match, so matches never overlap: "aaaa" with "aa"
    // counts 2, not 3.
    for (std::size_t pos = s.find(needle); pos != std::string_view::npos;
         pos = s.find(needle, pos + needle.size()))
        ++count;
    return count;
}

std::string valid_utf8(std::string_view s) {
    // Valid input is returned unchanged; only invalid input goes through the lossy repair.
    if (text::is_valid_utf8(s)) return std::string(s);
    return text::repair_utf8(s);
}

}  // namespace orvik::summarizer::detail
