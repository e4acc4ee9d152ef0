// `.env` texts: parse, or stop at a malformed line; never throw.
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "platform/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lookup = [](const std::string& name) -> std::optional<std::string> {
        if (name == "HOME") return std::string("/home/user");
        if (name == "SELF") return std::string("$SELF ${SELF}");
        return std::nullopt;
    };
    (void)orvik::platform::parse_dotenv(orvik::fuzz::as_text(data, size), lookup);
    return 0;
}
