#pragma once
// Small drawing helpers shared by the panels and windows.
#include <string>
#include <string_view>

#include <imgui.h>

namespace orvik::ui::draw {

// A rotating arc of the given diameter at the cursor; advances the layout.
void spinner(float size);
// Link-styled text under the widget id `id`; a control of its own, so Tab
// reaches it and Enter or Space opens it as a click does. True when
// pressed.
bool link_text(const char* id, const std::string& text);
// Text cut with an ellipsis to fit `max_width`.
std::string fit_text(std::string_view text, float max_width);
// A button label as the font can show it: with 16-bit glyph codes, symbols
// beyond the Basic Multilingual Plane (and the blank after them) are left
// out instead of showing as U+FFFD. The widget's id stays the full text.
std::string shown_label(const std::string& label);
ImVec4 rgb(int r, int g, int b, int a = 255);
// The last item's text is put on the clipboard at the end of the frame.
void copy_to_clipboard(const std::string& text);

}  // namespace orvik::ui::draw
