#pragma once
// Keyboard rules of the desktop window that need no window: the queue of
// key events between the window system and the frames, and the Tab order.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace orvik::ui {

// Key presses and releases as the window system reports them, handed to
// the frames so that each frame sees at most one change of a key: a key
// pressed and released between two frames is down in one frame and up in
// the next, so the frame sees the press. Events keep their order across
// keys (Shift, then Tab, is Shift+Tab).
class KeyQueue {
public:
    void push(int key, bool down);
    bool pending() const { return !events_.empty(); }
    // Applies the queued events in order to `keys_down` (indexed by key;
    // keys outside it are dropped) until one would change a key a second
    // time in this frame; that one and the rest wait for the next frame.
    void apply_frame(bool* keys_down, std::size_t key_count);

private:
    struct Event {
        int key;
        bool down;
    };
    std::deque<Event> events_;
};

// One control that Tab reaches, as a frame drew it: its id and the window
// (panel or job window) it lies in.
struct TabStop {
    std::uint32_t id = 0;
    std::uintptr_t window = 0;
};

// The stop that Tab (`step` 1) or Shift+Tab (`step` -1) moves to, as an
// index into `stops` (drawn in reading order: the panels, then the open
// windows). From the focused control, the next or previous stop, across
// panels and windows, round the end. With no control focused, the first
// (or last) stop of the focused window, else of the whole frame. Nothing
// when there are no stops.
std::optional<std::size_t> next_tab_stop(const std::vector<TabStop>& stops, std::uint32_t focused_id,
                                         std::uintptr_t focused_window, int step);

}  // namespace orvik::ui
