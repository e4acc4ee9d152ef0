/*
 * While probing is on, records the last drawn item's screen rectangle and id under a key; a
 * repeated key keeps the latest item, until clear_probes empties the map.
 */
#include "ui/draw/probe.h"

#include <imgui.h>
#include <imgui_internal.h>

namespace orvik::ui::draw {
namespace {
bool g_on = false;
std::map<std::string, ProbeRect> g_rects;
}  // namespace

void set_probing(bool on) { g_on = on; }
const std::map<std::string, ProbeRect>& probes() { return g_rects; }
void clear_probes() { g_rects.clear(); }

void probe(const std::string& key) {
    if (!g_on) return;
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    g_rects[key] = {a.x, a.y, b.x, b.y, ImGui::GetItemID()};
}

}  // namespace orvik::ui::draw
