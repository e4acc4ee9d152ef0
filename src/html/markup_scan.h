#pragma once
// Linear-time matchers for the markup patterns the text extractors apply to
// raw HTML. Each gives exactly the leftmost-first, non-overlapping matches of
// the pattern it names (ASCII case folding), but never scans a region twice,
// so pages with thousands of unclosed elements cannot make them run away.
// Internal to the html library.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace orvik::html::detail {

struct ElementSpan {
    std::size_t start = 0;        // the '<' of the opening tag
    std::size_t inner_start = 0;  // after the opening tag's first '>'
    std::size_t inner_end = 0;    // the start of the closing text
    std::size_t end = 0;          // after the closing text
};

// Matches of "(?is)<OPEN[^>]*>(.*?)CLOSE" (identical to "(?is)<OPEN.*?>.*?CLOSE"),
// where `open` is e.g. "<script" and `close` e.g. "</script>".
std::vector<ElementSpan> find_elements(std::string_view s, std::string_view open, std::string_view close);
std::optional<ElementSpan> find_element(std::string_view s, std::string_view open, std::string_view close,
                                        std::size_t from = 0);
// Removes every such match.
std::string remove_elements(std::string_view s, std::string_view open, std::string_view close);
// Removes every match of "(?is)<OPEN[^>]*>" (a start tag alone), e.g. `open` "<link".
std::string remove_start_tags(std::string_view s, std::string_view open);
// Removes every match of "(?is)<!--.*?-->".
std::string remove_comments(std::string_view s);
// Replaces every match of "(?is)<[^>]+>" by `replacement`.
std::string replace_tags(std::string_view s, std::string_view replacement);

// First match of
// "(?is)<h[1-4][^>]*>\s*(?:<[^>]+>)*\s*Executive\s+Summary\s*(?:<[^>]+>)*\s*</h[1-4]>"
// (\s being Unicode White_Space); returns {start, end}.
std::optional<std::pair<std::size_t, std::size_t>> find_executive_summary_heading(std::string_view s);

// Deepest nesting of elements handed to the tree builder.
inline constexpr std::size_t kMaxNestingDepth = 512;
// `html` with the start tags removed that would open elements deeper than
// `max_depth` (judged by a conservative model of the tree builder).
std::string cap_nesting(std::string_view html, std::size_t max_depth);

// ASCII case-insensitive search for `needle` at or after `from`.
std::size_t find_ci(std::string_view s, std::string_view needle, std::size_t from = 0);

// Replaces every run of the bytes in `set` by one blank.
std::string collapse_runs(std::string_view s, std::string_view set);

// Runs of non-whitespace (Unicode White_Space).
using text::count_words;
// Characters with the Unicode Alphabetic property.
std::size_t count_letters(std::string_view s);

}  // namespace orvik::html::detail
