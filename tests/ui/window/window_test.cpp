// Draws the desktop window on a small database under a real (virtual) X
// display and checks the frame by its pixels. Skips without a display.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "../fakes.h"
#include "store/db.h"
#include "ui/controller.h"
#include "ui/draw/keyboard.h"
#include "ui/draw/probe.h"
#include "ui/draw/window.h"
#include "ui/job_runner.h"
#include "ui/services.h"
#include "ui/startup.h"
#include "ui/weekly.h"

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
    // Bands of pixel rows with ink in the rectangle: its lines of text.
    int text_lines(const draw::ProbeRect& r) const {
        int lines = 0;
        bool in_line = false;
        for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1) && y < height; ++y) {
            bool ink_row = ink({r.x0, static_cast<float>(y), r.x1, static_cast<float>(y + 1)}) > 0;
            if (ink_row && !in_line) ++lines;
            in_line = ink_row;
        }
        return lines;
    }
};

// A realistic long title (122 characters).
const char* const kLongTitle =
    "CISA Adds Three Known Exploited Vulnerabilities to Catalog Affecting Ivanti Connect Secure, Policy Secure and "
    "ZTA Gateways";

// A database of `n` items, item i titled `title(i)` and published i
// minutes after 2025-03-01 10:00.
std::string item_db(const TempDir& dir, int n, const std::function<std::string(int)>& title) {
    std::string db = (dir / "ti.db").string();
    store::Connection conn = store::open_connection(db);
    store::apply_schema(conn);
    for (int i = 1; i <= n; ++i)
        conn.execute(
            "INSERT INTO items(source, source_url, item_url, title, published_at, confidence) VALUES "
            "('Example Security Blog', 'https://blog.test/feed', ?1, ?2, "
            "strftime('%Y-%m-%dT%H:%M:%S+00:00', '2025-03-01 10:00:00', ?3), 'High')",
            {"https://blog.test/post-" + std::to_string(i), title(i), "+" + std::to_string(i) + " minutes"});
    return db;
}

TEST(DesktopWindow, DrawsTopPanelTableHeadersAndCountOnAThreeItemDatabase) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";

    TempDir dir;
    std::string db = item_db(dir, 3, [](int i) {
        return i == 3 ? std::string(kLongTitle) : "Advisory number " + std::to_string(i);
    });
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
    std::vector<float> header_widths;
    for (const char* h :
         {"ID", "Title", "URL", "Confidence", "Source", "Summary", "MITRE ATT&CK", "Published (UTC)"})
        header_widths.push_back(ImGui::CalcTextSize(h).x);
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
    for (const char* h :
         {"ID", "Title", "URL", "Confidence", "Source", "Summary", "MITRE ATT&CK", "Published (UTC)"})
        keys.push_back(std::string("header:") + h);
    for (const auto& key : keys) {
        auto it = probes.find(key);
        ASSERT_NE(it, probes.end()) << key << " was not drawn";
        const draw::ProbeRect& r = it->second;
        EXPECT_GT(r.x1 - r.x0, 5.0f) << key;
        EXPECT_LT(r.y1, shot.height) << key;
        EXPECT_GT(shot.ink(r), 10) << key << " has no visible text in the screenshot";
    }
    // The long title squeezes no other column: every header has the room of
    // its whole text and is in view at the default window size.
    for (std::size_t i = 2; i < keys.size(); ++i) {
        const draw::ProbeRect& r = probes[keys[i]];
        EXPECT_GE(r.x1 - r.x0 + 0.5f, header_widths[i - 2]) << keys[i] << " is squeezed";
        EXPECT_LE(r.x1, static_cast<float>(shot.width)) << keys[i] << " is out of view";
    }
    const draw::ProbeRect& title = probes["header:Title"];
    const draw::ProbeRect& source = probes["header:Source"];
    EXPECT_GT(source.x0 - title.x0, 320.0f) << "the title column is readable";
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

// The pointer handed to the window's frames; keys go through the window's
// key queue, as the window system's callback sends them.
struct FakeInput {
    ImVec2 mouse{-FLT_MAX, -FLT_MAX};
    bool down = false;
    void install(draw::DesktopWindow& window) {
        window.set_input_hook([this] {
            ImGuiIO& io = ImGui::GetIO();
            io.MousePos = mouse;
            io.MouseDown[0] = down;
        });
    }
};

ImVec2 centre(const draw::ProbeRect& r) { return ImVec2((r.x0 + r.x1) * 0.5f, (r.y0 + r.y1) * 0.5f); }

// Moves the pointer to `at`, presses and releases the left button.
void click(draw::DesktopWindow& window, App& app, FakeInput& input, ImVec2 at) {
    int w = 0, h = 0;
    input.mouse = at;
    for (bool down : {false, true, false}) {
        input.down = down;
        window.render_and_capture(app, w, h);
    }
}

// Presses and releases `key` (with Shift held when `shift`) between two
// frames, as a quick typist does, then draws the frames that take them.
void press(draw::DesktopWindow& window, App& app, int key, bool shift = false) {
    int w = 0, h = 0;
    int mods = shift ? GLFW_MOD_SHIFT : 0;
    if (shift) draw::on_key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, 0);
    draw::on_key(key, GLFW_PRESS, mods);
    draw::on_key(key, GLFW_RELEASE, mods);
    if (shift) draw::on_key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, GLFW_MOD_SHIFT);
    // As the frame loop does: frames while events wait, then one more.
    for (int i = 0; i < 20 && draw::key_events_pending(); ++i) window.render_and_capture(app, w, h);
    window.render_and_capture(app, w, h);
}

const char* const kTopPanelKeys[] = {"heading",
                                     "top:Items",
                                     "top:IOCs",
                                     "top:\u21bb Refresh",
                                     "top:\u2193 Ingest (yesterday)",
                                     "top:Enrich IOCs",
                                     "top:\u21e9 Export STIX",
                                     "top:\U0001F9EC Export YARA",
                                     "top:\U0001F4CA Show Stats",
                                     "top:\U0001F4C5 Weekly Report",
                                     "top:?"};

// A window of `width` x `height` that may be no larger (its minimum size
// too); nothing, with `error`, when none can be made.
std::unique_ptr<draw::DesktopWindow> sized_window(int width, int height, std::string& error) {
    draw::WindowOptions options;
    options.width = options.min_width = width;
    options.height = options.min_height = height;
    return draw::DesktopWindow::create(options, error);
}

// A sized_window that shows `app`, drawn three times with probing on (its
// windows settle).
std::unique_ptr<draw::DesktopWindow> window_showing(App& app, int width, int height, std::string& error) {
    auto window = sized_window(width, height, error);
    if (!window) return nullptr;
    draw::set_probing(true);
    int w = 0, h = 0;
    for (int i = 0; i < 3; ++i) window->render_and_capture(app, w, h);
    return window;
}

// At the smallest window size and below it (a window manager that ignores
// the size limits), every top-panel control lies inside the window and
// overlaps no other; the table starts below the panel.
TEST(DesktopWindow, EveryTopPanelControlIsReachableAtTheMinimumSizeAndAt800x500) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    std::string db = item_db(dir, 5, [](int) { return std::string(kLongTitle); });
    for (auto [width, height] : {std::pair{1100, 650}, std::pair{800, 500}}) {
        testing::FakeWorld world;
        App app = open_app(world.services(), db);
        std::string error;
        auto window = sized_window(width, height, error);
        if (!window) GTEST_SKIP() << "no window: " << error;
        FakeInput input;
        input.install(*window);
        draw::set_probing(true);
        Shot shot;
        for (int i = 0; i < 3; ++i) shot.px = window->render_and_capture(app, shot.width, shot.height);
        auto probes = draw::probes();
        ASSERT_EQ(shot.width, width);
        std::string size = std::to_string(width) + "x" + std::to_string(height);
        std::vector<draw::ProbeRect> rects;
        for (const char* key : kTopPanelKeys) {
            auto it = probes.find(key);
            ASSERT_NE(it, probes.end()) << key << " was not drawn at " << size;
            const draw::ProbeRect& r = it->second;
            EXPECT_GE(r.x0, 0.0f) << key << " at " << size;
            EXPECT_GE(r.y0, 0.0f) << key << " at " << size;
            EXPECT_LE(r.x1, static_cast<float>(width)) << key << " at " << size;
            EXPECT_LE(r.y1, static_cast<float>(height)) << key << " at " << size;
            for (std::size_t j = 0; j < rects.size(); ++j) {
                const draw::ProbeRect& o = rects[j];
                bool overlap = r.x0 < o.x1 && o.x0 < r.x1 && r.y0 < o.y1 && o.y0 < r.y1;
                EXPECT_FALSE(overlap) << key << " overlaps " << kTopPanelKeys[j] << " at " << size;
            }
            rects.push_back(r);
            EXPECT_GT(shot.ink(r), 10) << key << " has no visible text at " << size;
        }
        float panel_bottom = 0;
        for (const auto& r : rects) panel_bottom = std::max(panel_bottom, r.y1);
        EXPECT_GT(probes["Showing 5 of 5 items"].y0, panel_bottom)
            << "the count row is below the panel at " << size;
        if (width == 1100) {
            fs::path out_dir = ORVIK_TEST_OUTPUT_DIR;
            fs::create_directories(out_dir);
            ASSERT_TRUE(stbi_write_png((out_dir / "desktop_window_minimum.png").c_str(), shot.width,
                                       shot.height, 4, shot.px.data(), shot.width * 4));
        }
        // "?" opens About, "Weekly Report" the report.
        click(*window, app, input, centre(probes["top:?"]));
        EXPECT_TRUE(app.show_about) << size;
        EXPECT_FALSE(app.show_weekly) << size;
        click(*window, app, input, centre(probes["top:\U0001F4C5 Weekly Report"]));
        EXPECT_TRUE(app.show_weekly) << size;
        window.reset();
    }
}

