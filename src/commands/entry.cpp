#include "commands/entry.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/cli.h"
#include "commands/prepare.h"
#include "store/db.h"

namespace orvik::commands {

namespace {

void write_all(std::FILE* stream, const std::string& text) {
    if (text.empty()) return;
    // A failed write (closed stream) is ignored: the status stays what it is.
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

// An exception that escapes a thread, or any other broken internal check,
// ends the process as an internal failure: a report, then status 101.
[[noreturn]] void internal_failure() {
    std::string what = "internal failure";
    if (std::exception_ptr current = std::current_exception()) {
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
    (void)!::write(2, what.data(), what.size());
    std::_Exit(101);
}

}  // namespace

int program_main(int argc, char** argv) {
    store::tune_process_memory();
    // Writes to a closed pipe or socket must fail with an error, not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::set_terminate(internal_failure);

    std::vector<std::string> args;
    args.reserve(argc > 0 ? std::size_t(argc) : 0);
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");

    cli::ParseOutcome parsed = cli::parse_command_line(args, cli::ParseEnv::from_process());
    if (!parsed.cli) {
        write_all(stdout, parsed.out);
        write_all(stderr, parsed.err);
        return parsed.exit_code;
    }

    try {
        run_cli(std::move(*parsed.cli));
    } catch (const Error& e) {
        std::fflush(stdout);
        write_all(stderr, format_error_report(e));
        return 1;
    } catch (const std::exception& e) {
        std::fflush(stdout);
        write_all(stderr, format_error_report(Error(e.what())));
        return 1;
    } catch (...) {
        internal_failure();
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace orvik::commands
