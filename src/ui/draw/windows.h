#pragma once
// Contents of the job windows; the frame (title, size, close box) is drawn
// by the frame loop. A body sets `close` to ask for its window to close.
#include <imgui.h>

#include "ui/app.h"

namespace orvik::ui::draw {

void stats_window_body(App& app, bool& close, ImFont* monospace);
void weekly_window_body(App& app, bool& close, ImFont* monospace);
void summary_window_body(App& app, bool& close, ImFont* monospace);
void techniques_window_body(App& app, bool& close);

// Shared by the bodies: a read-only multi-line text area as wide as the
// window and `rows` lines of `font` high, its lines wrapped to that width.
// A selection copied with Ctrl+C is the text as it stands, without the
// wrap points. Below it the window keeps its last row (a separator and a
// row of buttons): in a window too short for both, the area gives up
// height, down to three lines, so that row stays whole in view.
void read_only_text(const char* id, const std::string& text, int rows, ImFont* font);

}  // namespace orvik::ui::draw