// A window over a three-item database, drawn three times with probing on:
// `probes` holds the rectangles of its controls.
class ThreeItemWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
        db = item_db(dir, 3, [](int i) { return "Advisory number " + std::to_string(i); });
        app_.emplace(open_app(world.services(), db));
        std::string error;
        window = draw::DesktopWindow::create(draw::WindowOptions{}, error);
        if (!window) GTEST_SKIP() << "no window: " << error;
        input.install(*window);
        draw::set_probing(true);
        for (int i = 0; i < 3; ++i) window->render_and_capture(*app_, w, h);
        probes = draw::probes();
    }
    void TearDown() override { window.reset(); }

    TempDir dir;
    std::string db;
    testing::FakeWorld world;
    std::optional<App> app_;
    std::unique_ptr<draw::DesktopWindow> window;
    FakeInput input;
    int w = 0, h = 0;
    std::map<std::string, draw::ProbeRect> probes;
};

// While "Ingesting…" dims the window, a click on a row's button or on the
// top panel does nothing; once it is gone the same click works.
TEST_F(ThreeItemWindow, TheBusyOverlayTakesTheClicks) {
    App& app = *app_;
    ASSERT_TRUE(probes.count("cell:View Summary"));

    app.ingest_busy = true;
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    click(*window, app, input, centre(probes["cell:View Summary"]));
    click(*window, app, input, centre(probes["top:\U0001F4CA Show Stats"]));
    EXPECT_FALSE(app.show_summary) << "the row's button was pressed through the overlay";
    EXPECT_FALSE(app.show_stats) << "the top panel was pressed through the overlay";
    press(*window, app, GLFW_KEY_SPACE);
    press(*window, app, GLFW_KEY_ENTER);
    EXPECT_FALSE(app.show_summary || app.show_stats || app.show_weekly || app.show_about);
    EXPECT_TRUE(world.threads->pending.empty()) << "no job was started";

    app.ingest_busy = false;
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    click(*window, app, input, centre(probes["cell:View Summary"]));
    EXPECT_TRUE(app.show_summary);
}

// Draws a frame and saves it under the test output folder.
Shot save_screenshot(draw::DesktopWindow& window, App& app, const char* name) {
    Shot shot;
    shot.px = window.render_and_capture(app, shot.width, shot.height);
    fs::path out_dir = ORVIK_TEST_OUTPUT_DIR;
    fs::create_directories(out_dir);
    EXPECT_TRUE(
        stbi_write_png((out_dir / name).c_str(), shot.width, shot.height, 4, shot.px.data(), shot.width * 4));
    std::cout << "screenshot: " << (out_dir / name).string() << "\n";
    return shot;
}

// Pixels in the rectangle of about the notice colour (amber).
int amber(const Shot& shot, const draw::ProbeRect& r) {
    int n = 0;
    for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1) && y < shot.height; ++y)
        for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1) && x < shot.width; ++x) {
            const unsigned char* p = &shot.px[(static_cast<std::size_t>(y) * shot.width + x) * 4];
            if (p[0] > 180 && p[1] > 130 && p[1] < 215 && p[2] < 110) ++n;
        }
    return n;
}

// Pixels of the status colours (red-orange).
int red(const Shot& shot, const draw::ProbeRect& r) {
    int n = 0;
    for (int y = static_cast<int>(r.y0); y < static_cast<int>(r.y1) && y < shot.height; ++y)
        for (int x = static_cast<int>(r.x0); x < static_cast<int>(r.x1) && x < shot.width; ++x) {
            const unsigned char* p = &shot.px[(static_cast<std::size_t>(y) * shot.width + x) * 4];
            if (p[0] > 150 && p[1] < 100 && p[2] < 100) ++n;
        }
    return n;
}

// The start-up check's notice and a job's notice, each in the notice
// colour, the status line between them in its own.
TEST_F(ThreeItemWindow, NoticesShowInTheirOwnColour) {
    App& app = *app_;
    ASSERT_TRUE(app.setup_notice) << "the test's database folder has no feed list";
    set_status(app, " \u2714 Ingest completed",
               "[!] 1 of 2 feed(s) could not be read: https://down.test/feed: HTTP 503 Service Unavailable");
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    Shot shot = save_screenshot(*window, app, "desktop_window_notices.png");
    auto drawn = draw::probes();
    for (const char* key : {"##setup_notice", "##status", "##status_notice"})
        ASSERT_TRUE(drawn.count(key)) << key;
    EXPECT_GT(amber(shot, drawn["##setup_notice"]), 20);
    EXPECT_GT(amber(shot, drawn["##status_notice"]), 20);
    EXPECT_EQ(amber(shot, drawn["##status"]), 0) << "the status keeps its colour";
    EXPECT_GT(red(shot, drawn["##status"]), 20) << "the status is drawn";
    EXPECT_LT(drawn["##setup_notice"].y1, drawn["##status"].y0);
    EXPECT_LT(drawn["##status"].y1, drawn["##status_notice"].y0);
    EXPECT_LT(drawn["##status_notice"].y1, drawn["Showing 3 of 3 items"].y0);

    // Enrichment without keys: the notice alone.
    set_status(app, std::nullopt,
               "No VT or URLHaus API keys configured; skipping IOC enrichment. Set VT_API_KEY or "
               "URLHAUS_AUTH_KEY in the environment, or in a .env file in /data or a folder above it, then "
               "enrich again.");
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    shot = save_screenshot(*window, app, "desktop_window_enrich_notice.png");
    drawn = draw::probes();
    EXPECT_FALSE(drawn.count("##status"));
    EXPECT_GT(amber(shot, drawn["##status_notice"]), 20);
}

// Two exports that ran together: each outcome keeps its line, with its
// notice, in whichever view is on screen; the IOC list's own error follows.
TEST_F(ThreeItemWindow, TheStatusAreaShowsEveryOutcomeInEitherView) {
    App& app = *app_;
    std::uint64_t both_started = job_moment();
    show_job_outcome(
        app, "STIX export", both_started,
        JobResult::success("\u2714 STIX export completed to /data/exports/iocs_stix.json",
                           "0 indicators: only IOCs enriched with more than 2 VirusTotal hits are "
                           "exported"));
    show_job_outcome(app, "YARA export", both_started,
                     JobResult::success("\u2714 YARA export completed (3000 rules) : /data/exports/yara_1"));
    app.ioc_status = "no such table: iocs";
    for (bool iocs : {false, true}) {
        app.show_iocs = iocs;
        for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
        Shot shot = save_screenshot(
            *window, app, iocs ? "desktop_window_status_iocs.png" : "desktop_window_status_items.png");
        auto drawn = draw::probes();
        const char* view = iocs ? "IOC view" : "item view";
        const std::vector<std::string> order = {"##status:STIX export", "##status_notice:STIX export",
                                                "##status", iocs ? "##ioc_status" : "Showing 3 of 3 items"};
        for (const std::string& key : order) ASSERT_TRUE(drawn.count(key)) << key << " in the " << view;
        for (std::size_t i = 1; i < order.size(); ++i)
            EXPECT_LT(drawn[order[i - 1]].y1, drawn[order[i]].y0) << order[i] << " in the " << view;
        EXPECT_GT(red(shot, drawn["##status:STIX export"]), 20) << view;
        EXPECT_GT(amber(shot, drawn["##status_notice:STIX export"]), 20) << view;
        EXPECT_GT(red(shot, drawn["##status"]), 20) << view;
    }
}

// The name of the probed control that has the keyboard focus.
std::string focused_control() {
    ImGuiID id = GImGui->NavId;
    for (const auto& [key, rect] : draw::probes())
        if (id != 0 && rect.id == id && key.rfind("cell:", 0) != 0) return key;
    return "(none)";
}

