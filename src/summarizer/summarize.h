#pragma once
// Local extractive summaries: sentences copied from the article itself.
// Pure functions of their inputs; they never fail.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::summarizer {

struct SummaryOptions {
    std::size_t max_sentences = 8;  // first-of-paragraph sentences collected at most
    std::size_t min_sentences = 5;  // fewest sentences before topping up from the whole text
    std::size_t max_bytes = 1800;   // byte cap of the final summary
};

// The options both summary commands use.
inline SummaryOptions command_summary_options() { return SummaryOptions{8, 5, 1800}; }

// The summary of an article (possibly empty). Invalid UTF-8 is repaired first.
std::string summarize(std::string_view title, std::string_view content, const SummaryOptions& options);

// The sentences of `text`, in order, each trimmed and non-empty.
std::vector<std::string> split_sentences(std::string_view text);

// The first non-whitespace character at or after byte `start` (a character
// boundary) with its byte index; nothing when only whitespace follows.
std::optional<std::pair<char32_t, std::size_t>> next_non_space_char(std::string_view text, std::size_t start);

}  // namespace orvik::summarizer
