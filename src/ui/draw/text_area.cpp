// The read-only text areas of the job windows, wrapped to their width.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ui/draw/keyboard.h"
#include "ui/draw/windows.h"
#include "ui/layout.h"

namespace orvik::ui::draw {
namespace {

// A character's width as the text area draws it (ImGui has no kerning).
float char_advance(const ImFont* font, float scale, char32_t c) {
    if (c == '\r') return 0.0f;  // not drawn
    auto glyph = c > IM_UNICODE_CODEPOINT_MAX ? IM_UNICODE_CODEPOINT_INVALID : static_cast<ImWchar>(c);
    return font->GetCharAdvance(glyph) * scale;
}

// ImGui copies the selection as shown, wrap points included; after its
// copy shortcut this puts the original text of the selection in its place.
void copy_selection_unwrapped(ImGuiID id, std::string_view text, const WrappedText& wrapped) {
    if (ImGui::GetActiveID() != id) return;
    const ImGuiIO& io = ImGui::GetIO();
    bool shortcut = io.KeyCtrl && !io.KeySuper && !io.KeyAlt && !io.KeyShift;
    if (!shortcut || !(ImGui::IsKeyPressedMap(ImGuiKey_C) || ImGui::IsKeyPressedMap(ImGuiKey_Insert))) return;
    ImGuiInputTextState* state = ImGui::GetInputTextState(id);
    if (!state || !state->HasSelection()) return;
    // The widget's copy must be the text shown now (characters beyond 16
    // bits, read as U+FFFD, would shift the offsets).
    const ImWchar* w = state->TextW.Data;
    std::vector<char> own(static_cast<std::size_t>(state->CurLenW) * 4 + 1);
    int n = ImTextStrToUtf8(own.data(), static_cast<int>(own.size()), w, w + state->CurLenW);
    if (std::string_view(own.data(), static_cast<std::size_t>(n)) != wrapped.shown) return;
    int a = std::min(state->GetSelectionStart(), state->GetSelectionEnd());
    int b = std::max(state->GetSelectionStart(), state->GetSelectionEnd());
    auto begin = static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(w, w + a));
    auto end = static_cast<std::size_t>(ImTextCountUtf8BytesFromStr(w, w + b));
    ImGui::SetClipboardText(original_text(text, wrapped, begin, end).c_str());
}

}  // namespace

void read_only_text(const char* id, const std::string& text, int rows, ImFont* font) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The window's last row, in the window's own font: the spacing after
    // the area, a separator and a row of buttons.
    float room = ImGui::GetContentRegionAvail().y - (style.ItemSpacing.y * 2 + ImGui::GetFrameHeight());
    if (font) ImGui::PushFont(font);
    float line = ImGui::GetFontSize();
    float height = std::min(static_cast<float>(rows) * line + 8.0f, std::max(3.0f * line + 8.0f, room));
    float width = ImGui::GetContentRegionAvail().x;
    // Room for the vertical scroll bar, so a long text does not re-wrap
    // when it appears.
    float line_width = width - style.FramePadding.x * 2 - style.ScrollbarSize - 1.0f;
    const ImFont* f = ImGui::GetFont();
    float scale = ImGui::GetFontSize() / f->FontSize;
    WrappedText wrapped =
        wrap_text(text, line_width, [f, scale](char32_t c) { return char_advance(f, scale, c); });
    std::vector<char> buf(wrapped.shown.begin(), wrapped.shown.end());
    buf.push_back('\0');
    ImGuiID widget = ImGui::GetID(id);
    ImGui::InputTextMultiline(id, buf.data(), buf.size(), ImVec2(width, height),
                              ImGuiInputTextFlags_ReadOnly);
    tab_stop(true);
    copy_selection_unwrapped(widget, text, wrapped);
    if (font) ImGui::PopFont();
}

}  // namespace orvik::ui::draw
