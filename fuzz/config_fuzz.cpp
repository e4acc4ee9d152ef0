// The YAML configuration readers: any text reads or throws our Error.
#include "base/error.h"
#include "config/files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    try {
        (void)orvik::config::parse_feeds(text);
    } catch (const orvik::Error&) {}
    try {
        (void)orvik::config::parse_sources(text);
    } catch (const orvik::Error&) {}
    try {
        (void)orvik::config::parse_attack_map(text);
    } catch (const orvik::Error&) {}
    return 0;
}
