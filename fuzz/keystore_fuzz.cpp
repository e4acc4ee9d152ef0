// The key-store text: reads or throws our Error.
#include "base/error.h"
#include "fuzz_support.h"
#include "store/keystore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto cfg = orvik::store::parse_secrets(orvik::fuzz::as_text(data, size));
        // What was read must serialise and read back the same.
        if (!(orvik::store::parse_secrets(orvik::store::serialize_secrets(cfg)) == cfg)) __builtin_trap();
    } catch (const orvik::Error&) {}
    return 0;
}
