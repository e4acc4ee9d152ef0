#include "ui/draw/keyboard.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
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
KeyQueue new_key_queue() {
    return KeyQueue({{GLFW_KEY_LEFT_SHIFT, kModShift},
                     {GLFW_KEY_RIGHT_SHIFT, kModShift},
                     {GLFW_KEY_LEFT_CONTROL, kModCtrl},
                     {GLFW_KEY_RIGHT_CONTROL, kModCtrl},
                     {GLFW_KEY_LEFT_ALT, kModAlt},
                     {GLFW_KEY_RIGHT_ALT, kModAlt},
                     {GLFW_KEY_LEFT_SUPER, kModSuper},
                     {GLFW_KEY_RIGHT_SUPER, kModSuper}},
                    GLFW_KEY_TAB);
}
KeyQueue g_keys = new_key_queue();
bool g_keys_down[512] = {};  // indexed by GLFW key code
std::vector<int> g_steps;    // this frame's Tab (1) and Shift+Tab (-1) presses, in order
// A text field reached by Tab becomes active in the next frame, which
// takes no typing (the toolkit would drop it): the characters wait.
bool g_hold_chars = false;
// The window (root) where the user last put the focus, by Tab or a click;
// 0 before they have. Where the toolkit moved the focus on its own (its
// pick at start, a window that opened), its pick is no control of theirs:
// Tab goes to the window's first control (at start the top panel's).
std::uintptr_t g_focus_owner = 0;
// The user's focus as this frame began ({0, 0}: none), and the windows
// that open and close drawn in it: a window that closes gives the focus
// back to the control it opened from.
TabStop g_focus_before;
std::vector<std::uintptr_t> g_closable_drawn;
WindowOpeners g_openers;

std::uintptr_t root_of(const ImGuiWindow* w) {
    return w ? reinterpret_cast<std::uintptr_t>(w->RootWindow) : std::uintptr_t{0};
}

}  // namespace

void on_key(int key, int action, int mods) {
    if (action == GLFW_PRESS || action == GLFW_RELEASE || action == GLFW_REPEAT)
        g_keys.push_key(key,
                        action == GLFW_PRESS    ? KeyAction::Press
                        : action == GLFW_REPEAT ? KeyAction::Repeat
                                                : KeyAction::Release,
                        mods);
}
void on_char(unsigned codepoint) { g_keys.push_char(codepoint); }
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
    // A new window starts with no key held and no focus placed.
    g_keys = new_key_queue();
    std::fill(std::begin(g_keys_down), std::end(g_keys_down), false);
    g_stops.clear();
    g_steps.clear();
    g_hold_chars = false;
    g_focus_owner = 0;
    g_focus_before = {};
    g_closable_drawn.clear();
    g_openers.clear();
}

void take_navigation_keys() {
    ImGuiIO& io = ImGui::GetIO();
    // The keys as typed; the toolkit gets a copy, less the Tab taken below.
    static_assert(std::size(g_keys_down) == std::size(decltype(ImGuiIO::KeysDown){}));
    KeyFrame frame = g_keys.apply_frame(g_keys_down, std::size(g_keys_down), !g_hold_chars);
    std::copy(std::begin(g_keys_down), std::end(g_keys_down), std::begin(io.KeysDown));
    g_hold_chars = false;
    // The modifiers the frame's key events happened with.
    io.KeyCtrl = (frame.mods & kModCtrl) != 0;
    io.KeyShift = (frame.mods & kModShift) != 0;
    io.KeyAlt = (frame.mods & kModAlt) != 0;
    io.KeySuper = (frame.mods & kModSuper) != 0;
    for (unsigned c : frame.chars) io.AddInputCharacter(c);
    // A click of the last frame put the focus where the user wanted it:
    // in the window the toolkit focused for it by the end of that frame.
    // Taken before this frame draws anything, so that a window the click
    // opens (its button acts on the release) and the toolkit's pick in it
    // are not taken for the user's.
    bool clicked = false;
    for (bool c : io.MouseClicked) clicked = clicked || c;
    if (clicked) g_focus_owner = root_of(GImGui->NavWindow);
    // What a window that opens in this frame (by a key or by the release
    // of that click) opened from.
    bool users = g_focus_owner != 0 && g_focus_owner == root_of(GImGui->NavWindow);
    g_focus_before = users ? TabStop{GImGui->NavId, g_focus_owner} : TabStop{};

    // Tab and Shift+Tab are ours, also in a text field, which has no use
    // for them: the queue hands them over as steps. Ctrl+Tab stays the
    // toolkit's (window switching), and only while Ctrl is held.
    g_steps = std::move(frame.steps);
    if (!io.KeyCtrl) io.KeysDown[io.KeyMap[ImGuiKey_Tab]] = false;
    // Navigation inputs are rebuilt every frame from the keys.
    std::memset(io.NavInputs, 0, sizeof io.NavInputs);
    bool enter = io.KeysDown[io.KeyMap[ImGuiKey_Enter]] || io.KeysDown[io.KeyMap[ImGuiKey_KeyPadEnter]];
    if (enter && !typing_in_a_field()) io.NavInputs[ImGuiNavInput_Activate] = 1.0f;
}

