// Analyst IOC input: every line parses or is skipped; types are known ones.
#include <cstdlib>

#include "fuzz_support.h"
#include "ioc/ioc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    for (const auto& ioc : orvik::ioc::parse_ioc_text(text))
        if (!orvik::ioc::is_ioc_type(ioc.type)) std::abort();
    (void)orvik::ioc::refang(text);
    (void)orvik::ioc::classify(text);
    return 0;
}
