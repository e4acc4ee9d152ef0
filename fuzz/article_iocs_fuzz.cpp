// Addresses and digests in hostile article text: never fail.
#include "fuzz_support.h"
#include "ioc/ioc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)orvik::ioc::find_article_iocs(orvik::fuzz::as_text(data, size));
    return 0;
}