bool typing_in_a_field() {
    // The toolkit's flag is the last frame's: a field that a Tab left at the
    // end of it no longer takes the keys.
    return ImGui::GetIO().WantTextInput && GImGui->ActiveId != 0;
}

void tab_stop(bool text_field) {
    ImGuiContext& g = *GImGui;
    g_stops.push_back({g.LastItemData.ID, g.CurrentWindow, g.LastItemData.Rect, text_field});
}

void focus_returns_on_close() { g_closable_drawn.push_back(root_of(GImGui->CurrentWindow)); }

namespace {

// Puts the user's focus on `s`. Tab also draws its frame, brings it into
// view and lets a text field take the typing; a closed window's return of
// the focus leaves the frame shown or hidden as the last input left it (a
// click hides it, a key shows it).
void focus_stop(const Stop& s, bool by_tab) {
    ImGuiContext& g = *GImGui;
    g_focus_owner = root_of(s.window);
    // A text field being edited lets go of the keys.
    if (g.ActiveId != 0) ImGui::ClearActiveID();
    ImGui::FocusWindow(s.window);
    ImGui::SetNavID(s.id, ImGuiNavLayer_Main, 0,
                    ImRect(ImVec2(s.rect.Min.x - s.window->Pos.x, s.rect.Min.y - s.window->Pos.y),
                           ImVec2(s.rect.Max.x - s.window->Pos.x, s.rect.Max.y - s.window->Pos.y)));
    if (!by_tab) return;
    ImGui::ScrollToBringRectIntoView(s.window, s.rect);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
    if (s.text_field) {
        g.NavNextActivateId = s.id;
        g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
        g_hold_chars = true;
    }
}

// A window closed in this frame: the focus goes back to the control that
// opened it, or, when that is gone, to no control (no frame, and the next
// Tab goes to the first control), instead of the toolkit's pick in the
// window beneath, which Tab would not go on from.
void return_focus_of_closed_windows(const std::vector<Stop>& stops, const std::vector<TabStop>& order) {
    std::vector<std::uintptr_t> drawn;
    drawn.swap(g_closable_drawn);
    std::optional<TabStop> back = g_openers.end_frame(drawn, g_focus_before, order);
    if (!back) return;
    for (std::size_t i = 0; i < order.size(); ++i)
        if (back->id != 0 && order[i].id == back->id && order[i].window == back->window) {
            focus_stop(stops[i], false);
            return;
        }
    ImGuiContext& g = *GImGui;
    if (g.ActiveId != 0) ImGui::ClearActiveID();
    ImGui::FocusWindow(nullptr);
    g.NavDisableHighlight = true;
    g_focus_owner = 0;
}

}  // namespace

void move_focus_on_tab(bool enabled) {
    ImGuiContext& g = *GImGui;
    std::vector<Stop> stops;
    stops.swap(g_stops);
    std::vector<int> steps;
    steps.swap(g_steps);
    std::vector<TabStop> order;
    order.reserve(stops.size());
    for (const Stop& s : stops) order.push_back({s.id, root_of(s.window)});
    return_focus_of_closed_windows(stops, order);
    std::uintptr_t nav_root = root_of(g.NavWindow);
    if (steps.empty() || !enabled) return;
    // Every step of the frame, each from where the one before went.
    std::optional<std::size_t> next;
    for (int step : steps) {
        if (next)
            next = next_tab_stop(order, order[*next].id, order[*next].window, step);
        else if (g_focus_owner != 0 && g_focus_owner == nav_root)
            next = next_tab_stop(order, g.NavId, nav_root, step);
        else
            next = next_tab_stop(order, 0, g_focus_owner == 0 ? 0 : nav_root, step);
        if (!next) return;
    }
    focus_stop(stops[*next], true);
}

bool show_window_list_at_once() {
    ImGuiContext& g = *GImGui;
    if (!g.NavWindowingTarget) return false;
    // The toolkit shows its list after 0.15 s and highlights the window
    // after 0.2 s of frames; idle, the window draws none so soon.
    constexpr float kListShown = 0.2f;
    if (g.NavWindowingTimer < kListShown) g.NavWindowingTimer = kListShown;
    return true;
}

}  // namespace orvik::ui::draw
