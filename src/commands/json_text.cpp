#include "commands/json_text.h"

#include "base/text.h"

namespace orvik::commands {

std::string json_string(std::string_view raw) {
    std::string repaired;
    std::string_view s = raw;
    if (!text::is_valid_utf8(raw)) {
        repaired = text::repair_utf8(raw);
        s = repaired;
    }
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 0xf]);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string json_string_object(const std::map<std::string, std::string>& members) {
    // std::map<std::string> orders by char_traits<char>::compare, which
    // compares as unsigned char: byte order.
    std::string out = "{";
    bool first = true;
    for (const auto& [k, v] : members) {
        if (!first) out.push_back(',');
        first = false;
        out += json_string(k);
        out.push_back(':');
        out += json_string(v);
    }
    out.push_back('}');
    return out;
}

}  // namespace orvik::commands