// Every key below is pressed and released before the next frame, as a
// quick typist does: each press still counts.
TEST_F(ThreeItemWindow, EscapeClosesTheFrontWindowAboutIncluded) {
    App& app = *app_;
    app.show_stats = app.show_summary = true;
    window->render_and_capture(app, w, h);
    ImGui::SetWindowFocus("TI Stats");  // in front
    window->render_and_capture(app, w, h);
    press(*window, app, GLFW_KEY_ESCAPE);
    EXPECT_FALSE(app.show_stats) << "the front window closes";
    EXPECT_TRUE(app.show_summary) << "only the front one";
    press(*window, app, GLFW_KEY_ESCAPE);
    EXPECT_FALSE(app.show_summary);
    app.show_stats = true;
    app.enrich_busy = true;
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    press(*window, app, GLFW_KEY_ESCAPE);
    EXPECT_TRUE(app.show_stats) << "not under the overlay";
    app.enrich_busy = app.show_stats = false;

    // Ten quick presses of Esc close About ten times.
    int closed = 0;
    for (int i = 0; i < 10; ++i) {
        app.show_about = true;
        for (int f = 0; f < 2; ++f) window->render_and_capture(app, w, h);
        press(*window, app, GLFW_KEY_ESCAPE);
        if (!app.show_about) ++closed;
    }
    EXPECT_EQ(closed, 10);
}

// Tab and Shift+Tab walk every control in reading order: the top panel,
// the Show row, each row's title link, Copy, View Summary and MITRE
// buttons, then the open windows, round the end; Enter or Space presses
// the one reached.
TEST_F(ThreeItemWindow, TabWalksThePanelsAndWindowsInReadingOrder) {
    App& app = *app_;
    // The top panel focused by a click on its empty space, then Tab by Tab.
    const draw::ProbeRect& heading = probes["heading"];
    click(*window, app, input, ImVec2(heading.x1 + 2, heading.y0 + 1));
    input.mouse = ImVec2(-FLT_MAX, -FLT_MAX);

    std::vector<std::string> order(std::begin(kTopPanelKeys) + 1, std::end(kTopPanelKeys));
    for (const char* show : {"show:50", "show:100", "show:250"}) order.push_back(show);
    for (int id : {3, 2, 1})  // newest first
        for (const char* cell : {"title", "Copy", "View Summary", "MITRE Techniques"})
            order.push_back("item " + std::to_string(id) + ":" + cell);
    std::vector<std::string> seen;
    for (std::size_t i = 0; i <= order.size(); ++i) {
        press(*window, app, GLFW_KEY_TAB);
        seen.push_back(focused_control());
        if (seen.back() == "item 3:title") save_screenshot(*window, app, "desktop_window_tab_link.png");
    }
    std::vector<std::string> expected = order;
    expected.push_back(order.front());  // round the end
    EXPECT_EQ(seen, expected);
    press(*window, app, GLFW_KEY_TAB, /*shift=*/true);
    EXPECT_EQ(focused_control(), order.back()) << "Shift+Tab goes back across the panels";
    EXPECT_FALSE(app.show_stats || app.show_weekly || app.show_summary || app.show_techniques)
        << "moving presses nothing";

    // Back to the second row's View Summary; Space presses it.
    for (int i = 0; i < 5; ++i) press(*window, app, GLFW_KEY_TAB, true);
    ASSERT_EQ(focused_control(), "item 2:View Summary");
    save_screenshot(*window, app, "desktop_window_tab_focus.png");
    // The row's title link opens its page on Enter.
    press(*window, app, GLFW_KEY_TAB, true);
    press(*window, app, GLFW_KEY_TAB, true);
    ASSERT_EQ(focused_control(), "item 2:title");
    press(*window, app, GLFW_KEY_ENTER);
    EXPECT_EQ(world.opener->opened, std::vector<std::string>{"https://blog.test/post-2"});
    press(*window, app, GLFW_KEY_TAB);
    press(*window, app, GLFW_KEY_TAB);
    ASSERT_EQ(focused_control(), "item 2:View Summary");
    press(*window, app, GLFW_KEY_SPACE);
    EXPECT_TRUE(app.show_summary);
    EXPECT_EQ(app.summary_item_id, 2);
    // The new window has the focus: Tab walks its controls from the first
    // (not the one after the toolkit's own pick), its text area included,
    // then goes on to the top panel.
    std::vector<std::string> in_window;
    for (int i = 0; i < 5; ++i) {
        press(*window, app, GLFW_KEY_TAB);
        in_window.push_back(focused_control());
    }
    EXPECT_EQ(in_window, (std::vector<std::string>{"summary:Regenerate", "summary:Copy", "summary:text",
                                                   "summary:Close", kTopPanelKeys[1]}));
    // Shift+Tab from the top panel's first control reaches the window's last.
    press(*window, app, GLFW_KEY_TAB, true);
    EXPECT_EQ(focused_control(), "summary:Close");
    press(*window, app, GLFW_KEY_ENTER);
    EXPECT_FALSE(app.show_summary) << "Enter pressed \"Close\"";

    // The window switcher (Ctrl+Tab) names every window it lists.
    for (ImGuiWindow* win : GImGui->Windows) {
        if (!win->WasActive || (win->Flags & (ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoNavFocus)))
            continue;
        EXPECT_NE(ImGui::FindRenderedTextEnd(win->Name), win->Name) << win->Name << " shows as (Untitled)";
    }

    // "Show Stats" by keyboard, then "Include junk" in its window.
    for (int i = 0; i < 20 && focused_control() != "top:\U0001F4CA Show Stats"; ++i)
        press(*window, app, GLFW_KEY_TAB);
    press(*window, app, GLFW_KEY_SPACE);
    EXPECT_TRUE(app.show_stats) << "Space pressed \"Show Stats\"";
    for (int i = 0; i < 3 && focused_control() != "stats:Include junk"; ++i)
        press(*window, app, GLFW_KEY_TAB);
    ASSERT_EQ(focused_control(), "stats:Include junk");
    press(*window, app, GLFW_KEY_ENTER);
    EXPECT_TRUE(app.include_junk) << "Enter pressed \"Include junk\"";

    // The item view switched to the IOCs: its filter follows the top panel
    // and takes the typing once reached.
    app.show_stats = false;
    app.show_iocs = true;
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    for (int i = 0; i < 20 && focused_control() != "top:?"; ++i) press(*window, app, GLFW_KEY_TAB);
    press(*window, app, GLFW_KEY_TAB);
    EXPECT_EQ(focused_control(), "ioc:filter");
    ImGui::GetIO().AddInputCharactersUTF8("198");
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    EXPECT_EQ(app.ioc_filter, "198");
    press(*window, app, GLFW_KEY_TAB);
    EXPECT_EQ(focused_control(), kTopPanelKeys[1]) << "Tab leaves the field for the next control";
}

