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

// Shared by the bodies: a read-only multi-line text area.
void read_only_text(const char* id, const std::string& text, ImVec2 size, ImFont* font);

}  // namespace orvik::ui::draw
