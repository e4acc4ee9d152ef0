// Article bodies of a hostile page, on a generic host and on the hosts that
// have their own containers: never fail.
#include "config/site_settings.h"
#include "fuzz_support.h"
#include "html/body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto text = orvik::fuzz::as_text(data, size);
    static const orvik::Url generic = *orvik::Url::parse("https://news.example/2024/post");
    static const orvik::Url selector =
        *orvik::Url::parse("https://" + orvik::site_settings().selector_news_host + "/post");
    static const orvik::Url vendor =
        *orvik::Url::parse("https://" + orvik::site_settings().vendor_research_host + "/post");
    (void)orvik::html::extract_article_body(generic, text);
    (void)orvik::html::extract_article_body(selector, text);
    (void)orvik::html::extract_article_body(vendor, text);
    (void)orvik::html::clean_article_html(text);
    (void)orvik::html::is_script_noise(text);
    (void)orvik::html::looks_like_prose(text);
    return 0;
}
