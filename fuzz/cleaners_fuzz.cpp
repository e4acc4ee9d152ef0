// Every site cleaner over hostile stored text: never fail.
#include "fuzz_support.h"
#include "summarizer/cleaners.h"

// Every cleaner receives the same input, and each result is discarded, so only a crash or a
// sanitizer report counts as a failure. The calls are independent of one another, and their order
// carries no meaning.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s = orvik::summarizer;
    auto text = orvik::fuzz::as_text(data, size);
    (void)s::clean_fortinet_article(text);
    (void)s::clean_checkpoint_article(text);
    (void)s::unit42_section_summary(text);
    (void)s::is_boilerplate_phrase(text);
    (void)s::is_script_line(text);
    (void)s::cisa_advisory_summary(text);
    (void)s::clean_cyberscoop_article(text);
    (void)s::clean_securelist_article(text);
    (void)s::clean_welivesecurity_article(text);
    (void)s::clean_socprime_article(text);
    return 0;
}
