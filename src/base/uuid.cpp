/*
 * Fills 16 bytes from getrandom, looping until all have arrived, then uuid_v4_text sets the
 * version and variant bits and writes 36 lower-case hex characters.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "base/error.h"

namespace orvik {

std::string random_uuid_v4() {
    std::array<std::uint8_t, 16> b;
    std::size_t got = 0;
    while (got < b.size()) {
        ssize_t r = getrandom(b.data() + got, b.size() - got, 0);
        if (r < 0) {
            // A call cut short by a signal is retried; any other failure throws.
            if (errno == EINTR) continue;
            throw Error("system random source failed");
        }
        got += static_cast<std::size_t>(r);
    }
    return uuid_v4_text(b);
}

std::string uuid_v4_text(std::array<std::uint8_t, 16> b) {
    // Byte 6's high nibble becomes 4 and byte 8's top two bits become 10: 0xFF turns into 0x4F and
    // 0xBF.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[b[i] >> 4]);
        out.push_back(hex[b[i] & 0x0F]);
    }
    return out;
}

}  // namespace orvik
