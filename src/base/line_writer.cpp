#include "base/line_writer.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <csignal>

#include "base/fd_io.h"
#include "base/mutex.h"
#include "base/os_error.h"
#include "base/temp_files.h"
#include "base/text.h"

namespace orvik {

namespace {

// Held for each write, so every line reaches its stream whole.
Mutex g_mu;
LineSink g_out ORVIK_GUARDED_BY(g_mu);
LineSink g_err ORVIK_GUARDED_BY(g_mu);
std::optional<Error> g_out_failure ORVIK_GUARDED_BY(g_mu);

// The reader went away: end as a Unix tool does, by the signal the write
// would have raised (it is ignored during the run so that sockets report
// their errors instead), leaving no temporary file of a write behind and
// no child that must not outlive the program.
[[noreturn]] void end_quietly() { end_abruptly(SIGPIPE, 128 + SIGPIPE); }

void write_escaped(int fd, std::string_view bytes) {
    MutexLock lock(g_mu);
    const bool is_out = fd == STDOUT_FILENO;
    if (const LineSink& sink = is_out ? g_out : g_err) {
        sink(bytes);
        return;
    }
    if (is_out && g_out_failure) throw *g_out_failure;
    const int err = write_all(fd, bytes);
    if (err == 0) return;
    if (err == EPIPE) end_quietly();
    if (!is_out) return;
    g_out_failure = Error("failed to write to standard output", os_error(err));
    throw *g_out_failure;
}

void write_to(int fd, std::string_view text, bool newline) {
    std::string bytes = text::terminal_safe(text);
    if (newline) bytes.push_back('\n');
    write_escaped(fd, bytes);
}

}  // namespace

void out_line(std::string_view line) { write_to(STDOUT_FILENO, line, true); }
void err_line(std::string_view line) { write_to(STDERR_FILENO, line, true); }
void out_text(std::string_view text) { write_to(STDOUT_FILENO, text, false); }
void err_text(std::string_view text) { write_to(STDERR_FILENO, text, false); }

void out_escaped_text(std::string_view text) {
    // A debug assert, not ORVIK_CHECK: the check is the very pass this function saves.
    assert(text::terminal_safe(text) == text);
    write_escaped(STDOUT_FILENO, text);
}

std::optional<Error> standard_output_failure() {
    MutexLock lock(g_mu);
    return g_out_failure;
}

void set_line_sinks(LineSink out, LineSink err) {
    MutexLock lock(g_mu);
    g_out = std::move(out);
    g_err = std::move(err);
}

}  // namespace orvik
