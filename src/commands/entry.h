#pragma once
#include <functional>

namespace orvik::commands {
// Parses the command line, runs the chosen subcommand and returns the exit status.
int program_main(int argc, char** argv);

// Runs `body` and returns its status; an escaped error is reported on
// standard error: our Error as "Error: " with its causes (status 1), any
// other exception as one line "Error: internal failure: <what>" (status 101).
int run_and_report(const std::function<int()>& body);
}  // namespace orvik::commands
