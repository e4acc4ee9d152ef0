// Contents of the "Weekly Report" window.
#include "ui/draw/keyboard.h"
#include "ui/draw/probe.h"
#include "ui/draw/widgets.h"
#include "ui/draw/windows.h"
#include "ui/weekly.h"

namespace orvik::ui::draw {
namespace {

// Each button gets a tab_stop() so Tab reaches it, and a probe() under a "weekly:" name. Copy
// takes the markdown already held, as drawn, without regenerating it.
void weekly_controls_row(App& app) {
    if (ImGui::Button("Regenerate")) regenerate_weekly(app);
    tab_stop();
    probe("weekly:Regenerate");
    ImGui::SameLine();
    if (ImGui::Button("Copy")) copy_to_clipboard(app.weekly_markdown);
    tab_stop();
    probe("weekly:Copy");
    ImGui::SameLine();
    if (ImGui::Button("Export .md")) export_weekly_markdown(app);
    tab_stop();
    probe("weekly:Export .md");
}

}  // namespace

void weekly_window_body(App& app, bool& close, ImFont* monospace) {
    weekly_controls_row(app);
    ImGui::Separator();
    // While the job runs, a line with a spinner sits above whatever text the previous run left.
    if (app.weekly_job.running) {
        ImGui::TextUnformatted("Calculating weekly report\u2026");
        ImGui::SameLine();
        spinner(ImGui::GetTextLineHeight());
    }
    // The error and then the notice, each only when set, are drawn in red and wrapped.
    for (const auto* line : {&app.weekly_error, &app.weekly_notice}) {
        if (!*line) continue;
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 0, 0));
        ImGui::TextWrapped("%s", (*line)->c_str());
        ImGui::PopStyleColor();
    }
    // It is 22 monospace rows high, shrinking in a short window so the Close row stays in view.
    read_only_text("##weekly_text", app.weekly_markdown, 22, monospace);
    probe("weekly:text");
    ImGui::Separator();
    if (ImGui::Button("Close")) close = true;
    tab_stop();
    probe("weekly:Close");
}

}  // namespace orvik::ui::draw
