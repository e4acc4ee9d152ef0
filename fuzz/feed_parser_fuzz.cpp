// Feed documents: any bytes either parse into entries or throw our Error.
#include "base/error.h"
#include "fuzz_support.h"
#include "ingest/feed_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    (void)orvik::ingest::feed_bytes_to_utf8(text);
    try {
        auto feed = orvik::ingest::parse_feed(text, "https://feeds.example/blog/index.xml");
        (void)feed;
    } catch (const orvik::Error&) {
    }
    return 0;
}
