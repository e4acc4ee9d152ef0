#include "ui/keys.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace orvik::ui {
namespace {

enum Key { Shift = 1, Tab = 2, Escape = 3, Space = 4 };

// The frames' view of the keys: the keys down in each frame until the queue
// is empty, written as letters (S, T, E, _ for Space); "-" for none.
std::vector<std::string> frames(KeyQueue& q, std::array<bool, 8>& down) {
    std::vector<std::string> out;
    for (int guard = 0; q.pending() && guard < 20; ++guard) {
        q.apply_frame(down.data(), down.size());
        std::string f;
        if (down[Shift]) f += 'S';
        if (down[Tab]) f += 'T';
        if (down[Escape]) f += 'E';
        if (down[Space]) f += '_';
        out.push_back(f.empty() ? "-" : f);
    }
    return out;
}

TEST(KeyQueue, EveryPressReachesAFrameAndOrderIsKept) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, bool>> events;  // between two frames
        std::vector<std::string> frames;
    } cases[] = {
        {"pressed and released before the next frame", {{Escape, true}, {Escape, false}}, {"E", "-"}},
        {"two quick presses of one key",
         {{Tab, true}, {Tab, false}, {Tab, true}, {Tab, false}},
         {"T", "-", "T", "-"}},
        {"Shift+Tab typed quickly", {{Shift, true}, {Tab, true}, {Tab, false}, {Shift, false}}, {"ST", "-"}},
        {"Shift let go before Tab: no Shift+Tab",
         {{Shift, true}, {Shift, false}, {Tab, true}, {Tab, false}},
         {"S", "T", "-"}},
        {"a repeated report changes nothing", {{Space, true}, {Space, true}, {Space, false}}, {"_", "-"}},
        {"keys outside the table are dropped", {{-1, true}, {99, true}, {Escape, true}}, {"E"}},
    };
    for (const auto& c : cases) {
        KeyQueue q;
        std::array<bool, 8> down{};
        for (const auto& [key, is_down] : c.events) q.push(key, is_down);
        EXPECT_EQ(frames(q, down), c.frames) << c.what;
        EXPECT_FALSE(q.pending()) << c.what;
    }
}

TEST(KeyQueue, AHeldKeyStaysDownAcrossFrames) {
    KeyQueue q;
    std::array<bool, 8> down{};
    q.push(Shift, true);
    q.apply_frame(down.data(), down.size());
    q.apply_frame(down.data(), down.size());
    EXPECT_TRUE(down[Shift]);
    q.push(Shift, false);
    q.apply_frame(down.data(), down.size());
    EXPECT_FALSE(down[Shift]);
}

// Stops as a frame draws them: the top panel (window 1), the central panel
// (window 2: the Show row and two rows' four controls), then two open
// windows (3 and 4).
std::vector<TabStop> frame_stops() {
    std::vector<TabStop> stops;
    std::uint32_t id = 100;
    auto add = [&](std::uintptr_t window, int n) {
        for (int i = 0; i < n; ++i) stops.push_back({id++, window});
    };
    add(1, 10);     // Items ... "?"
    add(2, 3 + 8);  // 50 100 250, then title, Copy, View Summary, MITRE twice
    add(3, 6);      // TI Stats: Days, Include junk, Refresh, Copy, text, Close
    add(4, 4);      // Item Summary: Regenerate, Copy, text, Close
    return stops;
}

TEST(TabOrder, CrossesPanelsAndWindowsInReadingOrder) {
    const std::vector<TabStop> stops = frame_stops();
    struct Case {
        const char* what;
        std::uint32_t focused;
        std::uintptr_t window;
        int step;
        std::optional<std::size_t> next;
    } cases[] = {
        {"the top panel's last control to the Show row", 109, 1, 1, 10},
        {"the Show row's last choice to the first row's title", 112, 2, 1, 13},
        {"a row's MITRE button to the next row's title", 116, 2, 1, 17},
        {"the last row to the first open window", 120, 2, 1, 21},
        {"one window's last control to the next window", 126, 3, 1, 27},
        {"the last window's last control round to the top panel", 130, 4, 1, 0},
        {"Shift+Tab from the first control round to the last window", 100, 1, -1, 30},
        {"Shift+Tab from a window back into the table", 121, 3, -1, 20},
        {"Shift+Tab from the first row back to the Show row", 113, 2, -1, 12},
        {"nothing focused in a new window: its first control", 0, 4, 1, 27},
        {"nothing focused in a new window, Shift+Tab: its last", 0, 4, -1, 30},
        {"a focus that is no stop (a window without any): the first control", 999, 9, 1, 0},
        {"the same, Shift+Tab: the last control", 999, 9, -1, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(next_tab_stop(stops, c.focused, c.window, c.step), c.next) << c.what;
    EXPECT_EQ(next_tab_stop({}, 0, 0, 1), std::nullopt);
    EXPECT_EQ(next_tab_stop({{7, 1}}, 7, 1, 1), 0u) << "a single stop stays";
}

}  // namespace
}  // namespace orvik::ui
