#pragma once
// Keyboard use of the window beyond the toolkit's own navigation, which
// tabs between text fields only: Tab and Shift+Tab move through every
// control of every panel and window in reading order, Enter presses the
// focused control as Space does. Key events and typed characters are
// queued from the window system's callbacks with the modifiers each
// happened with (ui/keys.h), so none is lost or changed however quickly
// the next follows.

namespace orvik::ui::draw {

// The window system's key and character callbacks (GLFW key codes,
// actions and modifier bits), UI thread; tests call them as it would.
void on_key(int key, int action, int mods);
void on_char(unsigned codepoint);
// True while queued key events wait for a frame.
bool key_events_pending();
// The toolkit's keys (Tab, Enter, arrows...) on GLFW key codes; the
// keyboard state of a new window.
void install_key_map();

// Before the frame is built: hands the queued events to the toolkit (one
// change per key per frame), keeps the Tab and Shift+Tab presses queued in
// a row (all of them) away from the toolkit for the end of the frame; lets
// Enter press the focused control.
void take_navigation_keys();
// True while a text field takes the keys (Esc, Enter are its own then).
bool typing_in_a_field();
// Marks the control just drawn as a Tab stop; a text field reached by Tab
// takes the typing at once.
void tab_stop(bool text_field = false);
// Marks the window being drawn as one that opens and closes (a job window,
// About): when it closes, however it closes, the control it was opened
// from has the focus again (no control when that is gone).
void focus_returns_on_close();
// After every control is drawn: gives the focus of the windows that closed
// back to their openers, then moves the focus one stop for each Tab press
// taken at the start of the frame, in their order (not while `enabled` is
// false, when an overlay dims the window), and forgets this frame's stops.
void move_focus_on_tab(bool enabled);
// After the frame is begun: while Ctrl+Tab picks a window, its list shows
// at once. True while it shows (the window should keep drawing).
bool show_window_list_at_once();

}  // namespace orvik::ui::draw
