#include "ui/draw/keyboard.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "ui/keys.h"

namespace orvik::ui::draw {
namespace {

struct Stop {
    ImGuiID id;
    ImGuiWindow* window;
    ImRect rect;
    bool text_field;
};
std::vector<Stop> g_stops;
KeyQueue g_keys;
int g_tab = 0;  // +1 Tab, -1 Shift+Tab, 0 none, for this frame
bool g_tab_was_down = false;

bool down(const ImGuiIO& io, int key) { return io.KeysDown[key]; }

}  // namespace

void queue_key_event(int key, bool is_down) { g_keys.push(key, is_down); }
bool key_events_pending() { return g_keys.pending(); }

void install_key_map() {
    ImGuiIO& io = ImGui::GetIO();
    const std::pair<ImGuiKey, int> keys[] = {
        {ImGuiKey_Tab, GLFW_KEY_TAB},
        {ImGuiKey_LeftArrow, GLFW_KEY_LEFT},
        {ImGuiKey_RightArrow, GLFW_KEY_RIGHT},
        {ImGuiKey_UpArrow, GLFW_KEY_UP},
        {ImGuiKey_DownArrow, GLFW_KEY_DOWN},
        {ImGuiKey_PageUp, GLFW_KEY_PAGE_UP},
        {ImGuiKey_PageDown, GLFW_KEY_PAGE_DOWN},
        {ImGuiKey_Home, GLFW_KEY_HOME},
        {ImGuiKey_End, GLFW_KEY_END},
        {ImGuiKey_Insert, GLFW_KEY_INSERT},
        {ImGuiKey_Delete, GLFW_KEY_DELETE},
        {ImGuiKey_Backspace, GLFW_KEY_BACKSPACE},
        {ImGuiKey_Space, GLFW_KEY_SPACE},
        {ImGuiKey_Enter, GLFW_KEY_ENTER},
        {ImGuiKey_Escape, GLFW_KEY_ESCAPE},
        {ImGuiKey_KeyPadEnter, GLFW_KEY_KP_ENTER},
        {ImGuiKey_A, GLFW_KEY_A},
        {ImGuiKey_C, GLFW_KEY_C},
        {ImGuiKey_V, GLFW_KEY_V},
        {ImGuiKey_X, GLFW_KEY_X},
        {ImGuiKey_Y, GLFW_KEY_Y},
        {ImGuiKey_Z, GLFW_KEY_Z},
    };
    for (const auto& [imgui_key, glfw_key] : keys) io.KeyMap[imgui_key] = glfw_key;
}

void take_navigation_keys() {
    ImGuiIO& io = ImGui::GetIO();
    g_keys.apply_frame(io.KeysDown, std::size(io.KeysDown));
    io.KeyCtrl = down(io, GLFW_KEY_LEFT_CONTROL) || down(io, GLFW_KEY_RIGHT_CONTROL);
    io.KeyShift = down(io, GLFW_KEY_LEFT_SHIFT) || down(io, GLFW_KEY_RIGHT_SHIFT);
    io.KeyAlt = down(io, GLFW_KEY_LEFT_ALT) || down(io, GLFW_KEY_RIGHT_ALT);
    io.KeySuper = down(io, GLFW_KEY_LEFT_SUPER) || down(io, GLFW_KEY_RIGHT_SUPER);

    int tab_key = io.KeyMap[ImGuiKey_Tab];
    bool tab_down = io.KeysDown[tab_key];
    g_tab = 0;
    // Ctrl+Tab stays the toolkit's (window switching); every other Tab is
    // ours, also in a text field, which has no use for it.
    if (!io.KeyCtrl) {
        if (tab_down && !g_tab_was_down) g_tab = io.KeyShift ? -1 : 1;
        io.KeysDown[tab_key] = false;
    }
    g_tab_was_down = tab_down;
    // Navigation inputs are rebuilt every frame from the keys.
    std::memset(io.NavInputs, 0, sizeof io.NavInputs);
    bool enter = io.KeysDown[io.KeyMap[ImGuiKey_Enter]] || io.KeysDown[io.KeyMap[ImGuiKey_KeyPadEnter]];
    if (enter && !io.WantTextInput) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
}

void tab_stop(bool text_field) {
    ImGuiContext& g = *GImGui;
    g_stops.push_back({g.LastItemData.ID, g.CurrentWindow, g.LastItemData.Rect, text_field});
}

void move_focus_on_tab(bool enabled) {
    ImGuiContext& g = *GImGui;
    std::vector<Stop> stops;
    stops.swap(g_stops);
    int step = g_tab;
    g_tab = 0;
    if (step == 0 || !enabled) return;
    std::vector<TabStop> order;
    order.reserve(stops.size());
    for (const Stop& s : stops)
        order.push_back({s.id, reinterpret_cast<std::uintptr_t>(s.window->RootWindow)});
    std::uintptr_t focused_window =
        g.NavWindow ? reinterpret_cast<std::uintptr_t>(g.NavWindow->RootWindow) : std::uintptr_t{0};
    std::optional<std::size_t> next = next_tab_stop(order, g.NavId, focused_window, step);
    if (!next) return;
    const Stop& s = stops[*next];
    // A text field being edited lets go of the keys.
    if (g.ActiveId != 0) ImGui::ClearActiveID();
    ImGui::FocusWindow(s.window);
    ImGui::SetNavID(s.id, ImGuiNavLayer_Main, 0,
                    ImRect(ImVec2(s.rect.Min.x - s.window->Pos.x, s.rect.Min.y - s.window->Pos.y),
                           ImVec2(s.rect.Max.x - s.window->Pos.x, s.rect.Max.y - s.window->Pos.y)));
    ImGui::ScrollToBringRectIntoView(s.window, s.rect);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    if (s.text_field) {
        g.NavNextActivateId = s.id;
        g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    }
}

}  // namespace orvik::ui::draw
