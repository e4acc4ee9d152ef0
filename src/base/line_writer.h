#pragma once
// Every line of output is written whole under one lock, so concurrent tasks
// never interleave mid-line.
//
// Everything written here is terminal text: control characters, invalid
// UTF-8 and the bidirectional overrides and isolates are shown as visible
// escapes (text::terminal_safe), so text from feeds, pages, peers or the
// database cannot drive the analyst's terminal. Files keep exact text and are
// never written through here.
//
// Failures: a reader that closed the pipe ends the process at once, quietly,
// by SIGPIPE (as Unix tools end), after removing the temporary files of
// writes in progress (base/temp_files.h). Any other failed write of standard output
// throws Error("failed to write to standard output") with the system's error
// as its cause, and every later write of standard output throws it again
// without writing. A failed write of standard error is ignored: there is
// nowhere left to report it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvik {

void out_line(std::string_view line);  // standard output, adds '\n'
void err_line(std::string_view line);  // standard error, adds '\n'
void out_text(std::string_view text);  // standard output, as is (may hold several lines)
void err_text(std::string_view text);
// Standard output, for text that is terminal_safe already (a table built of
// escaped cells): written without a second pass over it.
void out_escaped_text(std::string_view text);

// The failure of standard output, once a write has failed. The entry checks
// it at the end of a run whose command returned normally, so a line lost in
// a worker thread still fails the run.
std::optional<Error> standard_output_failure();

// Tests: redirect both streams; pass empty functions to restore. A sink gets
// exactly the bytes that would be written (a line with its '\n', escaped),
// under the writer's lock: it must not write through these functions itself.
using LineSink = std::function<void(std::string_view)>;
void set_line_sinks(LineSink out, LineSink err);

}  // namespace orvik
