// YARA and Sigma rules in hostile text: never fail.
#include "fuzz_support.h"
#include "intel/rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    (void)orvik::intel::find_rules(text);
    (void)orvik::intel::sigma_fence_bodies(text);
    (void)orvik::intel::looks_like_yara(text);
    (void)orvik::intel::looks_like_sigma(text);
    return 0;
}
