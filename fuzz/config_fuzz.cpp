// The YAML configuration readers: any text reads or throws our Error, and
// the feed list reads the same from the parser's events as from a tree.
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "config/files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    const auto feeds_of = [&](auto&& parse) -> std::optional<std::vector<std::string>> {
        try {
            return parse(text).feeds;
        } catch (const orvik::Error&) {
            return std::nullopt;
        }
    };
    if (feeds_of(orvik::config::parse_feeds) != feeds_of(orvik::config::detail::parse_feeds_as_tree)) std::abort();
    try {
        (void)orvik::config::parse_sources(text);
    } catch (const orvik::Error&) {}
    try {
        (void)orvik::config::parse_attack_map(text);
    } catch (const orvik::Error&) {}
    return 0;
}
