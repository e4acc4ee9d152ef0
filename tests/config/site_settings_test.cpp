/*
 * Tests the site settings: the built-in defaults, loading a YAML file over a base, and the
 * process-wide setter. load_site_settings overrides the keys it knows with string values. It
 * reports unknown or ill-typed keys as "[!] " lines on the error sink. When the file is absent or
 * unusable it keeps the base and reports one line. Each test that captures the error sink resets
 * it afterwards.
 */
#include "config/site_settings.h"

#include <gtest/gtest.h>

#include "base/line_writer.h"
#include "support/support.h"

namespace orvik {
namespace {

TEST(SiteSettings, DefaultsHaveTheLengthsOthersRelyOn) {
    const SiteSettings s = default_site_settings();
    EXPECT_EQ(s.magazine_host.size(), 25u);
    EXPECT_EQ(s.guarded_news_domain.size(), 20u);
    EXPECT_EQ(s.vendor_domain.size(), 20u);
    EXPECT_EQ(s.selector_news_host.size(), 21u);
    EXPECT_TRUE(s.vendor_research_host.ends_with("." + s.vendor_domain));
    EXPECT_EQ(s.urlhaus_api_base.rfind("https://", 0), 0u);
    EXPECT_NE(s.urlhaus_api_base.back(), '/');
    EXPECT_TRUE(s.default_taxii_server.ends_with("/taxii/"));
    EXPECT_EQ(s.maker_web_address_long, "www." + s.maker_web_address);
}

TEST(SiteSettings, FileOverridesKnownKeysAndReportsTheRest) {
    testing::TempDir dir;
    testing::write_file(dir / "s.yaml",
                        "x_api_base: http://127.0.0.1:9999\n"
                        "magazine_host: mag.test\n"
                        "no_such_key: 1\n"
                        "cisa_host: [a, b]\n");
    std::vector<std::string> err;
    set_line_sinks({}, [&](std::string_view l) { err.emplace_back(l); });
    const SiteSettings s = load_site_settings((dir / "s.yaml").string(), default_site_settings());
    set_line_sinks({}, {});
    EXPECT_EQ(s.x_api_base, "http://127.0.0.1:9999");
    EXPECT_EQ(s.magazine_host, "mag.test");
    // A list value for a known key is rejected and leaves the default in place.
    EXPECT_EQ(s.cisa_host, default_site_settings().cisa_host);
    // One line comes from no_such_key, listed first as in the file, and the other from the
    // list-valued cisa_host.
    ASSERT_EQ(err.size(), 2u);
    for (const auto& line : err) EXPECT_EQ(line.rfind("[!] ", 0), 0u) << line;
    EXPECT_NE(err[0].find("no_such_key"), std::string::npos);
}

TEST(SiteSettings, BadFilesKeepTheDefaults) {
    testing::TempDir dir;
    testing::write_file(dir / "list.yaml", "- a\n- b\n");
    testing::write_file(dir / "broken.yaml", "a: [unclosed\n");
    // A top-level list, a syntax error and an absent file each keep the base and report exactly
    // one line.
    for (const auto& path : {dir / "list.yaml", dir / "broken.yaml", dir / "absent.yaml"}) {
        std::vector<std::string> err;
        set_line_sinks({}, [&](std::string_view l) { err.emplace_back(l); });
        const SiteSettings s = load_site_settings(path.string(), default_site_settings());
        set_line_sinks({}, {});
        EXPECT_EQ(s.x_api_base, default_site_settings().x_api_base);
        EXPECT_EQ(err.size(), 1u) << path;
    }
}

// site_settings() returns whatever set_site_settings last stored. The test stores the defaults
// again so later tests see them.
TEST(SiteSettings, SetterReplacesTheProcessSettings) {
    SiteSettings custom = default_site_settings();
    custom.socprime_host = "soc.test";
    set_site_settings(custom);
    EXPECT_EQ(site_settings().socprime_host, "soc.test");
    set_site_settings(default_site_settings());
    EXPECT_EQ(site_settings().socprime_host, default_site_settings().socprime_host);
}

}  // namespace
}  // namespace orvik
