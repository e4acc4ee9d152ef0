// URLs: parse absolute and relative input; a serialised http(s) URL parses
// back to itself; percent coding round-trips; what shown_url leaves never
// reads as an http(s) URL with a user name or password other than the
// mark "***" that stands for them; a message without
// '@', '?' or "://" keeps every word through without_credentials. (Other schemes are parsed too,
// but only http(s) URLs are fetched or stored, and for odd non-special URLs,
// such as credentials with an empty host, the serialisation is not stable.)
#include <cstdlib>
#include <string>

#include "base/url.h"
#include "fuzz_support.h"

namespace {

void check_round_trip(const orvik::Url& url) {
    if (!url.is_http()) return;
    auto text = url.serialize();
    auto again = orvik::Url::parse(text);
    if (!again || again->serialize() != text) std::abort();
    (void)url.origin();
    (void)url.path_segments();
    (void)url.port_or_default();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    auto [first, second] = orvik::fuzz::split_two(text);
    if (auto url = orvik::Url::parse(text)) check_round_trip(*url);
    const auto first_url = orvik::Url::parse(first);
    if (first_url) {
        if (auto rel = orvik::Url::parse(second, &*first_url)) check_round_trip(*rel);
    }
    static const orvik::Url fixed = *orvik::Url::parse("https://user:pw@feeds.example:8443/a/b/c?q=1#f");
    if (auto rel = orvik::Url::parse(text, &fixed)) check_round_trip(*rel);
    auto decoded = orvik::percent_decode(orvik::percent_encode(text));
    if (!decoded || *decoded != text) std::abort();
    (void)orvik::percent_decode(text);
    (void)orvik::form_encode(text);
    (void)orvik::normalize_host(text);
    const auto shown = orvik::Url::parse(orvik::shown_url(text));
    if (shown && shown->is_http() &&
        ((!shown->username.empty() && shown->username != "***") || !shown->password.empty()))
        std::abort();
    const orvik::Url& request = first_url ? *first_url : fixed;
    const std::string message = orvik::without_credentials(second, request);
    if (second.find_first_of("@?") == std::string::npos && second.find("://") == std::string::npos &&
        message != second)
        std::abort();
    return 0;
}
