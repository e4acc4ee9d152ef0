#pragma once
// The generated table of HTML5 named character references (internal to the
// base library; use base/html_entities.h).
#include <cstddef>
#include <string_view>

namespace orvik::detail {

struct NamedCharRef {
    std::string_view name;   // without '&' and ';'
    std::string_view value;  // UTF-8
    bool legacy;             // also recognised without its ';'
};

// Sorted bytewise by name.
extern const NamedCharRef kNamedCharRefs[];
extern const std::size_t kNamedCharRefCount;

}  // namespace orvik::detail
