#include "commands/entry.h"

#include <unistd.h>

#include <csignal>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/line_writer.h"
#include "base/temp_files.h"
#include "base/text.h"
#include "cli/cli.h"
#include "commands/prepare.h"
#include "store/db.h"
#include "store/replace_file.h"

namespace orvik::commands {

namespace {

constexpr int kInternalFailure = 101;

// "Error: internal failure: <what>" for an exception that is not our error
// type: some internal check broke.
std::string internal_failure_report(const std::exception_ptr& current) {
    std::string what = "Error: internal failure";
    if (current) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            what += ": ";
            what += e.what();
        } catch (...) {
            what += ": unknown exception";
        }
    }
    what += "\n";
    return what;
}

// An exception that escapes a thread ends the process here, without
// unwinding the other threads: their children are ended and the temporary
// files of their writes removed as a terminating signal would. The line
// writer is not used: its lock may be held by the thread that failed.
[[noreturn]] void terminate_on_internal_failure() {
    const std::string report = text::terminal_safe(internal_failure_report(std::current_exception()));
    (void)!::write(STDERR_FILENO, report.data(), report.size());
    end_abruptly(0, kInternalFailure);
}

int run(int argc, char** argv) {
    std::vector<std::string> args;
    args.reserve(argc > 0 ? std::size_t(argc) : 0);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");

    cli::ParseOutcome parsed = cli::parse_command_line(args, cli::ParseEnv::from_process());
    if (!parsed.cli) {
        if (!parsed.out.empty()) out_text(parsed.out);
        if (!parsed.err.empty()) err_text(parsed.err);
        return parsed.exit_code;
    }
    run_cli(std::move(*parsed.cli));
    // A line lost in a worker thread fails the run too.
    if (auto failure = standard_output_failure()) throw *failure;
    return 0;
}

}  // namespace

int run_and_report(const std::function<int()>& body) {
    try {
        return body();
    } catch (const Error& e) {
        err_text(format_error_report(e));  // a failure to write it is ignored
        return 1;
    } catch (...) {
        err_text(internal_failure_report(std::current_exception()));
        return kInternalFailure;
    }
}

int program_main(int argc, char** argv) {
    store::tune_process_memory();
    // Writes to a closed pipe or socket must fail with an error, not kill the
    // process; the line writer ends the run itself when its reader is gone.
    std::signal(SIGPIPE, SIG_IGN);
    store::guard_file_writes();
    std::set_terminate(terminate_on_internal_failure);
    return run_and_report([&] { return run(argc, argv); });
}

}  // namespace orvik::commands
