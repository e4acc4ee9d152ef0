#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/fd.h"

namespace orvik::platform {

namespace {

bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); }

std::string read_bytes(int fd, const std::filesystem::path& path, std::size_t bound) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw os_error(errno);
    if (!readable_kind(st.st_mode)) throw not_a_regular_file(path);  // replaced since it was looked at
    if (S_ISFIFO(st.st_mode)) {
        // A pipe is waited for: its writer may not have written yet.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw os_error(errno);
    }
    std::string content;
    if (const int err = read_to_end(fd, content, bound)) {
        if (err == EFBIG) throw larger_than(path, bound);
        throw os_error(err);
    }
    return content;
}

std::string checked_utf8(std::string content) {
    if (!text::is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
    return content;
}

}  // namespace

UnfitFileError not_a_regular_file(const std::filesystem::path& path) {
    return UnfitFileError("'" + path.string() + "' is not a regular file");
}

UnfitFileError larger_than(const std::filesystem::path& path, std::size_t bound) {
    return UnfitFileError("'" + path.string() + "' is larger than " + text::byte_size_text(bound));
}

std::string read_file_bytes(const std::filesystem::path& path, std::size_t bound) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw os_error(errno);
    if (!readable_kind(st.st_mode)) throw not_a_regular_file(path);
    // Not blocking in the open: a FIFO that no writer holds reads as empty.
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd < 0) throw os_error(errno);
    return read_bytes(file.fd, path, bound);
}

std::string read_text_file(const std::filesystem::path& path, std::size_t bound) {
    return checked_utf8(read_file_bytes(path, bound));
}

std::string read_text(int fd, const std::filesystem::path& path, std::size_t bound) {
    return checked_utf8(read_bytes(fd, path, bound));
}

}  // namespace orvik::platform