// A wide window gives its spare width to the titles: the columns reach
// the right edge and the long title shows whole.
TEST(DesktopWindow, TheTitleColumnTakesTheSpareWidthOfAWideWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    std::string db = item_db(dir, 3, [](int) { return std::string(kLongTitle); });
    testing::FakeWorld world;
    App app = open_app(world.services(), db);
    draw::WindowOptions options;
    options.width = 1920;
    options.height = 1080;
    std::string error;
    auto window = draw::DesktopWindow::create(options, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    draw::set_probing(true);
    int w = 0, h = 0;
    for (int i = 0; i < 4; ++i) window->render_and_capture(app, w, h);
    auto probes = draw::probes();
    float title_text = ImGui::CalcTextSize(kLongTitle).x;
    float scrollbar = ImGui::GetStyle().ScrollbarSize;
    window.reset();
    ASSERT_EQ(w, 1920);
    EXPECT_GT(probes["header:Source"].x0 - probes["header:Title"].x0, title_text) << "the title is not cut";
    EXPECT_GT(probes["header:Published (UTC)"].x1, w - scrollbar - 40.0f) << "no empty band on the right";
    EXPECT_LE(probes["header:Published (UTC)"].x1, static_cast<float>(w)) << "and no sideways scrolling";
}

// The item table's own scroll area (the table's child window).
ImGuiWindow* item_table_window() {
    ImGuiWindow* panel = ImGui::FindWindowByName("###central_panel");
    if (!panel) return nullptr;
    for (ImGuiWindow* child : panel->DC.ChildWindows)
        if (std::string(child->Name).find("item_table") != std::string::npos) return child;
    return nullptr;
}

TEST(DesktopWindow, TheItemTableScrollsBothWaysUnderItsHeaderAtTheSmallestWindowSize) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    std::string db = item_db(dir, 60, [](int) { return std::string(kLongTitle); });
    testing::FakeWorld world;
    App app = open_app(world.services(), db);

    draw::WindowOptions options;
    options.width = options.min_width;
    options.height = options.min_height;
    std::string error;
    auto window = draw::DesktopWindow::create(options, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    draw::set_probing(true);
    Shot shot;
    for (int i = 0; i < 3; ++i) shot.px = window->render_and_capture(app, shot.width, shot.height);
    auto before = draw::probes();
    ImGuiWindow* table = item_table_window();
    ASSERT_NE(table, nullptr);
    const float title_floor = 320.0f;
    EXPECT_GT(table->ScrollMax.x, 0.0f) << "too wide for the window: scrolls sideways";
    EXPECT_GT(table->ScrollMax.y, 0.0f) << "60 rows: scrolls down";
    EXPECT_GE(before["header:Source"].x0 - before["header:Title"].x0, title_floor)
        << "the title keeps its room";
    EXPECT_GT(before["header:Published (UTC)"].x1, static_cast<float>(shot.width));

    ImGui::SetScrollX(table, table->ScrollMax.x);
    ImGui::SetScrollY(table, table->ScrollMax.y);
    for (int i = 0; i < 2; ++i) shot.px = window->render_and_capture(app, shot.width, shot.height);
    auto after = draw::probes();
    window.reset();
    fs::path out_dir = ORVIK_TEST_OUTPUT_DIR;
    fs::create_directories(out_dir);
    ASSERT_TRUE(stbi_write_png((out_dir / "desktop_window_scrolled.png").c_str(), shot.width, shot.height, 4,
                               shot.px.data(), shot.width * 4));

    const draw::ProbeRect& published = after["header:Published (UTC)"];
    EXPECT_LE(published.x1, static_cast<float>(shot.width)) << "scrolled into view";
    EXPECT_GT(shot.ink(published), 10) << "the last header is drawn";
    EXPECT_FLOAT_EQ(published.y0, before["header:Published (UTC)"].y0) << "the header row stays on top";
}

TEST(DesktopWindow, DrawsTheIocViewJobWindowsAndOverlays) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    testing::FakeWorld world;
    App app = open_app(world.services(), (dir / "ti.db").string());
    app.loaded = true;
    app.show_iocs = true;
    app.recent_iocs = {
        {"198.51.100.7", "ip", "2025-03-01T10:00:00Z"},
        {"d41d8cd98f00b204e9800998ecf8427e", "md5", "2025-03-01T09:00:00Z"},
        {"http://198.51.100.7/" + std::string(400, 'a') + "/payload.bin", "url", "2025-03-01T08:00:00Z"}};
    app.ioc_filter = "198";
    app.ioc_status = "no such table: iocs";
    app.show_stats = true;
    app.stats_job.running = true;
    app.stats_text = "[+] TI Stats (last 14 days, by ingestion time)\nArticles: 3\n";
    app.stats_error = "Stats failed (exit code 2): broken";
    app.show_about = true;
    app.show_summary = true;
    app.summary_error = "Summary failed";
    app.show_techniques = true;
    app.techniques = {"T1059 Command and Scripting Interpreter"};
    app.show_weekly = true;
    app.enrich_busy = true;
    show_toast(app, "Saved");

    std::string error;
    auto window = draw::DesktopWindow::create(draw::WindowOptions{}, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    draw::set_probing(true);
    Shot shot;
    for (int i = 0; i < 4; ++i) shot.px = window->render_and_capture(app, shot.width, shot.height);
    auto probes = draw::probes();
    std::map<std::string, float> header_widths;
    for (const char* h : {"IOC", "Type", "Ingested (UTC)"}) header_widths[h] = ImGui::CalcTextSize(h).x;
    // Once the overlay is gone the windows and the toast show in full.
    app.enrich_busy = false;
    show_toast(app, "Saved");
    Shot clear;
    for (int i = 0; i < 2; ++i) clear.px = window->render_and_capture(app, clear.width, clear.height);
    auto toast = draw::probes().find("toast");
    window.reset();
    ASSERT_NE(toast, draw::probes().end());
    EXPECT_GT(clear.ink(toast->second), 10) << "the toast is drawn above the windows";

    fs::path out_dir = ORVIK_TEST_OUTPUT_DIR;
    fs::create_directories(out_dir);
    ASSERT_TRUE(stbi_write_png((out_dir / "desktop_window_views.png").c_str(), shot.width, shot.height, 4,
                               shot.px.data(), shot.width * 4));
    ASSERT_TRUE(stbi_write_png((out_dir / "desktop_window_windows.png").c_str(), clear.width, clear.height, 4,
                               clear.px.data(), clear.width * 4));
    // The long URL squeezes neither of the other columns, and they are in view.
    for (const char* h : {"IOC", "Type", "Ingested (UTC)"}) {
        std::string key = std::string("header:") + h;
        ASSERT_TRUE(probes.count(key)) << key;
        EXPECT_GE(probes[key].x1 - probes[key].x0 + 0.5f, header_widths[h]) << key << " is squeezed";
        EXPECT_LE(probes[key].x1, static_cast<float>(shot.width)) << key << " is out of view";
    }
    EXPECT_FALSE(probes.count("Showing 0 of 0 items")) << "the item view is not drawn";
    // The windows stay open; nothing of the frame closed them.
    EXPECT_TRUE(app.show_stats && app.show_about && app.show_summary && app.show_techniques &&
                app.show_weekly);
    // The overlay dims the window: the far corner is darker than black + 160/255 of the panel.
    const unsigned char* corner = &shot.px[(static_cast<std::size_t>(shot.height - 2) * shot.width + 2) * 4];
    EXPECT_LT(corner[0] + corner[1] + corner[2], 3 * 20);
}

TEST(DesktopWindow, DrawsTheSummaryTechniquesStatsAndWeeklyWindows) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    std::string db = (dir / "ti.db").string();
    {
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
        conn.exec(
            "INSERT INTO items(id, source, source_url, item_url, title, published_at, confidence, summary) VALUES "
            "(42, 'Example Security Blog', 'f', 'https://blog.test/42', 'Phishing wave', "
            "strftime('%Y-%m-%dT%H:%M:%S+00:00', 'now', '-1 day'), 'High', 'Attackers sent lures.');"
            "INSERT INTO iocs(item_id, type, value, first_seen_at) VALUES (42, 'ip', '198.51.100.7', datetime('now'));"
            "INSERT INTO item_techniques VALUES (42, 'T1566', 'Phishing');");
    }
    testing::FakeWorld world;
    App app = open_app(world.services(), db);
    app.loaded = true;
    app.show_summary = app.show_techniques = app.show_stats = app.show_weekly = true;
    app.summary_item_id = 42;
    // 420 characters on one line: wrapped to the window's width.
    app.summary_text =
        "Researchers observed a phishing campaign that delivered a loader through password-protected archives "
        "attached to invoice lures. Once opened, the loader injected a remote access tool into a signed process "
        "and contacted servers on port 443 with a custom protocol. The operators moved laterally with stolen "
        "credentials within two hours and staged data for exfiltration; defenders should block the listed domains "
        "now.";
    app.techniques_item_id = 42;
    app.techniques = {"T1566 Phishing", "T1059 Command and Scripting Interpreter"};
    app.stats_text = "[+] TI Stats (last 14 days, by ingestion time)\nArticles: 1\n";
    JobResult weekly = build_weekly_report(db);
    ASSERT_TRUE(weekly.ok) << weekly.text;
    app.weekly_markdown = weekly.text;

    std::string error;
    auto window = draw::DesktopWindow::create(draw::WindowOptions{}, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    draw::set_probing(true);
    Shot shot;
    shot.px = window->render_and_capture(app, shot.width, shot.height);
    // Tile the four windows so that each one's content is in view.
    const struct {
        const char* title;
        ImVec2 pos;
    } tiles[] = {{"Weekly Report", {0, 40}},
                 {"TI Stats", {730, 40}},
                 {"Item Summary", {0, 355}},
                 {"MITRE Techniques", {730, 355}}};
    for (const auto& t : tiles) {
        ImGui::SetWindowPos(t.title, t.pos);
        ImGui::SetWindowSize(t.title, ImVec2(730, 315));
    }
    for (int i = 0; i < 3; ++i) shot.px = window->render_and_capture(app, shot.width, shot.height);
    auto probes = draw::probes();
    window.reset();

    fs::path out_dir = ORVIK_TEST_OUTPUT_DIR;
    fs::create_directories(out_dir);
    fs::path png = out_dir / "desktop_window_item_windows.png";
    ASSERT_TRUE(stbi_write_png(png.c_str(), shot.width, shot.height, 4, shot.px.data(), shot.width * 4));
    std::cout << "screenshot: " << png.string() << "\n";

    for (const char* key : {"summary:item", "summary:text", "techniques:item", "techniques:count",
                            "techniques:first", "weekly:text"}) {
        auto it = probes.find(key);
        ASSERT_NE(it, probes.end()) << key << " was not drawn";
        EXPECT_GT(shot.ink(it->second), 10) << key << " has no visible text in the screenshot";
    }
    EXPECT_GE(shot.text_lines(probes["summary:text"]), 5) << "the summary is wrapped, not one cut line";
    EXPECT_GT(probes["techniques:first"].y0, probes["techniques:count"].y1);
    EXPECT_GT(probes["techniques:count"].y0, probes["techniques:item"].y1);
    EXPECT_GT(probes["summary:item"].y0, 355.0f);
    EXPECT_LT(probes["weekly:text"].x1, 731.0f);
    EXPECT_TRUE(app.show_stats && app.show_summary && app.show_techniques && app.show_weekly);
}

// The index of `key` in the walk of `order`, or -1.
int index_of(const std::vector<std::string>& order, const std::string& key) {
    auto it = std::find(order.begin(), order.end(), key);
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
}

// Draws frames until the key queue is empty, then one more.
void drain_keys(draw::DesktopWindow& window, App& app) {
    int w = 0, h = 0;
    for (int i = 0; i < 200 && draw::key_events_pending(); ++i) window.render_and_capture(app, w, h);
    window.render_and_capture(app, w, h);
}

// The walk of the item view with no window open: the top panel, the Show
// row, then each row's four controls (the rows of the items `ids`).
std::vector<std::string> item_view_order(const std::vector<int>& ids = {3, 2, 1}) {
    std::vector<std::string> order(std::begin(kTopPanelKeys) + 1, std::end(kTopPanelKeys));
    for (const char* show : {"show:50", "show:100", "show:250"}) order.push_back(show);
    for (int id : ids)
        for (const char* cell : {"title", "Copy", "View Summary", "MITRE Techniques"})
            order.push_back("item " + std::to_string(id) + ":" + cell);
    return order;
}

TEST_F(ThreeItemWindow, TheFirstTabFocusesTheTopPanelsFirstControl) {
    press(*window, *app_, GLFW_KEY_TAB);
    EXPECT_EQ(focused_control(), kTopPanelKeys[1]);
    press(*window, *app_, GLFW_KEY_TAB);
    EXPECT_EQ(focused_control(), kTopPanelKeys[2]);
}

// Every quick Shift+Tab goes back, Shift released in the same frame as the
// Tab press included; a run of key repeats moves once per repeat.
TEST_F(ThreeItemWindow, QuickShiftTabsAndKeyRepeatsEachMoveOnce) {
    App& app = *app_;
    const std::vector<std::string> order = item_view_order();
    const int n = static_cast<int>(order.size());
    press(*window, app, GLFW_KEY_TAB);
    ASSERT_EQ(focused_control(), order[0]);
    int wrong = 0;
    // Each in the order that raced: Shift let go before Tab. Once round.
    for (int i = 1; i <= n; ++i) {
        draw::on_key(GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, 0);
        draw::on_key(GLFW_KEY_TAB, GLFW_PRESS, GLFW_MOD_SHIFT);
        draw::on_key(GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, GLFW_MOD_SHIFT);
        draw::on_key(GLFW_KEY_TAB, GLFW_RELEASE, 0);
        drain_keys(*window, app);
        if (index_of(order, focused_control()) != ((-i) % n + n) % n) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "of " << n << " quick Shift+Tab presses";

    // Tab held: one press and 20 repeats, reported before any frame.
    int from = index_of(order, focused_control());
    draw::on_key(GLFW_KEY_TAB, GLFW_PRESS, 0);
    for (int i = 0; i < 20; ++i) draw::on_key(GLFW_KEY_TAB, GLFW_REPEAT, 0);
    draw::on_key(GLFW_KEY_TAB, GLFW_RELEASE, 0);
    drain_keys(*window, app);
    EXPECT_EQ(index_of(order, focused_control()), (from + 21) % n) << "21 presses, 21 moves";
    EXPECT_FALSE(app.show_stats || app.show_weekly || app.show_summary || app.show_techniques);

    // Tab held for a second at a 10 ms key repeat, the frames at 60 Hz (on
    // a clock of the test's): each frame takes the presses that came before
    // it, and the focus stops with the frame after the release.
    from = index_of(order, focused_control());
    std::vector<std::pair<double, int>> events{{0.0, GLFW_PRESS}};  // seconds, action
    for (int i = 1; i < 100; ++i) events.push_back({0.010 * i, GLFW_REPEAT});
    events.push_back({1.0, GLFW_RELEASE});
    std::size_t next = 0;
    double now = 0;
    window->set_input_hook([&] {
        for (; next < events.size() && events[next].first <= now; ++next)
            draw::on_key(GLFW_KEY_TAB, events[next].second, 0);
    });
    int frames_after_release = 0;
    for (int frame = 0; frame < 600 && (next < events.size() || draw::key_events_pending()); ++frame) {
        now = frame / 60.0;
        window->render_and_capture(app, w, h);
        if (now >= 1.0) ++frames_after_release;
    }
    window->render_and_capture(app, w, h);
    input.install(*window);
    EXPECT_EQ(index_of(order, focused_control()), (from + 100) % n) << "100 presses, 100 moves";
    EXPECT_LE(frames_after_release, 1) << "the focus moves on after Tab is let go";
}

// Tab reaches the Days field and the digits typed right after it, before
// any frame, set the days.
TEST_F(ThreeItemWindow, DaysTakesTheTypingThatFollowsTheTab) {
    App& app = *app_;
    app.show_stats = true;
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    // The toolkit's own pick in the new window is Days; the first Tab goes
    // to the top panel, Shift+Tab back round the end to the control before
    // Days (the stats window's six controls, then the table's last).
    press(*window, app, GLFW_KEY_TAB);
    ASSERT_EQ(focused_control(), kTopPanelKeys[1]);
    for (int i = 0; i < 7; ++i) press(*window, app, GLFW_KEY_TAB, /*shift=*/true);
    ASSERT_EQ(focused_control(), "item 1:MITRE Techniques");

    draw::on_key(GLFW_KEY_TAB, GLFW_PRESS, 0);
    draw::on_key(GLFW_KEY_TAB, GLFW_RELEASE, 0);
    for (auto [key, c] : {std::pair{GLFW_KEY_3, '3'}, std::pair{GLFW_KEY_0, '0'}}) {
        draw::on_key(key, GLFW_PRESS, 0);
        draw::on_char(static_cast<unsigned>(c));
        draw::on_key(key, GLFW_RELEASE, 0);
    }
    drain_keys(*window, app);
    EXPECT_EQ(app.stats_days, 30u) << "the typed 30 replaced 14";
    save_screenshot(*window, app, "desktop_window_days_typed.png");
    press(*window, app, GLFW_KEY_TAB);
    EXPECT_EQ(focused_control(), "stats:Include junk");
    EXPECT_EQ(app.stats_days, 30u);
}

// A window opened by a click: the first Tab goes to its first control and
// the next to its second, as when it was opened from the keyboard; the
// toolkit's own pick in it is not taken for the user's focus.
TEST_F(ThreeItemWindow, TheFirstTabInAWindowOpenedByAClickGoesToItsFirstControl) {
    App& app = *app_;
    const struct {
        const char* button;
        bool App::*shown;
        std::vector<std::string> first_two;
    } cases[] = {
        {"top:\U0001F4CA Show Stats", &App::show_stats, {"stats:Days", "stats:Include junk"}},
        {"top:\U0001F4C5 Weekly Report", &App::show_weekly, {"weekly:Regenerate", "weekly:Copy"}},
        {"item 2:View Summary", &App::show_summary, {"summary:Regenerate", "summary:Copy"}},
        {"top:?", &App::show_about, {"about:Close", kTopPanelKeys[1]}},
    };
    // Each after the ones before it were opened and closed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        click(*window, app, input, centre(probes[c.button]));
        ASSERT_TRUE(app.*c.shown);
        input.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
        for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
        std::vector<std::string> seen;
        for (int i = 0; i < 2; ++i) {
            press(*window, app, GLFW_KEY_TAB);
            seen.push_back(focused_control());
            if (i == 0 && c.shown == &App::show_weekly)
                save_screenshot(*window, app, "desktop_window_weekly_first_tab.png");
        }
        EXPECT_EQ(seen, c.first_two);
        app.*c.shown = false;
        for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    }
    // A click on a control is the user's focus: Tab goes on from it.
    app.show_weekly = true;
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    click(*window, app, input, centre(draw::probes().at("weekly:Copy")));
    input.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
    press(*window, app, GLFW_KEY_TAB);
    EXPECT_EQ(focused_control(), "weekly:Export .md");
}

// Tab or Shift+Tab, whichever is the shorter walk of `order`, to `key`,
// from the user's focus (from the first control when none has it).
void walk_to(draw::DesktopWindow& window, App& app, const std::vector<std::string>& order,
             const std::string& key) {
    if (index_of(order, focused_control()) < 0) press(window, app, GLFW_KEY_TAB);
    int from = index_of(order, focused_control()), to = index_of(order, key);
    if (from < 0 || to < 0) return;
    int n = static_cast<int>(order.size());
    int ahead = (to - from + n) % n;
    bool back = ahead > n - ahead;
    for (int i = 0; i < (back ? n - ahead : ahead); ++i) press(window, app, GLFW_KEY_TAB, back);
}

// The centre of the close box in the title bar of the window `title`.
ImVec2 close_box(const char* title) {
    const ImGuiWindow* win = ImGui::FindWindowByName(title);
    if (!win) return ImVec2(-FLT_MAX, -FLT_MAX);
    const ImGuiStyle& style = ImGui::GetStyle();
    ImRect bar = win->TitleBarRect();
    float size = GImGui->FontSize;
    return ImVec2(bar.Max.x - style.FramePadding.x - size * 0.5f,
                  bar.Min.y + style.FramePadding.y + size * 0.5f);
}

// A window opened from a table row, by a key or a click, closed by its
// Close button (Enter or a click), Escape or its close box: the row's
// button has the focus again, and Tab or Shift+Tab goes on from it to the
// control beside it, not to the top of the window. The same for the top
// panel's buttons.
TEST_F(ThreeItemWindow, AClosedWindowGivesTheFocusBackToTheRowThatOpenedIt) {
    App& app = *app_;
    press(*window, app, GLFW_KEY_TAB);  // the user's focus, in place of the toolkit's pick
    enum class Open { Key, Click };
    enum class Close { Enter, ClickClose, Escape, CloseBox };
    const struct {
        const char* what;
        const char* opener;
        bool App::*shown;
        const char* title;
        const char* close_button;
        Open open;
        Close close;
        int step;
        const char* next;
    } cases[] = {
        {"Space, then Enter on Close, then Tab", "item 2:View Summary", &App::show_summary, "Item Summary",
         "summary:Close", Open::Key, Close::Enter, 1, "item 2:MITRE Techniques"},
        {"Space, then the close box, then Tab", "item 1:MITRE Techniques", &App::show_techniques,
         "MITRE Techniques", "techniques:Close", Open::Key, Close::CloseBox, 1, "top:Items"},
        {"Space, then Escape, then Shift+Tab", "item 3:View Summary", &App::show_summary, "Item Summary",
         "summary:Close", Open::Key, Close::Escape, -1, "item 3:Copy"},
        {"a click, then a click on Close, then Shift+Tab", "item 2:View Summary", &App::show_summary,
         "Item Summary", "summary:Close", Open::Click, Close::ClickClose, -1, "item 2:Copy"},
        {"a click, then the close box, then Tab", "item 2:MITRE Techniques", &App::show_techniques,
         "MITRE Techniques", "techniques:Close", Open::Click, Close::CloseBox, 1, "item 1:title"},
        {"a click, then Enter on Close, then Tab", "item 3:MITRE Techniques", &App::show_techniques,
         "MITRE Techniques", "techniques:Close", Open::Click, Close::Enter, 1, "item 2:title"},
        // The top panel's windows and About take the same way back.
        {"Stats: Space, then Enter on Close, then Tab", "top:\U0001F4CA Show Stats", &App::show_stats,
         "TI Stats", "stats:Close", Open::Key, Close::Enter, 1, "top:\U0001F4C5 Weekly Report"},
        {"About: a click, then Enter on Close, then Tab", "top:?", &App::show_about, "About", "about:Close",
         Open::Click, Close::Enter, 1, "show:50"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.open == Open::Key) {
            walk_to(*window, app, item_view_order(), c.opener);
            ASSERT_EQ(focused_control(), c.opener);
            press(*window, app, GLFW_KEY_SPACE);
        } else {
            click(*window, app, input, centre(probes[c.opener]));
            input.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
        }
        for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
        ASSERT_TRUE(app.*c.shown);
        switch (c.close) {
            case Close::Enter:
                // The toolkit's own pick in the new window may be Close
                // already: the user's focus comes with the first Tab.
                press(*window, app, GLFW_KEY_TAB);
                for (int i = 0; i < 10 && focused_control() != c.close_button; ++i)
                    press(*window, app, GLFW_KEY_TAB);
                ASSERT_EQ(focused_control(), c.close_button);
                press(*window, app, GLFW_KEY_ENTER);
                break;
            case Close::Escape: press(*window, app, GLFW_KEY_ESCAPE); break;
            case Close::ClickClose:
                click(*window, app, input, centre(draw::probes().at(c.close_button)));
                break;
            case Close::CloseBox: click(*window, app, input, close_box(c.title)); break;
        }
        input.mouse = ImVec2(-FLT_MAX, -FLT_MAX);
        for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
        ASSERT_FALSE(app.*c.shown);
        EXPECT_EQ(focused_control(), c.opener) << "the focus is back on the opener";
        press(*window, app, GLFW_KEY_TAB, c.step < 0);
        EXPECT_EQ(focused_control(), c.next);
    }
}

// The row that opened a window is gone when it closes (the table was
// reloaded without it): no frame is drawn, and Tab goes to the first
// control, Shift+Tab to the last.
TEST_F(ThreeItemWindow, AWindowWhoseOpenerIsGoneLeavesNoFocus) {
    App& app = *app_;
    press(*window, app, GLFW_KEY_TAB);
    const struct {
        const char* opener;
        int step;
        const char* next;
    } cases[] = {
        {"item 3:View Summary", 1, kTopPanelKeys[1]},
        {"item 2:View Summary", -1, "item 1:MITRE Techniques"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opener);
        std::vector<int> ids;
        for (const ItemRow& row : app.item_rows) ids.push_back(static_cast<int>(row.id));
        walk_to(*window, app, item_view_order(ids), c.opener);
        ASSERT_EQ(focused_control(), c.opener);
        press(*window, app, GLFW_KEY_SPACE);
        ASSERT_TRUE(app.show_summary);
        {
            store::Connection conn = store::open_connection(db);
            conn.execute("DELETE FROM items WHERE id = ?1", {*app.summary_item_id});
        }
        refresh_items(app);
        for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
        press(*window, app, GLFW_KEY_ESCAPE);
        ASSERT_FALSE(app.show_summary);
        EXPECT_EQ(focused_control(), "(none)");
        EXPECT_TRUE(GImGui->NavDisableHighlight) << "no frame is drawn";
        press(*window, app, GLFW_KEY_TAB, c.step < 0);
        EXPECT_EQ(focused_control(), c.next);
    }
}

TEST_F(ThreeItemWindow, TheCtrlTabListShowsAtOnce) {
    App& app = *app_;
    draw::on_key(GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0);
    draw::on_key(GLFW_KEY_TAB, GLFW_PRESS, GLFW_MOD_CONTROL);
    draw::on_key(GLFW_KEY_TAB, GLFW_RELEASE, GLFW_MOD_CONTROL);
    drain_keys(*window, app);
    ImGuiWindow* list = ImGui::FindWindowByName("###NavWindowingList");
    EXPECT_TRUE(list && list->Active) << "the list shows while Ctrl is held, with no other input";
    EXPECT_TRUE(app.repaint) << "and the window keeps drawing while it shows";
    draw::on_key(GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, GLFW_MOD_CONTROL);
    drain_keys(*window, app);
    EXPECT_FALSE(GImGui->NavWindowingTarget);
}

// A window manager that ignores the minimum size: every window keeps its
// title bar, close box and scroll bar inside the main window.
TEST(DesktopWindow, EveryWindowStaysInsideAMainWindowBelowItsMinimumSize) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    std::string db = item_db(dir, 3, [](int i) { return "Advisory number " + std::to_string(i); });
    testing::FakeWorld world;
    App app = open_app(world.services(), db);
    JobResult weekly = build_weekly_report(db);
    ASSERT_TRUE(weekly.ok) << weekly.text;
    app.weekly_markdown = weekly.text;
    app.show_weekly = true;
    std::string error;
    auto window = window_showing(app, 480, 420, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    int w = 0, h = 0;
    window->render_and_capture(app, w, h);
    ASSERT_EQ(w, 480);
    save_screenshot(*window, app, "desktop_window_weekly_narrow.png");

    app.show_stats = app.show_summary = app.show_techniques = app.show_about = true;
    for (int i = 0; i < 3; ++i) window->render_and_capture(app, w, h);
    // One dragged past the bottom right corner comes back.
    ImGui::SetWindowPos("TI Stats", ImVec2(400, 380));
    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    for (const char* title : {"Weekly Report", "TI Stats", "Item Summary", "MITRE Techniques", "About"}) {
        ImGuiWindow* win = ImGui::FindWindowByName(title);
        ASSERT_TRUE(win && win->Active) << title;
        EXPECT_GE(win->Pos.x, 0.0f) << title;
        EXPECT_GE(win->Pos.y, 0.0f) << title;
        EXPECT_LE(win->Pos.x + win->Size.x, static_cast<float>(w)) << title << " runs past the right edge";
        EXPECT_LE(win->Pos.y + win->Size.y, static_cast<float>(h)) << title << " runs past the bottom";
    }
    window.reset();
}

// True when `r` lies whole in the part of `win` that shows its content
// (below the title bar, inside the scroll bars).
bool shows_whole(const ImGuiWindow* win, const draw::ProbeRect& r) {
    const ImRect& in = win->InnerClipRect;
    return r.x0 >= in.Min.x && r.y0 >= in.Min.y && r.x1 <= in.Max.x && r.y1 <= in.Max.y;
}

// Each job window and About alone in a 480 x 420 main window, idle with
// its text and again with its spinner and error line: every one of its
// buttons shows whole without scrolling. In a main window too short even
// for that, Tab scrolls each button it reaches into view.
TEST(DesktopWindow, EveryWindowKeepsItsButtonsWholeInASmallMainWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    std::string db = item_db(dir, 3, [](int i) { return "Advisory number " + std::to_string(i); });
    JobResult weekly = build_weekly_report(db);
    ASSERT_TRUE(weekly.ok) << weekly.text;
    const struct {
        const char* title;
        bool App::*shown;
        JobSlot App::*job;  // null for About
        std::vector<std::string> buttons;
        const char* screenshot;
    } windows[] = {
        {"Weekly Report",
         &App::show_weekly,
         &App::weekly_job,
         {"weekly:Regenerate", "weekly:Copy", "weekly:Export .md", "weekly:Close"},
         "desktop_window_small_weekly.png"},
        {"TI Stats",
         &App::show_stats,
         &App::stats_job,
         {"stats:Days", "stats:Include junk", "stats:Refresh", "stats:Copy", "stats:Close"},
         "desktop_window_small_stats.png"},
        {"Item Summary",
         &App::show_summary,
         &App::summary_job,
         {"summary:Regenerate", "summary:Copy", "summary:Close"},
         "desktop_window_small_summary.png"},
        {"MITRE Techniques",
         &App::show_techniques,
         &App::techniques_job,
         {"techniques:Close"},
         "desktop_window_small_techniques.png"},
        {"About", &App::show_about, nullptr, {"about:Close"}, "desktop_window_small_about.png"},
    };
    std::string long_text;
    for (int i = 0; i < 60; ++i) long_text += "line " + std::to_string(i) + " of a long text\n";
    testing::FakeWorld world;
    App app = open_app(world.services(), db);
    app.weekly_markdown = weekly.text;
    app.stats_text = app.summary_text = long_text;
    app.summary_item_id = app.techniques_item_id = 2;
    for (int i = 0; i < 40; ++i) app.techniques.push_back("T1059 Command and Scripting Interpreter");
    std::string error;
    auto window = window_showing(app, 480, 420, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    int w = 0, h = 0;
    for (const auto& win : windows) {
        for (bool busy : {false, true}) {
            SCOPED_TRACE(std::string(win.title) + (busy ? " running, with an error" : " idle"));
            if (win.job) (app.*win.job).running = busy;
            for (auto* line : {&app.weekly_error, &app.stats_error, &app.summary_error}) {
                *line = std::nullopt;
                if (busy)
                    *line =
                        "The job failed: a long error line that wraps in a narrow window and takes a second line";
            }
            app.*win.shown = true;
            for (int i = 0; i < 3; ++i) window->render_and_capture(app, w, h);
            Shot shot;
            if (!busy)
                shot = save_screenshot(*window, app, win.screenshot);
            else if (win.shown == &App::show_weekly)
                shot = save_screenshot(*window, app, "desktop_window_small_weekly_running.png");
            else
                shot.px = window->render_and_capture(app, shot.width, shot.height);
            auto drawn = draw::probes();
            ImGuiWindow* frame = ImGui::FindWindowByName(win.title);
            ASSERT_TRUE(frame && frame->Active);
            EXPECT_LE(frame->Pos.y + frame->Size.y, static_cast<float>(h));
            EXPECT_EQ(frame->ScrollMax.y, 0.0f) << "laid out to fit, with nothing to scroll to";
            for (const std::string& key : win.buttons) {
                ASSERT_TRUE(drawn.count(key)) << key;
                EXPECT_TRUE(shows_whole(frame, drawn[key])) << key << " is cut off";
                EXPECT_GT(shot.ink(drawn[key]), 10) << key << " shows no label";
            }
            EXPECT_TRUE(app.*win.shown);
            app.*win.shown = false;
        }
    }
    window.reset();

    // 480 x 120: the weekly window scrolls, and Tab brings each of its
    // buttons into view whole.
    app.show_weekly = true;
    window = window_showing(app, 480, 120, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    window->render_and_capture(app, w, h);
    ImGuiWindow* frame = ImGui::FindWindowByName("Weekly Report");
    ASSERT_TRUE(frame && frame->Active);
    ASSERT_EQ(h, 120);
    EXPECT_GT(frame->ScrollMax.y, 20.0f) << "too short for its content: it scrolls";
    // From the top panel, where the first Tab goes, to the window.
    for (int i = 0; i < 30; ++i) {
        press(*window, app, GLFW_KEY_TAB);
        if (focused_control() == "weekly:Regenerate") break;
    }
    for (const char* key :
         {"weekly:Regenerate", "weekly:Copy", "weekly:Export .md", "weekly:text", "weekly:Close"}) {
        if (std::string(key) != "weekly:Regenerate") press(*window, app, GLFW_KEY_TAB);
        ASSERT_EQ(focused_control(), key);
        window->render_and_capture(app, w, h);
        if (std::string(key) != "weekly:text") {
            EXPECT_TRUE(shows_whole(frame, draw::probes().at(key))) << key << " is not scrolled into view";
        }
    }
    save_screenshot(*window, app, "desktop_window_short_weekly_close.png");
    window.reset();
}

// 3,000 YARA rules exported while frames keep coming: the job runs beside
// the window, its spinner turns, and the notice names the folder written.
// A temporary folder in memory where there is one (/dev/shm): the disk's
// speed under other work is not what the test measures.
std::unique_ptr<TempDir> memory_temp_dir() {
    std::optional<std::string> previous;
    if (const char* t = std::getenv("TMPDIR")) previous = t;
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) ::setenv("TMPDIR", "/dev/shm", 1);
    auto dir = std::make_unique<TempDir>();
    if (previous)
        ::setenv("TMPDIR", previous->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    return dir;
}

// Real job threads whose bodies wait until the test lets them go: a frame
// that waited for a job would wait for ever. Released at the latest after
// 60 s, so such a fault fails the test instead of hanging it.
class HeldThreads : public ThreadLauncher {
public:
    HeldThreads() : inner_(system_services().threads), gate_(std::make_shared<Gate>()) {}
    ~HeldThreads() override {
        release();
        if (watchdog_.joinable()) watchdog_.join();
    }
    void launch(std::function<void()> body) override {
        inner_->launch([gate = gate_, body = std::move(body)] {
            {
                std::unique_lock lock(gate->mu);
                gate->cv.wait(lock, [&] { return gate->released; });
            }
            body();
        });
    }
    bool wait_all(std::chrono::milliseconds limit) override { return inner_->wait_all(limit); }
    void hold_at_most(std::chrono::seconds limit) {
        watchdog_ = std::thread([gate = gate_, limit] {
            std::unique_lock lock(gate->mu);
            if (!gate->cv.wait_for(lock, limit, [&] { return gate->released; })) {
                gate->timed_out = true;
                gate->released = true;
                gate->cv.notify_all();
            }
        });
    }
    void release() {
        std::lock_guard lock(gate_->mu);
        gate_->released = true;
        gate_->cv.notify_all();
    }
    // Whether the hold ended by its limit rather than by release().
    bool timed_out() {
        std::lock_guard lock(gate_->mu);
        return gate_->timed_out;
    }

private:
    struct Gate {
        std::mutex mu;
        std::condition_variable cv;
        bool released = false, timed_out = false;
    };
    std::shared_ptr<ThreadLauncher> inner_;
    std::shared_ptr<Gate> gate_;
    std::thread watchdog_;
};

TEST(DesktopWindow, ExportYaraRunsBesideTheFrames) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    std::unique_ptr<TempDir> temp = memory_temp_dir();
    const TempDir& dir = *temp;
    std::string db = item_db(dir, 3, [](int i) { return "Advisory number " + std::to_string(i); });
    {
        store::Connection conn = store::open_connection(db);
        conn.exec(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
            "INSERT INTO artifacts(item_id, kind, name, content) "
            "SELECT 1, 'yara', 'rule_' || i, 'rule r' || i || ' { condition: true }' FROM n");
    }
    testing::FakeWorld world;
    Services services = world.services();
    auto held = std::make_shared<HeldThreads>();
    services.threads = held;  // a real job thread, held until the frames below are drawn
    App app = open_app(services, db);
    std::string error;
    auto window = draw::DesktopWindow::create(draw::WindowOptions{}, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    FakeInput input;
    input.install(*window);
    draw::set_probing(true);
    int w = 0, h = 0;
    for (int i = 0; i < 3; ++i) window->render_and_capture(app, w, h);
    auto probes = draw::probes();

    // The job is held from the click on: every frame until it is let go is
    // drawn while it runs, so none of them may wait for it.
    held->hold_at_most(std::chrono::seconds(60));
    input.mouse = centre(probes["top:\U0001F9EC Export YARA"]);
    for (bool down : {false, true, false}) {
        input.down = down;
        window->render(app);
    }
    ASSERT_TRUE(app.yara_job.running) << "the click started the job and its frame did not wait for it";
    // (Writing the PNG is no part of the frame.)
    Shot running = save_screenshot(*window, app, "desktop_window_yara_running.png");
    auto spinner_label = draw::probes().find("Exporting the YARA rules\u2026");
    ASSERT_NE(spinner_label, draw::probes().end()) << "the running export is shown";
    EXPECT_GT(running.ink(spinner_label->second), 10);
    for (int i = 0; i < 10; ++i) window->render(app);
    EXPECT_FALSE(held->timed_out()) << "a frame waited for the export";
    EXPECT_TRUE(app.yara_job.running);
    held->release();
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.yara_job.running && std::chrono::steady_clock::now() < give_up) window->render(app);
    ASSERT_FALSE(app.yara_job.running) << "the export ended";

    for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
    Shot done = save_screenshot(*window, app, "desktop_window_export_notice.png");
    auto status = draw::probes().find("##status");
    window.reset();
    std::vector<fs::path> folders;
    for (const auto& e : fs::directory_iterator(dir / "exports")) folders.push_back(e.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(app.status, "\u2714 YARA export completed (3000 rules) : " + folders[0].string());
    ASSERT_NE(status, draw::probes().end());
    EXPECT_GT(red(done, status->second), 20) << "the notice is drawn";
}

// The weekly report saved from a narrow window, its folder's path some 150
// characters long: the toast wraps the path inside the window, and the
// status area names the file once the toast is gone.
TEST(DesktopWindow, TheWeeklyExportNamesItsFileWhole) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    fs::path folder = dir / "analyst" / "cases" / "2025" / "march" / "threat-intelligence-workbench" /
                      "weekly-reports-for-the-security-operations-centre";
    fs::create_directories(folder);
    std::string db = (folder / "ti.db").string();
    {
        store::Connection conn = store::open_connection(db);
        store::apply_schema(conn);
    }
    for (int width : {480, 1100}) {
        testing::FakeWorld world;
        App app = open_app(world.services(), db);
        app.weekly_markdown = "# Weekly\n";
        app.show_weekly = true;
        std::string error;
        auto window = sized_window(width, 420, error);
        if (!window) GTEST_SKIP() << "no window: " << error;
        draw::set_probing(true);
        int w = 0, h = 0;
        for (int i = 0; i < 3; ++i) window->render_and_capture(app, w, h);
        export_weekly_markdown(app);
        ASSERT_TRUE(app.toast_text);
        EXPECT_GT(app.toast_text->size(), 150u);
        for (int i = 0; i < 2; ++i) window->render_and_capture(app, w, h);
        Shot shot = save_screenshot(
            *window, app, ("desktop_window_weekly_toast_" + std::to_string(width) + ".png").c_str());
        ImGuiWindow* toast = ImGui::FindWindowByName("export_toast_center");
        ASSERT_TRUE(toast && toast->Active);
        EXPECT_GE(toast->Pos.x, 0.0f) << width;
        EXPECT_LE(toast->Pos.x + toast->Size.x, static_cast<float>(w))
            << width << ": the path runs past the edge";
        EXPECT_GE(shot.text_lines(draw::probes().at("toast")), 2) << width << ": wrapped";
        EXPECT_TRUE(draw::probes().count("##status")) << "the file is named in the status area too";
        EXPECT_NE(app.status.value_or("").find(folder.string()), std::string::npos);
        window.reset();
    }
}

// Frames drawn and timed. A busy machine only ever adds to a frame's time:
// the quickest of a few frames is what the frame itself costs.
struct FrameTimer {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::duration> times;
    void frame(draw::DesktopWindow& window, App& app) {
        Clock::time_point t0 = Clock::now();
        window.render(app);
        times.push_back(Clock::now() - t0);
    }
    Clock::duration quickest() const { return *std::min_element(times.begin(), times.end()); }
    Clock::duration median() const {
        std::vector<Clock::duration> sorted = times;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

// What laying out the window's texts costs: the quickest of `loud`'s frames,
// every one of which draws them, beside the usual frame of `quiet`, the same
// window with short texts. Bounded texts cost a frame about what short
// ones do; laying out megabytes costs every frame many times as much.
::testing::AssertionResult costs_about_as_much(const FrameTimer& loud, const FrameTimer& quiet) {
    const auto ms = [](FrameTimer::Clock::duration d) {
        return std::to_string(std::chrono::duration<double, std::milli>(d).count()) + " ms";
    };
    auto result =
        loud.quickest() < 4 * quiet.median() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure();
    return result << "quickest frame " << ms(loud.quickest()) << ", usual frame with short texts "
                  << ms(quiet.median());
}

// An App over `db` whose jobs run for real: threads, children and the
// console program `cli`.
App app_with_real_jobs(testing::FakeWorld& world, const std::string& db, const std::string& cli) {
    world.env->vars["ORVIK_TI_CLI"] = cli;
    Services services = world.services();
    services.threads = system_services().threads;
    services.runner = system_services().runner;
    return open_app(services, db);
}

// Draws frames until `done` holds (at most 30 s).
void frames_until(draw::DesktopWindow& window, App& app, const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < give_up) window.render(app);
}

// A child that fails writing 8 MB to standard error, and a stats child
// that prints 2 MB: what the window shows of them is bounded, so no frame
// takes long however much they printed.
TEST(DesktopWindow, FramesStayQuickWhateverAChildPrinted) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run -a)";
    TempDir dir;
    std::string db = item_db(dir, 3, [](int i) { return "Advisory number " + std::to_string(i); });
    std::string cli = testing::write_script(dir / "orvik-ti",
                                            "case \"$3\" in\n"
                                            "  export-stix) echo out; seq -f '%099g' 1 80000 >&2; exit 3;;\n"
                                            "  stats) seq -f '%079g' 1 25000;;\n"
                                            "esac\n")
                          .string();
    testing::FakeWorld world;
    App app = app_with_real_jobs(world, db, cli);
    std::string error;
    auto window = draw::DesktopWindow::create(draw::WindowOptions{}, error);
    if (!window) GTEST_SKIP() << "no window: " << error;
    FakeInput input;
    input.install(*window);
    draw::set_probing(true);
    // The same window with short texts first: what a frame costs here.
    input.mouse = ImVec2(500, 400);
    app.show_stats = true;
    app.stats_text = "short stats\n";
    set_status(app, "STIX export failed: exit code 3\nstdout: out\nstderr: short");
    FrameTimer quiet;
    for (int i = 0; i < 10; ++i) {
        input.mouse.x += 3;  // frames a moving pointer asks for
        quiet.frame(*window, app);
    }
    set_status(app, std::nullopt);
    start_stix_export(app);
    show_stats(app);
    frames_until(*window, app, [&] { return !app.stix_job.running && !app.stats_job.running; });
    ASSERT_TRUE(app.status);
    EXPECT_EQ(app.status->rfind("STIX export failed: exit code 3\nstdout: out\nstderr: [first ", 0), 0u)
        << app.status->substr(0, 100);
    EXPECT_TRUE(app.status->ends_with(std::string(94, '0') + "80000")) << "its end, without the line feed";
    EXPECT_TRUE(app.stats_text.ends_with(std::string(74, '0') + "25000\n"));

    FrameTimer shown;
    input.mouse = ImVec2(500, 400);
    for (int i = 0; i < 10; ++i) {
        input.mouse.x += 3;
        shown.frame(*window, app);
    }
    save_screenshot(*window, app, "desktop_window_loud_child.png");
    EXPECT_TRUE(costs_about_as_much(shown, quiet)) << "with the failure and the stats text shown";

    // However long a status line is set, the window shows its end.
    std::string text = "Ingest failed: exit code 1\nstderr: ";
    while (text.size() < 8000000) text += std::string(99, 'x') + "\n";
    set_status(app, text + "the end");
    FrameTimer long_status;
    for (int i = 0; i < 10; ++i) {
        input.mouse.x += 3;
        long_status.frame(*window, app);
    }
    EXPECT_TRUE(costs_about_as_much(long_status, quiet)) << "with a status line of 8 MB";
    EXPECT_TRUE(app.status->ends_with("\nthe end"));
    window.reset();
}

}  // namespace
}  // namespace orvik::ui
