// The X settings reader: any text reads or throws our Error, and the number
// of results sent stays the file's value up to 255.
#include <cstdlib>

#include "base/error.h"
#include "base/line_writer.h"
#include "fuzz_support.h"
#include "ingest/x_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        orvik::set_line_sinks([](std::string_view) {}, [](std::string_view) {});
        return true;
    }();
    (void)quiet;
    auto text = orvik::fuzz::as_text(data, size);
    try {
        const orvik::ingest::XSettings s = orvik::ingest::parse_x_settings(text);
        const unsigned sent = orvik::ingest::x_max_results(s, 7);
        const unsigned expected =
            s.max_results ? (*s.max_results > 255 ? 255u : static_cast<unsigned>(*s.max_results)) : 7u;
        if (sent != expected) std::abort();
    } catch (const orvik::Error&) {}
    return 0;
}
