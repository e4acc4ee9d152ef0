#pragma once
// Drawing of one frame of the desktop window (ImGui only; the state changes
// are the controllers' in ui/controller.h).
#include "ui/app.h"

namespace orvik::ui::draw {

// The per-frame operation: reloads, polls, panels, overlays and windows in
// their fixed order.
void update(App& app);

// Fonts used by the frame; set once the atlas is built.
struct Fonts {
    void* regular = nullptr;    // ImFont*
    void* monospace = nullptr;  // ImFont*
};
void set_fonts(const Fonts& fonts);

}  // namespace orvik::ui::draw
