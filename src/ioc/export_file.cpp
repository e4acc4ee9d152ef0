/*
 * replace_file_contents hands replace_file_via_temp a writer that creates the temporary file
 * exclusively and loops until every byte is written.
 */
#include "ioc/export_file.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "base/error.h"
#include "base/os_error.h"
#include "base/uuid.h"

namespace orvik::ioc {

namespace fs = std::filesystem;

void replace_file_via_temp(const fs::path& target, const std::function<void(const std::string&)>& write) {
    std::error_code ec;
    // A directory target is refused before any temporary file exists. The error code is ignored,
    // so a target that does not exist yet passes.
    if (fs::is_directory(target, ec)) throw os_error(EISDIR);
    // The temporary file sits in the target's own folder, so rename replaces the target in one
    // step on POSIX, within a single filesystem.
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + "." +
                                                  random_uuid_v4().substr(0, 8) + ".tmp");
    try {
        write(temp.string());
        if (std::rename(temp.c_str(), target.c_str()) != 0) throw os_error(errno);
    } catch (...) {
        // The error code keeps a failed removal from replacing the exception being rethrown.
        fs::remove(temp, ec);
        throw;
    }
}

void replace_file_contents(const fs::path& target, const std::string& content) {
    replace_file_via_temp(target, [&](const std::string& temp) {
        // O_EXCL fails on an existing file of that name instead of writing into it.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) throw os_error(errno);
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                // errno is saved before close can change it.
                const int err = errno;
                ::close(fd);
                throw os_error(err);
            }
            done += static_cast<std::size_t>(n);
        }
        // A close error is reported because a write error can surface there; the caller's catch
        // then removes the temporary file.
        if (::close(fd) != 0) throw os_error(errno);
    });
}

}  // namespace orvik::ioc
