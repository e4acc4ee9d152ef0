#pragma once
// Child processes: started with posix_spawn, standard input from /dev/null
// (or a file the caller has open), standard output and standard error
// captured (whole, or their ends) through close-on-exec pipes that are
// drained together (a child writing much to both never deadlocks), working
// directory set, environment copied with additions.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace orvik::platform {

// Ends the children started with it: once requested, each child that runs,
// and each started later, gets SIGTERM, and SIGKILL when it still runs
// `ChildCommand::stop_grace` after that. Shared by threads.
class ChildStop {
public:
    ChildStop();  // throws Error when no event descriptor can be made
    ~ChildStop();
    ChildStop(const ChildStop&) = delete;
    ChildStop& operator=(const ChildStop&) = delete;
    void request();
    bool requested() const noexcept { return requested_.load(); }
    // Readable once requested.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::atomic<bool> requested_{false};
};

struct ChildCommand {
    // A path with a "/" is started as it is; a bare name is looked up on PATH.
    std::string program;
    std::vector<std::string> args;  // after the program name (argv[1..])
    std::string cwd;                // empty: the current folder
    // Added to the inherited environment; a name already present is replaced.
    std::vector<std::pair<std::string, std::string>> add_env;
    // Left out of the inherited environment.
    std::vector<std::string> remove_env{};
    // An open file the child gets as its standard input (-1: /dev/null);
    // it stays open here.
    int stdin_fd = -1;
    // Zero: wait as long as the child runs. Else the child is killed
    // (SIGKILL) once this much time has passed.
    std::chrono::milliseconds timeout{0};
    // Zero: all of standard output is kept. Else the child is killed
    // (SIGKILL) once it has written more, and the first this many bytes kept.
    std::size_t max_out_bytes = 0;
    // Limits set on the child as soon as it runs (zero: none). A child past
    // its CPU time gets SIGXCPU, then SIGKILL a second later; past its
    // address space, its allocations fail. A limited child writes no core
    // file.
    std::chrono::seconds cpu_limit{0};
    std::size_t address_space_limit = 0;
    // Killed and reaped when this program ends abruptly while it runs (a
    // terminating signal, a closed standard output: base/temp_files.h).
    // Only a child that asks itself to end with its parent goes when this
    // program is killed.
    bool ends_with_program = false;
    // Zero: all of both streams is kept. Else only the last this many bytes
    // of each (of standard error only with max_out_bytes), the count of
    // those left out in ChildOutput::out_dropped and err_dropped.
    std::size_t keep_last_bytes = 0;
    // When set, a request ends the child (see ChildStop).
    std::shared_ptr<const ChildStop> stop{};
    std::chrono::milliseconds stop_grace{2000};
};

struct ChildOutput {
    bool signaled = false;  // ended by a signal (exit_code then unused)
    int exit_code = 0;
    int signal = 0;
    std::string out;          // raw bytes
    std::string err;          // raw bytes
    bool timed_out = false;   // killed after ChildCommand::timeout
    bool out_capped = false;  // killed for writing more than ChildCommand::max_out_bytes
    bool stopped = false;     // ended on ChildCommand::stop's request
    // Bytes left out at the start of each stream (ChildCommand::keep_last_bytes).
    std::size_t out_dropped = 0, err_dropped = 0;
    long max_rss_kb = 0;  // the child's peak resident memory, in KiB
    bool success() const { return !signaled && exit_code == 0; }
};

// The process could not be created (bad program, missing folder, ...): the
// message is the operating system's error text.
class SpawnError : public Error {
public:
    SpawnError(std::string message, int code) : Error(std::move(message)), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Starts the child, waits for it to end and returns what it wrote. Throws
// SpawnError when it cannot be started, and Error ("the child {program} was
// killed: {call}: {reason}") when its streams can no longer be polled or
// read. Every way out, an exception of any kind included, leaves the child
// ended and reaped: killed (SIGKILL) when it still ran.
ChildOutput run_child(const ChildCommand& command);

// The environment of this process without the names in `remove` and with
// `add` applied (a name already present is replaced), as NAME=value texts.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& add,
                                          const std::vector<std::string>& remove = {});

}  // namespace orvik::platform
