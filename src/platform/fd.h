#pragma once
// An open file descriptor that is closed when its owner goes, on every path
// out (errors included).
#include <unistd.h>

namespace orvik::platform {

struct Fd {
    int fd = -1;

    Fd() = default;
    explicit Fd(int descriptor) : fd(descriptor) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

}  // namespace orvik::platform
