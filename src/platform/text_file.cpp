#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "base/fd_io.h"
#include "base/mutex.h"
#include "base/os_error.h"
#include "base/text.h"
#include "platform/fd.h"

namespace orvik::platform {

namespace {

bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); }

Mutex g_fifo_wait_mu;
std::optional<std::chrono::milliseconds> g_fifo_wait_for_tests ORVIK_GUARDED_BY(g_fifo_wait_mu);

std::chrono::milliseconds fifo_writer_wait() {
    MutexLock lock(g_fifo_wait_mu);
    return g_fifo_wait_for_tests.value_or(kFifoWriterWait);
}

// A blocking open of a FIFO for reading, run on a thread of its own, and
// its result.
struct FifoOpening {
    Mutex mu;
    CondVar cv;
    bool done ORVIK_GUARDED_BY(mu) = false;       // the open returned
    bool abandoned ORVIK_GUARDED_BY(mu) = false;  // nobody takes the result: the opener closes it
    int fd ORVIK_GUARDED_BY(mu) = -1;
    int err ORVIK_GUARDED_BY(mu) = 0;
};

// Ends a waiting open by opening the FIFO for writing for a moment (which
// succeeds once the opener is in its open, as a reader). False when the
// FIFO cannot be opened for writing at all.
bool release_opener(const std::filesystem::path& path, FifoOpening& opening) ORVIK_REQUIRES(opening.mu) {
    while (!opening.done) {
        opening.mu.unlock();
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        const int err = errno;
        if (writer >= 0) ::close(writer);
        opening.mu.lock();
        // ENXIO: no reader has it open yet, the opener has not reached its open.
        if (writer < 0 && err != ENXIO && err != EINTR) return false;
        const auto retry = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
        while (!opening.done && opening.cv.wait_until(opening.mu, retry)) {}
    }
    return true;
}

// The FIFO at `path` open for reading, once a writer has it open. Opening a
// FIFO for reading waits for a writer, and returns at once when one holds it
// already or when it is an anonymous pipe (a process substitution's
// /dev/fd/N); that wait is bounded. When no writer came in time, the
// waiting open is released and the FIFO is refused.
int open_fifo(const std::filesystem::path& path) {
    const std::chrono::milliseconds wait = fifo_writer_wait();
    auto opening = std::make_shared<FifoOpening>();
    std::thread opener([opening, name = path.string()] {
        int fd = -1;
        do {
            fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        const int err = fd < 0 ? errno : 0;
        MutexLock lock(opening->mu);
        if (opening->abandoned) {
            if (fd >= 0) ::close(fd);
            return;
        }
        opening->fd = fd;
        opening->err = err;
        opening->done = true;
        opening->cv.notify_all();
    });
    MutexLock lock(opening->mu);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!opening->done && opening->cv.wait_until(opening->mu, deadline)) {}
    const bool came = opening->done;
    if (!came && !release_opener(path, *opening)) {
        // Left to wait for a writer that may come; it closes what it gets.
        opening->abandoned = true;
        lock.unlock();
        opener.detach();
        throw no_writer_within(path, wait);
    }
    // The open has returned: its result is final.
    const int fd = opening->fd;
    const int err = opening->err;
    lock.unlock();
    opener.join();
    if (fd < 0) throw os_error(err);
    if (!came) {
        ::close(fd);
        throw no_writer_within(path, wait);
    }
    return fd;
}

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

UnfitFileError no_writer_within(const std::filesystem::path& path, std::chrono::milliseconds wait) {
    return UnfitFileError("'" + path.string() + "': no writer opened it within " + text::duration_text(wait));
}

std::string read_file_bytes(const std::filesystem::path& path, std::size_t bound) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw os_error(errno);
    if (!readable_kind(st.st_mode)) throw not_a_regular_file(path);
    // Anything but a FIFO is opened without blocking, should a FIFO have
    // taken its place since it was looked at.
    const Fd file(S_ISFIFO(st.st_mode) ? open_fifo(path)
                                       : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd < 0) throw os_error(errno);
    return read_bytes(file.fd, path, bound);
}

std::string read_text_file(const std::filesystem::path& path, std::size_t bound) {
    return checked_utf8(read_file_bytes(path, bound));
}

std::string read_text(int fd, const std::filesystem::path& path, std::size_t bound) {
    return checked_utf8(read_bytes(fd, path, bound));
}

void set_fifo_writer_wait_for_tests(std::optional<std::chrono::milliseconds> wait) {
    MutexLock lock(g_fifo_wait_mu);
    g_fifo_wait_for_tests = wait;
}

}  // namespace orvik::platform
