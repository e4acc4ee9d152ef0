// Article text, summary section and rule text of a hostile page: never fail.
#include "fuzz_support.h"
#include "html/article_text.h"
#include "html/code_blocks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    (void)orvik::html::extract_article_text(text);
    (void)orvik::html::html_summary_section(text);
    (void)orvik::html::comparison_key(text);
    (void)orvik::html::rule_text(text);
    return 0;
}
