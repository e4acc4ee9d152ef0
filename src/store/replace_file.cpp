#include "store/replace_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

#include "base/error.h"
#include "base/os_error.h"
#include "base/uuid.h"

namespace orvik::store {

namespace fs = std::filesystem;

namespace {

void sync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) throw os_error(errno);
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        throw os_error(err);
    }
    ::close(fd);
}

// The rename itself reaches the disk with its folder; a folder that cannot
// be synced (some file systems refuse) leaves the new file in place anyway.
void sync_folder(const fs::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void replace_file_via_temp(const fs::path& target, const std::function<void(const std::string&)>& write) {
    std::error_code ec;
    if (fs::is_directory(target, ec)) throw os_error(EISDIR);
    const fs::path temp = target.parent_path() /
                          ("." + target.filename().string() + "." + random_uuid_v4().substr(0, 8) + ".tmp");
    try {
        write(temp.string());
        sync_file(temp);
        if (std::rename(temp.c_str(), target.c_str()) != 0) throw os_error(errno);
    } catch (...) {
        fs::remove(temp, ec);
        throw;
    }
    sync_folder(target.parent_path());
}

void replace_file_contents(const fs::path& target, std::string_view content, unsigned mode) {
    replace_file_via_temp(target, [&](const std::string& temp) {
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        if (fd < 0) throw os_error(errno);
        std::size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const int err = n < 0 ? errno : EIO;
                ::close(fd);
                throw os_error(err);
            }
            done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0) throw os_error(errno);
    });
}

}  // namespace orvik::store
