#include "platform/text_file.h"

#include <fcntl.h>

#include <cerrno>

#include "base/error.h"
#include "base/fd_io.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/fd.h"

namespace orvik::platform {

std::string read_text_file(const std::filesystem::path& path) {
    const Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd < 0) throw os_error(errno);
    return read_text(file.fd);  // a folder fails in the read, with EISDIR
}

std::string read_text(int fd) {
    std::string content;
    if (const int err = read_to_end(fd, content)) throw os_error(err);
    if (!text::is_valid_utf8(content)) throw Error("stream did not contain valid UTF-8");
    return content;
}

}  // namespace orvik::platform
