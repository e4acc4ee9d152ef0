#include "ui/draw/keyboard.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <vector>

namespace orvik::ui::draw {
namespace {

struct Stop {
    ImGuiID id;
    ImGuiWindow* window;
    ImRect rect;
};
std::vector<Stop> g_stops;
int g_tab = 0;  // +1 Tab, -1 Shift+Tab, 0 none, for this frame
bool g_tab_was_down = false;

}  // namespace

void take_navigation_keys() {
    ImGuiIO& io = ImGui::GetIO();
    int tab_key = io.KeyMap[ImGuiKey_Tab];
    bool down = io.KeysDown[tab_key];
    g_tab = 0;
    // Ctrl+Tab stays the toolkit's (window switching), and so does a text
    // field's own Tab.
    if (!io.KeyCtrl && !io.WantTextInput) {
        if (down && !g_tab_was_down) g_tab = io.KeyShift ? -1 : 1;
        io.KeysDown[tab_key] = false;
    }
    g_tab_was_down = down;
    bool enter = io.KeysDown[io.KeyMap[ImGuiKey_Enter]] || io.KeysDown[io.KeyMap[ImGuiKey_KeyPadEnter]];
    if (enter && !io.WantTextInput)
        io.NavInputs[ImGuiNavInput_Activate] = 1.0f;  // cleared by the frame's end
}

void tab_stop() {
    ImGuiContext& g = *GImGui;
    g_stops.push_back({g.LastItemData.ID, g.CurrentWindow, g.LastItemData.Rect});
}

void move_focus_on_tab() {
    ImGuiContext& g = *GImGui;
    std::vector<Stop> stops;
    stops.swap(g_stops);
    if (g_tab == 0) return;
    // The stops of the focused window (with its child windows), else all.
    ImGuiWindow* root = g.NavWindow ? g.NavWindow->RootWindow : nullptr;
    std::vector<const Stop*> mine;
    for (const Stop& s : stops)
        if (s.window->RootWindow == root) mine.push_back(&s);
    if (mine.empty())
        for (const Stop& s : stops) mine.push_back(&s);
    if (mine.empty()) return;
    int n = static_cast<int>(mine.size()), at = -1;
    for (int i = 0; i < n; ++i)
        if (mine[i]->id == g.NavId) at = i;
    int next = at < 0 ? (g_tab > 0 ? 0 : n - 1) : (at + g_tab + n) % n;
    const Stop& s = *mine[next];
    ImGui::FocusWindow(s.window);
    ImGui::SetNavID(s.id, ImGuiNavLayer_Main, 0,
                    ImRect(ImVec2(s.rect.Min.x - s.window->Pos.x, s.rect.Min.y - s.window->Pos.y),
                           ImVec2(s.rect.Max.x - s.window->Pos.x, s.rect.Max.y - s.window->Pos.y)));
    ImGui::ScrollToBringRectIntoView(s.window, s.rect);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    g_tab = 0;
}

}  // namespace orvik::ui::draw
