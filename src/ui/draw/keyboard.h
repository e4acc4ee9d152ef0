#pragma once
// Keyboard use of the window beyond the toolkit's own navigation, which
// tabs between text fields only: Tab and Shift+Tab move between all
// controls of the focused window, Enter presses the focused control as
// Space does.

namespace orvik::ui::draw {

// Before the frame is built: takes a Tab press away from the toolkit and
// keeps it for the end of the frame; lets Enter press the focused control.
void take_navigation_keys();
// Marks the control just drawn as a Tab stop.
void tab_stop();
// After every control is drawn: moves the focus for a Tab press taken at
// the start of the frame, and forgets this frame's stops.
void move_focus_on_tab();

}  // namespace orvik::ui::draw
