#include "base/fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace orvik {

int read_fill(int fd, char* buf, std::size_t size, std::size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buf + got, size - got);  // a folder fails here with EISDIR
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return 0;
}

int read_to_end(int fd, std::string& out, std::size_t max_bytes) {
    const std::size_t start = out.size();
    // Past this the string never grows: the bound and the one byte that shows it crossed.
    const std::size_t most = max_bytes < out.max_size() - start - 1 ? start + max_bytes + 1 : out.max_size();
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return EFBIG;
        out.reserve(start + static_cast<std::size_t>(st.st_size));
    }
    char buf[65536];
    for (;;) {
        const std::size_t want = std::min<std::size_t>(sizeof buf, most - out.size());
        std::size_t got = 0;
        const int err = read_fill(fd, buf, want, got);
        if (out.capacity() - out.size() < got) {
            // Doubling, but never past `most`: a growth that would reach the
            // bound goes to it at once, so the string is copied one time less.
            std::size_t next = std::max(out.capacity() * 2, out.size() + got);
            if (next >= most - 1) next = most;
            out.reserve(next);
        }
        out.append(buf, got);
        if (err != 0) return err;
        if (out.size() - start > max_bytes) return EFBIG;
        if (got < want) return 0;
    }
}

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) return EIO;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd p{fd, POLLOUT, 0};
            (void)::poll(&p, 1, -1);
            continue;
        }
        return errno;
    }
    return 0;
}

}  // namespace orvik
