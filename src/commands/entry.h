#pragma once
namespace orvik::commands {
// Parses the command line, runs the chosen subcommand and returns the exit status.
int program_main(int argc, char** argv);
}
