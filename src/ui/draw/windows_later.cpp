// Plain contents for the summary, technique and weekly windows until their
// own views are built: the job's text or error and a "Close" button.
#include "ui/draw/widgets.h"
#include "ui/draw/windows.h"

namespace orvik::ui::draw {
namespace {
void text_or_error(const std::string& text, const std::optional<std::string>& error, bool running) {
    if (running) {
        ImGui::TextUnformatted("Running\u2026");
        ImGui::SameLine();
        spinner(ImGui::GetTextLineHeight());
    }
    if (error) {
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 0, 0));
        ImGui::TextWrapped("%s", error->c_str());
        ImGui::PopStyleColor();
    }
    if (!text.empty()) ImGui::TextWrapped("%s", text.c_str());
}
}  // namespace

void weekly_window_body(App& app, bool& close) {
    text_or_error(app.weekly_markdown, app.weekly_error, app.weekly_running);
    if (ImGui::Button("Close")) close = true;
}

void summary_window_body(App& app, bool& close) {
    text_or_error(app.summary_text, app.summary_error, app.summary_running);
    if (ImGui::Button("Close")) close = true;
}

void techniques_window_body(App& app, bool& close) {
    std::string lines;
    for (const auto& l : app.techniques) lines += l + "\n";
    text_or_error(lines, app.techniques_error, app.techniques_running);
    if (ImGui::Button("Close")) close = true;
}

}  // namespace orvik::ui::draw
