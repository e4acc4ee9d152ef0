#pragma once
// Shared bits of the fuzz targets: the input as text, and a split of one
// input into two pieces (the first byte chooses the split point).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace orvik::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at its first NUL byte, or at the middle when it has none.
inline std::pair<std::string_view, std::string_view> split_two(std::string_view text) {
    auto cut = text.find('\0');
    if (cut == std::string_view::npos) return {text.substr(0, text.size() / 2), text.substr(text.size() / 2)};
    return {text.substr(0, cut), text.substr(cut + 1)};
}

}  // namespace orvik::fuzz
