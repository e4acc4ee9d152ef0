#pragma once
// Test hook of the commands that wait: when ORVIK_TI_TEST_SLEEP_LOG names a
// file, every wait of the run is appended to it (milliseconds, one per line)
// and returns at once, the clock moving on by the waited time. Never set in
// normal use.

namespace orvik::commands {

// Installs that clock as the process clock, once; nothing without the variable.
void install_test_clock();

}  // namespace orvik::commands
