#include "base/fd_io.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
        static_cast<std::size_t>(st.st_size) <= max_bytes)
        out.reserve(out.size() + static_cast<std::size_t>(st.st_size));
    std::size_t total = 0;
    char buf[65536];
    for (;;) {
        std::size_t got = 0;
        const int err = read_fill(fd, buf, sizeof buf, got);
        out.append(buf, got);
        total += got;
        if (err != 0) return err;
        if (total > max_bytes) return EFBIG;
        if (got < sizeof buf) return 0;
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
