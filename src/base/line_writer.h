#pragma once
// Every line of output is written whole under one lock, so concurrent tasks
// never interleave mid-line.
#include <functional>
#include <string>
#include <string_view>

namespace orvik {

void out_line(std::string_view line);  // standard output, adds '\n'
void err_line(std::string_view line);  // standard error, adds '\n'
void out_text(std::string_view text);  // standard output, as is (may hold several lines)
void err_text(std::string_view text);

// Tests: redirect both streams; pass empty functions to restore. A sink gets
// exactly the bytes that would be written (a line with its '\n'), under the
// writer's lock: it must not write through these functions itself.
using LineSink = std::function<void(std::string_view)>;
void set_line_sinks(LineSink out, LineSink err);

}  // namespace orvik
