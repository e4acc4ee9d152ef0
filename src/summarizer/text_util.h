#pragma once
// Small text steps shared by the summarizer's modules (internal).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::summarizer::detail {

// Every U+00A0 becomes a blank.
std::string replace_nbsp(std::string_view s);
// Every run of blanks, tabs and carriage returns becomes one blank.
std::string collapse_blank_runs(std::string_view s);
// Trim, collapse blank runs, trim again.
std::string normalize_line(std::string_view s);
// Words are runs of non-whitespace characters.
std::size_t word_count(std::string_view s);
// Characters with the Unicode Alphabetic property.
std::size_t letter_count(std::string_view s);
// Consecutive non-empty lines joined with one blank; empty lines separate
// paragraphs. Lines are taken as given (callers trim or normalise them).
std::vector<std::string> build_paragraphs(const std::vector<std::string>& lines);
// Split at every occurrence of `sep` (kept pieces may be empty).
std::vector<std::string_view> split_on(std::string_view s, std::string_view sep);
// The prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string cut_bytes(std::string_view s, std::size_t max_bytes);
// Number of occurrences of `needle` (non-overlapping).
std::size_t count_of(std::string_view s, std::string_view needle);
// The text valid UTF-8 (repaired lossily when it is not).
std::string valid_utf8(std::string_view s);

}  // namespace orvik::summarizer::detail
