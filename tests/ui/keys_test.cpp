#include "ui/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::ui {
namespace {

enum Key { Shift = 1, Tab = 2, Escape = 3, Space = 4, Ctrl = 5, C = 6, RightShift = 7, Three = 8 };
constexpr int S = kModShift, K = kModCtrl;

KeyQueue make_queue() { return KeyQueue({{Shift, S}, {RightShift, S}, {Ctrl, K}}, Tab); }

struct Ev {
    int key;  // 0 for a character
    KeyAction action;
    int mods;
    unsigned ch = 0;
};
constexpr KeyAction Down = KeyAction::Press, Up = KeyAction::Release, Again = KeyAction::Repeat;
Ev typed(unsigned c) { return {0, Up, 0, c}; }

void push(KeyQueue& q, const Ev& e) {
    if (e.key == 0)
        q.push_char(e.ch);
    else
        q.push_key(e.key, e.action, e.mods);
}

// One frame as a text: the modifiers held ("S", "C"), ":", the keys down
// other than modifiers (T, E, _ for Space, C, 3), the steps ("+" for Tab,
// "-" for Shift+Tab), then the characters typed in quotes.
std::string frame_text(const KeyFrame& f, const std::array<bool, 10>& down) {
    std::string t;
    if (f.mods & S) t += 'S';
    if (f.mods & K) t += 'C';
    t += ':';
    const std::pair<int, char> keys[] = {{Tab, 'T'}, {Escape, 'E'}, {Space, '_'}, {C, 'C'}, {Three, '3'}};
    for (auto [key, letter] : keys)
        if (down[key]) t += letter;
    for (int step : f.steps) t += step > 0 ? '+' : '-';
    if (!f.chars.empty()) {
        t += '\'';
        for (unsigned c : f.chars) t += static_cast<char>(c);
        t += '\'';
    }
    return t;
}

// The frames' view of the events queued between two frames, until the
// queue is empty.
std::vector<std::string> frames(KeyQueue& q, std::array<bool, 10>& down) {
    std::vector<std::string> out;
    for (int guard = 0; q.pending() && guard < 20; ++guard)
        out.push_back(frame_text(q.apply_frame(down.data(), down.size()), down));
    return out;
}

TEST(KeyQueue, EveryEventReachesAFrameWithItsModifiers) {
    struct Case {
        const char* what;
        std::vector<Ev> events;  // between two frames
        std::vector<std::string> frames;
    } cases[] = {
        {"pressed and released before the next frame", {{Escape, Down, 0}, {Escape, Up, 0}}, {":E", ":"}},
        {"two quick presses of one key",
         {{Escape, Down, 0}, {Escape, Up, 0}, {Escape, Down, 0}, {Escape, Up, 0}},
         {":E", ":", ":E", ":"}},
        {"Ctrl let go before C", {{Ctrl, Down, 0}, {C, Down, K}, {Ctrl, Up, K}, {C, Up, 0}}, {"C:C", ":"}},
        {"key repeat: each repeat is a press",
         {{Space, Down, 0}, {Space, Again, 0}, {Space, Again, 0}, {Space, Up, 0}},
         {":_", ":", ":_", ":", ":_", ":"}},
        {"a held modifier does not repeat", {{Shift, Down, 0}, {Shift, Again, S}, {Shift, Again, S}}, {"S:"}},
        {"a repeated report changes nothing",
         {{Space, Down, 0}, {Space, Down, 0}, {Space, Up, 0}},
         {":_", ":"}},
        {"keys outside the table are dropped", {{-1, Down, 0}, {99, Down, 0}, {Escape, Down, 0}}, {":E"}},
        {"a character waits for the frame after its key's press",
         {{Three, Down, 0}, typed('3'), {Three, Up, 0}},
         {":3", ":'3'"}},
        // Tab and Shift+Tab: every press queued in a row is a step of one
        // frame, with the Shift of its own event.
        {"quick Tab presses", {{Tab, Down, 0}, {Tab, Up, 0}, {Tab, Down, 0}, {Tab, Up, 0}}, {":++"}},
        {"Tab held: the press and each repeat",
         {{Tab, Down, 0}, {Tab, Again, 0}, {Tab, Again, 0}, {Tab, Up, 0}},
         {":+++"}},
        {"Shift+Tab typed quickly", {{Shift, Down, 0}, {Tab, Down, S}, {Tab, Up, S}, {Shift, Up, S}}, {":-"}},
        {"Shift released in the same frame as the Tab press",
         {{Shift, Down, 0}, {Tab, Down, S}, {Shift, Up, S}, {Tab, Up, 0}},
         {":-"}},
        {"Tab, Shift+Tab and Tab in a row",
         {{Tab, Down, 0},
          {Tab, Up, 0},
          {Shift, Down, 0},
          {Tab, Down, S},
          {Tab, Up, S},
          {Shift, Up, S},
          {Tab, Down, 0},
          {Tab, Up, 0}},
         {":+-+"}},
        {"Shift let go before Tab: no Shift+Tab",
         {{Shift, Down, 0}, {Shift, Up, S}, {Tab, Down, 0}, {Tab, Up, 0}},
         {"S:", ":+"}},
        {"the other Shift still held",
         {{Shift, Down, 0}, {RightShift, Down, S}, {Shift, Up, S}, {Tab, Down, S}},
         {"S:", "S:-"}},
        {"characters typed after a Tab reach a later frame than the Tab",
         {{Tab, Down, 0}, {Tab, Up, 0}, typed('3'), typed('0')},
         {":+", ":'30'"}},
        {"another key after a Tab waits for the next frame",
         {{Tab, Down, 0}, {Tab, Up, 0}, {Escape, Down, 0}, {Escape, Up, 0}},
         {":+", ":E", ":"}},
        {"a Tab after another key's change waits for the next frame",
         {{Space, Down, 0}, {Tab, Down, 0}, {Tab, Up, 0}, {Space, Up, 0}},
         {":_", ":_+", ":"}},
        {"Ctrl+Tab is a key, the toolkit's",
         {{Ctrl, Down, 0}, {Tab, Down, K}, {Tab, Up, K}, {Ctrl, Up, K}},
         {"C:T", "C:", ":"}},
    };
    for (const auto& c : cases) {
        KeyQueue q = make_queue();
        std::array<bool, 10> down{};
        for (const Ev& e : c.events) push(q, e);
        EXPECT_EQ(frames(q, down), c.frames) << c.what;
        EXPECT_FALSE(q.pending()) << c.what;
    }
}

TEST(KeyQueue, HeldKeysAndHeldCharacters) {
    KeyQueue q = make_queue();
    std::array<bool, 10> down{};
    q.push_key(Shift, Down, 0);
    EXPECT_EQ(q.apply_frame(down.data(), down.size()).mods, S);
    EXPECT_EQ(q.apply_frame(down.data(), down.size()).mods, S) << "held across frames";
    q.push_key(Shift, Up, S);
    EXPECT_EQ(q.apply_frame(down.data(), down.size()).mods, 0);

    q.push_char('x');
    EXPECT_TRUE(q.apply_frame(down.data(), down.size(), /*accept_chars=*/false).chars.empty());
    EXPECT_TRUE(q.pending()) << "the character waits";
    EXPECT_EQ(q.apply_frame(down.data(), down.size()).chars, std::vector<unsigned>{'x'});
}

// Presses 10 ms apart (each released 5 ms later), frames every 16 ms: each
// frame takes what arrived before it. Every press is a step of a frame, as
// a Tab reported as a run of repeats is, and the frame after the last
// event has taken them all: the focus stops when the key is let go.
TEST(KeyQueue, EveryPressOfARunCountsDownToTenMillisecondsApart) {
    for (bool repeats : {false, true}) {
        KeyQueue q = make_queue();
        std::array<bool, 10> down{};
        std::vector<std::pair<int, Ev>> timeline;  // ms, event
        const int presses = 100;
        for (int i = 0; i < presses; ++i) {
            if (!repeats) {
                timeline.push_back({i * 10, {Tab, Down, S}});
                timeline.push_back({i * 10 + 5, {Tab, Up, S}});
            } else {
                timeline.push_back({i * 10, {Tab, i == 0 ? Down : Again, S}});
            }
        }
        if (repeats) timeline.push_back({presses * 10, {Tab, Up, S}});
        int seen = 0, backwards = 0, frames_after_last = 0;
        std::size_t next = 0;
        q.push_key(Shift, Down, 0);
        for (int t = 0; t < 5000 && (next < timeline.size() || q.pending()); t += 16) {
            while (next < timeline.size() && timeline[next].first <= t) push(q, timeline[next++].second);
            if (next == timeline.size()) ++frames_after_last;
            KeyFrame f = q.apply_frame(down.data(), down.size());
            seen += static_cast<int>(f.steps.size());
            for (int step : f.steps) backwards += step < 0;
            EXPECT_FALSE(down[Tab]) << "a step is no key for the toolkit";
        }
        EXPECT_EQ(seen, presses) << (repeats ? "repeats" : "presses");
        EXPECT_EQ(backwards, presses) << "each with Shift";
        EXPECT_EQ(frames_after_last, 1) << "all taken by the frame after the last";
    }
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

// The stops of a frame that draws the panels and the open windows `drawn`
// (of frame_stops()); without the second row's four controls when the
// table was reloaded without it.
std::vector<TabStop> stops_drawn(const std::vector<std::uintptr_t>& drawn, bool second_row_gone) {
    std::vector<TabStop> out;
    for (const TabStop& s : frame_stops()) {
        bool window_drawn = s.window <= 2 || std::find(drawn.begin(), drawn.end(), s.window) != drawn.end();
        bool gone = second_row_gone && s.id >= 117 && s.id <= 120;
        if (window_drawn && !gone) out.push_back(s);
    }
    return out;
}

// Frames one after another, each with the windows it draws (3: TI Stats,
// 4: Item Summary), the user's focus as it began and what the focus goes
// back to at its end. The first row's View Summary is 115, its MITRE
// button 116; the second row's View Summary 119; Show Stats 108.
TEST(WindowOpeners, AClosedWindowGivesTheFocusBackToItsOpener) {
    struct Frame {
        std::vector<std::uintptr_t> drawn;
        TabStop before;
        std::optional<TabStop> back;
        bool second_row_gone = false;
    };
    const std::optional<TabStop> none;
    const TabStop nothing{0, 0};
    struct Case {
        const char* what;
        std::vector<Frame> frames;
    } cases[] = {
        {"opened from a row's button, closed from inside the window",
         {{{}, {115, 2}, none},
          {{4}, {115, 2}, none},
          {{4}, {128, 4}, none},
          {{}, {130, 4}, TabStop{115, 2}}}},
        {"the focus as the window opened counts, not the window's own pick",
         {{{4}, {115, 2}, none}, {{4}, {0, 0}, none}, {{}, {0, 0}, TabStop{115, 2}}}},
        {"the opener gone with its row: no control",
         {{{4}, {119, 2}, none}, {{4}, {128, 4}, none, true}, {{}, {128, 4}, nothing, true}}},
        {"the opener's row back after a reload: it is the opener again",
         {{{4}, {119, 2}, none}, {{4}, {128, 4}, none, true}, {{}, {128, 4}, TabStop{119, 2}}}},
        {"opened with no user focus: no control", {{{3}, {0, 0}, none}, {{}, {122, 3}, nothing}}},
        {"two windows, the later closed first: each to its own opener",
         {{{3}, {108, 1}, none},
          {{3, 4}, {115, 2}, none},
          {{3}, {130, 4}, TabStop{115, 2}},
          {{}, {126, 3}, TabStop{108, 1}}}},
        {"two windows, the earlier closed first",
         {{{3}, {108, 1}, none},
          {{3, 4}, {115, 2}, none},
          {{4}, {126, 3}, TabStop{108, 1}},
          {{}, {130, 4}, TabStop{115, 2}}}},
        {"opened from inside a window that closed since: no control",
         {{{4}, {115, 2}, none},
          {{4, 3}, {128, 4}, none},
          {{3}, {124, 3}, TabStop{115, 2}},
          {{}, {124, 3}, nothing}}},
        {"both closed in one frame: the first to open gives the focus",
         {{{3}, {108, 1}, none}, {{3, 4}, {115, 2}, none}, {{}, {130, 4}, TabStop{108, 1}}}},
        {"opened again: from its new opener",
         {{{4}, {115, 2}, none},
          {{}, {130, 4}, TabStop{115, 2}},
          {{4}, {116, 2}, none},
          {{}, {130, 4}, TabStop{116, 2}}}},
    };
    for (const auto& c : cases) {
        WindowOpeners openers;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            const Frame& f = c.frames[i];
            std::optional<TabStop> back =
                openers.end_frame(f.drawn, f.before, stops_drawn(f.drawn, f.second_row_gone));
            ASSERT_EQ(back.has_value(), f.back.has_value()) << c.what << ", frame " << i;
            if (back) {
                EXPECT_EQ(back->id, f.back->id) << c.what << ", frame " << i;
                EXPECT_EQ(back->window, f.back->window) << c.what << ", frame " << i;
            }
        }
    }
}

}  // namespace
}  // namespace orvik::ui
