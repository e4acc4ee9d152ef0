// Summaries of hostile text: never fail, stay within the byte cap.
#include <cstdlib>

#include "fuzz_support.h"
#include "summarizer/summarize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The title ends at the first NUL byte, or at the middle when there is none, and the content
    // is the rest.
    auto [title, content] = orvik::fuzz::split_two(orvik::fuzz::as_text(data, size));
    auto options = orvik::summarizer::command_summary_options();
    auto summary = orvik::summarizer::summarize(title, content, options);
    // The byte cap holds for any title and content.
    if (summary.size() > options.max_bytes) std::abort();
    (void)orvik::summarizer::split_sentences(content);
    // A step of 97 lands on arbitrary byte offsets, including ones inside multibyte characters.
    for (std::size_t i = 0; i < content.size(); i += 97)
        (void)orvik::summarizer::next_non_space_char(content, i);
    return 0;
}
