/*
 * Small ImGui drawing helpers: a colour conversion, an animated spinner, a clickable link,
 * ellipsis truncation, a label filter for fonts with 16-bit glyph codes, and a clipboard copy.
 * None keeps state between frames; the spinner's angle comes from ImGui's clock.
 */
#include "ui/draw/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace orvik::ui::draw {

// Channels go from 0–255 to 0–1; rgb(90, 170, 255) is about (0.35, 0.67, 1.0, 1.0).
ImVec4 rgb(int r, int g, int b, int a) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

void spinner(float size) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(size, size));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    float radius = size * 0.5f - 2.0f;
    ImVec2 c(pos.x + size * 0.5f, pos.y + size * 0.5f);
    float t = static_cast<float>(ImGui::GetTime());
    float start = t * 6.0f;
    const int segments = 24;
    dl->PathClear();
    for (int i = 0; i <= segments; ++i) {
        float a = start + (i / static_cast<float>(segments)) * 4.5f;
        dl->PathLineTo(ImVec2(c.x + std::cos(a) * radius, c.y + std::sin(a) * radius));
    }
    dl->PathStroke(ImGui::GetColorU32(ImGuiCol_Text), 0, 2.5f);
}

// The invisible button supplies the click, hover and keyboard focus, and the text is drawn over it
// afterwards.
bool link_text(const char* id, const std::string& text) {
    ImVec2 pos = ImGui::GetCursorScreenPos();
    ImVec2 size = ImGui::CalcTextSize(text.c_str());
    // An empty title is still a (narrow) link.
    bool pressed = ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 4.0f), ImGui::GetTextLineHeight()));
    ImGuiID widget = ImGui::GetItemID();
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 colour = ImGui::GetColorU32(rgb(90, 170, 255));
    dl->AddText(pos, colour, text.c_str());
    ImGui::RenderNavHighlight(ImRect(a, b), widget);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        dl->AddLine(ImVec2(a.x, b.y), b, colour);
    }
    return pressed;
}

std::string fit_text(std::string_view text, float max_width) {
    if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= max_width) return std::string(text);
    const std::string ell = "\u2026";
    float ell_w = ImGui::CalcTextSize(ell.c_str()).x;
    std::size_t lo = 0, hi = text.size();
    // lo is the longest byte length known to fit with the ellipsis. mid rounds up and snaps down
    // to a character boundary; if snapping lands at or below lo, nothing longer is tried. When
    // nothing fits, the result is "…" alone.
    while (lo < hi) {  // longest prefix (on a character boundary) that fits
        std::size_t mid = text::floor_char_boundary(text, (lo + hi + 1) / 2);
        if (mid <= lo) break;
        if (ImGui::CalcTextSize(text.data(), text.data() + mid).x + ell_w <= max_width)
            lo = mid;
        else
            hi = mid - 1;
    }
    lo = text::floor_char_boundary(text, lo);
    return std::string(text.substr(0, lo)) + ell;
}

std::string shown_label(const std::string& label) {
    // 32-bit glyph codes can hold every code point, so nothing is dropped.
    if (sizeof(ImWchar) >= 4) return label;
    std::string shown;
    std::size_t i = 0;
    bool dropped = false;
    while (i < label.size()) {
        std::size_t start = i;
        char32_t c = text::next_char(label, i);
        if (c > 0xFFFF) {
            dropped = true;
            // The single blank after a dropped symbol goes too, so no stray gap is left.
            if (i < label.size() && label[i] == ' ') ++i;
            continue;
        }
        shown.append(label, start, i - start);
    }
    if (!dropped) return label;
    // ImGui shows only the text before "##" but builds the id from the whole string, which keeps
    // the full label in it.
    return shown + "##" + label;
}

void copy_to_clipboard(const std::string& text) { ImGui::SetClipboardText(text.c_str()); }

}  // namespace orvik::ui::draw
