#pragma once
// Keyboard rules of the desktop window that need no window: the queue of
// key events between the window system and the frames, and the Tab order.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace orvik::ui {

// Modifier bits, as the window system reports them with each key event.
inline constexpr int kModShift = 1, kModCtrl = 2, kModAlt = 4, kModSuper = 8;
inline constexpr int kModMask = kModShift | kModCtrl | kModAlt | kModSuper;

enum class KeyAction { Release, Press, Repeat };

// What one frame sees of the queued events: the modifiers held while its
// key events happened, the characters typed and the presses of the walking
// key (Tab), in order: 1 for a press, -1 for one with Shift.
struct KeyFrame {
    int mods = 0;
    std::vector<unsigned> chars;
    std::vector<int> steps;
};

// Key events and typed characters as the window system reports them,
// handed to the frames in their order so that each counts however quickly
// it followed the one before:
// - a frame sees at most one change of a key, so a key pressed and released
//   between two frames is down in one frame and up in the next;
// - each key event keeps the modifiers it happened with: a frame whose keys
//   went down with Shift held ends before Shift's release, so a Shift+Tab
//   is never seen as a Tab however quickly Shift is let go;
// - a repeat of a held key (key repeat) counts as a release and a press;
// - a character waits for the next frame after a key press of its frame,
//   so the toolkit, which reads a frame's characters before its keys, sees
//   them in the order typed;
// - the walking key's presses without Ctrl (Tab, Shift+Tab) are steps, not
//   key changes: a frame takes every step queued in a row, each with the
//   Shift of its own event, so a held Tab's key repeat moves the focus no
//   slower than it comes; a step waits for a frame of its own after any
//   other key's change, and other keys and characters wait for the frame
//   after a step (the focus moves at the end of the step's frame).
class KeyQueue {
public:
    // The modifier keys and their bits (the left and right Shift both kModShift...).
    struct ModifierKey {
        int key;
        int bit;
    };
    KeyQueue(std::vector<ModifierKey> modifiers, int walking_key)
        : modifiers_(std::move(modifiers)), walking_key_(walking_key) {}

    // `mods` as the window system gives them: those held when it happened
    // (a modifier's own press or release not yet counted).
    void push_key(int key, KeyAction action, int mods);
    void push_char(unsigned codepoint);
    bool pending() const { return !events_.empty(); }
    // Applies the queued events in order to `keys_down` (indexed by key;
    // keys outside it are dropped) until one must wait for the next frame.
    // Without `accept_chars` every character waits.
    KeyFrame apply_frame(bool* keys_down, std::size_t key_count, bool accept_chars = true);

private:
    struct Event {
        int key;  // -1 for a character
        bool down;
        int mods;
        unsigned ch;
    };
    int modifier_bit(int key) const;
    // The modifiers once `e` (a modifier key's event) has happened.
    int mods_after(const Event& e, int bit, const bool* keys_down, std::size_t key_count) const;
    std::vector<ModifierKey> modifiers_;
    int walking_key_;
    std::deque<Event> events_;
    int mods_ = 0;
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

// The controls that the windows which open and close (the job windows,
// About) were opened from, so that a window, however it closes (its Close
// button, Enter, Escape, its close box), gives the focus back to the
// control that opened it, and the next Tab goes on from there.
class WindowOpeners {
public:
    // At the end of every frame. `drawn`: those windows drawn in it;
    // `before`: the user's focus as the frame began ({0, 0}: none);
    // `stops`: the frame's. A window drawn that was not open has opened
    // from `before`. When windows open in the last frame are not drawn in
    // this one (they closed), the focus to give back: the opener of the
    // first of them to open, when `stops` still hold it, else {0, 0} (the
    // control is gone, the table reloaded: no focus, and the next Tab goes
    // to the first control). Nothing when no window closed.
    std::optional<TabStop> end_frame(const std::vector<std::uintptr_t>& drawn, TabStop before,
                                     const std::vector<TabStop>& stops);
    void clear() { open_.clear(); }

private:
    struct Open {
        std::uintptr_t window;
        TabStop opener;
    };
    std::vector<Open> open_;  // in the order they opened
};

}  // namespace orvik::ui
