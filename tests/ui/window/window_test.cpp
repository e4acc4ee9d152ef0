// Draws the desktop window on a small database under a real (virtual) X
// display and checks the frame by its pixels. Skips without a display.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "../fakes.h"
#include "store/db.h"
#include "ui/draw/probe.h"
#include "ui/draw/window.h"
#include "ui/startup.h"

namespace orvik::ui {
namespace {

namespace fs = std::filesystem;
using orvik::testing::TempDir;

struct Shot {
    int width = 0, height = 0;
    std::vector<unsigned char> px;
    // Pixels in the rectangle clearly brighter than the dark background.
    int ink(const draw::ProbeRect& r) const {
        int n = 0;
        for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1) && y < height; ++y)
            for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1) && x < width; ++x) {
                const unsigned char* p = &px[(static_cast<std::size_t>(y) * width + x) * 4];
                if (p[0] + p[1] + p[2] > 3 * 150) ++n;
            }
        return n;
    }
};

TEST(DesktopWindow, DrawsTopPanelTableHeadersAndCountOnAThreeItemDatabase) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";

    TempDir dir;
    std::string db = (dir / "ti.db").string();
    {
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
        for (int i = 1; i <= 3; ++i)
            conn.execute(
                "INSERT INTO items(source, source_url, item_url, title, published_at, confidence) VALUES "
                "('Example Security Blog', 'https://blog.test/feed', ?1, ?2, ?3, 'High')",
                {"https://blog.test/post-" + std::to_string(i), "Advisory number " + std::to_string(i),
                 "2025-03-0" + std::to_string(i) + "T10:00:00+00:00"});
    }
    testing::FakeWorld world;
    App app = open_app(world.services(), db);

    std::string error;
    auto window = draw::DesktopWindow::create(draw::WindowOptions{}, error);
    if (!window) GTEST_SKIP() << "no window: " << error;

    draw::set_probing(true);
    Shot shot;
    // Tables settle their column widths over the first frames.
    for (int i = 0; i < 4; ++i) shot.px = window->render_and_capture(app, shot.width, shot.height);
    auto probes = draw::probes();
    float count_width = ImGui::CalcTextSize("Showing 3 of 3 items").x;
    window.reset();

    fs::path out_dir = ORVIK_TEST_OUTPUT_DIR;
    fs::create_directories(out_dir);
    fs::path png = out_dir / "desktop_window.png";
    ASSERT_TRUE(stbi_write_png(png.c_str(), shot.width, shot.height, 4, shot.px.data(), shot.width * 4));
    std::cout << "screenshot: " << png.string() << "\n";

    EXPECT_EQ(shot.width, 1460);
    EXPECT_EQ(shot.height, 670);
    EXPECT_EQ(app.total_items, 3u);
    EXPECT_EQ(app.item_rows.size(), 3u);

    std::vector<std::string> keys = {"heading", "Showing 3 of 3 items"};
    for (const char* h : {"ID", "Title", "URL", "Confidence", "Source", "Summary", "MITRE ATT&CK", "Published (UTC)"})
        keys.push_back(std::string("header:") + h);
    for (const auto& key : keys) {
        auto it = probes.find(key);
        ASSERT_NE(it, probes.end()) << key << " was not drawn";
        const draw::ProbeRect& r = it->second;
        EXPECT_GT(r.x1 - r.x0, 5.0f) << key;
        EXPECT_LT(r.y1, shot.height) << key;
        EXPECT_GT(shot.ink(r), 10) << key << " has no visible text in the screenshot";
    }
    const draw::ProbeRect& heading = probes["heading"];
    const draw::ProbeRect& count = probes["Showing 3 of 3 items"];
    EXPECT_LT(heading.y1, 40.0f) << "the top panel is at the top";
    EXPECT_GT(count.y0, heading.y1) << "the count row is below the top panel";
    EXPECT_NEAR(count.x1 - count.x0, count_width, 1.0f);
    EXPECT_GT(probes["header:ID"].y0, count.y1) << "the table is below the count row";
    // The headers read left to right in their order.
    for (std::size_t i = 3; i < keys.size(); ++i)
        EXPECT_GT(probes[keys[i]].x0, probes[keys[i - 1]].x0) << keys[i];
}

}  // namespace
}  // namespace orvik::ui
