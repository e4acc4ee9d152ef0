#include "base/line_writer.h"

#include <cstdio>
#include <mutex>

namespace orvik {

namespace {

std::mutex g_mu;
LineSink g_out;
LineSink g_err;

void write_to(std::FILE* f, const LineSink& sink, std::string_view text, bool newline) {
    std::lock_guard lock(g_mu);
    if (sink) {
        if (newline) {
            std::string line(text);
            line.push_back('\n');
            sink(line);
        } else {
            sink(text);
        }
        return;
    }
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
    if (newline) std::fputc('\n', f);
    std::fflush(f);
}

}  // namespace

void out_line(std::string_view line) { write_to(stdout, g_out, line, true); }
void err_line(std::string_view line) { write_to(stderr, g_err, line, true); }
void out_text(std::string_view text) { write_to(stdout, g_out, text, false); }
void err_text(std::string_view text) { write_to(stderr, g_err, text, false); }

void set_line_sinks(LineSink out, LineSink err) {
    std::lock_guard lock(g_mu);
    g_out = std::move(out);
    g_err = std::move(err);
}

}  // namespace orvik
