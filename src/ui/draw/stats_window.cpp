/*
 * Draws the stats window: a row with the days field, the junk toggle, Refresh and Copy, then any
 * progress and error lines, the read-only stats text and Close. Each control is marked as a Tab
 * stop and probed right after it is drawn, in drawing order, because both read the last drawn
 * item. The controls edit `app` directly, and Refresh and Copy go through the controller.
 */
#include <string>

#include "ui/controller.h"
#include "ui/draw/keyboard.h"
#include "ui/draw/probe.h"
#include "ui/draw/widgets.h"
#include "ui/draw/windows.h"

namespace orvik::ui::draw {

namespace {
void stats_controls_row(App& app) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Days:");
    ImGui::SameLine();
    // With AlwaysClamp, typed values are kept in 1..90 as well as dragged ones. The 0.25 speed
    // means four pixels of drag per day.
    const std::uint32_t lo = 1, hi = 90;
    ImGui::SetNextItemWidth(80);
    ImGui::DragScalar("##stats_days", ImGuiDataType_U32, &app.stats_days, 0.25f, &lo, &hi, "%u",
                      ImGuiSliderFlags_AlwaysClamp);
    tab_stop(/*text_field=*/true);  // typing after Tab sets the days at once
    probe("stats:Days");
    ImGui::SameLine();
    ImGui::Checkbox("Include junk", &app.include_junk);
    tab_stop();
    probe("stats:Include junk");
    ImGui::SameLine();
    if (ImGui::Button("Refresh")) refresh_stats(app);
    tab_stop();
    probe("stats:Refresh");
    ImGui::SameLine();
    if (ImGui::Button("Copy")) copy_to_clipboard(app.stats_text);
    tab_stop();
    probe("stats:Copy");
}
}  // namespace

void stats_window_body(App& app, bool& close, ImFont* monospace) {
    stats_controls_row(app);
    ImGui::Separator();
    if (app.stats_job.running) {
        ImGui::TextUnformatted("Running stats\u2026");
        ImGui::SameLine();
        spinner(ImGui::GetTextLineHeight());
    }
    // An error can show alongside the running line, and the text box below stays drawn in either
    // case.
    if (app.stats_error) {
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 0, 0));
        ImGui::TextWrapped("%s", app.stats_error->c_str());
        ImGui::PopStyleColor();
    }
    read_only_text("##stats_text", app.stats_text, 16, monospace);
    probe("stats:text");
    ImGui::Separator();
    // Only Close sets `close`, and nothing here clears it.
    if (ImGui::Button("Close")) close = true;
    tab_stop();
    probe("stats:Close");
}

}  // namespace orvik::ui::draw
