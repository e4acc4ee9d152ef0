#pragma once
// Keyboard use of the window beyond the toolkit's own navigation, which
// tabs between text fields only: Tab and Shift+Tab move through every
// control of every panel and window in reading order, Enter presses the
// focused control as Space does. Key events are queued from the window
// system's callbacks, so a key pressed and released between two frames
// still reaches a frame.

namespace orvik::ui::draw {

// From the window system's key callback (GLFW key codes), UI thread.
void queue_key_event(int key, bool down);
// True while queued key events wait for a frame.
bool key_events_pending();
// The toolkit's keys (Tab, Enter, arrows...) on GLFW key codes.
void install_key_map();

// Before the frame is built: hands the queued events to the toolkit (one
// change per key per frame), takes a Tab press away from the toolkit and
// keeps it for the end of the frame; lets Enter press the focused control.
void take_navigation_keys();
// Marks the control just drawn as a Tab stop; a text field reached by Tab
// takes the typing at once.
void tab_stop(bool text_field = false);
// After every control is drawn: moves the focus for a Tab press taken at
// the start of the frame (not while `enabled` is false, when an overlay
// dims the window), and forgets this frame's stops.
void move_focus_on_tab(bool enabled);

}  // namespace orvik::ui::draw
