// Feed documents: any bytes either parse into entries or throw our Error,
// read with no charset and with one a server might name; the same bytes as
// a fetched page body go through the page decoding, and their head through
// the date parser.
#include <array>

#include "base/charset.h"
#include "base/error.h"
#include "base/time.h"
#include "fuzz_support.h"
#include "ingest/feed_parser.h"

namespace {

constexpr std::array<const char*, 6> kCharsets = {"iso-8859-1", "utf-8",  "utf-16",
                                                  "shift_jis",  "koi8-r", "x-bogus"};

void parse(std::string_view text, std::string_view charset) {
    try {
        const auto feed = orvik::ingest::parse_feed(text, "https://feeds.example/blog/index.xml", charset);
        (void)feed;
    } catch (const orvik::Error&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = orvik::fuzz::as_text(data, size);
    (void)orvik::ingest::feed_bytes_to_utf8(text);
    parse(text, "");
    const char* charset = kCharsets[size % kCharsets.size()];
    parse(text, charset);
    (void)orvik::charset::html_to_utf8(text, std::string("text/html; charset=") + charset);
    (void)orvik::parse_lenient_datetime(text.substr(0, 64));
    return 0;
}
