// Contents of the "Item Summary" and "MITRE Techniques" windows.
#include <cstdint>
#include <optional>
#include <string>

#include "ui/controller.h"
#include "ui/draw/keyboard.h"
#include "ui/draw/probe.h"
#include "ui/draw/widgets.h"
#include "ui/draw/windows.h"
#include "ui/item_jobs.h"

namespace orvik::ui::draw {
namespace {

// The item's id and title on one line, cut to the window; whole on hover.
void item_row(const App& app, std::optional<std::int64_t> item_id, const char* probe_key) {
    // An empty label draws no row at all, and nothing is probed under probe_key.
    std::string label = item_label(app, item_id);
    if (label.empty()) return;
    // Only the text is cut to the width left on the line; the full label stays in `label` for the
    // tooltip.
    std::string shown = fit_text(label, ImGui::GetContentRegionAvail().x);
    ImGui::TextUnformatted(shown.c_str());
    probe(probe_key);
    // The tooltip shows only when fit_text actually shortened the label, so a label that fits gets
    // no hover text.
    if (shown != label && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", label.c_str());
}

// tab_stop and probe both read the last drawn item, so each must follow its button before anything
// else is drawn.
void summary_controls_row(App& app) {
    item_row(app, app.summary_item_id, "summary:item");
    if (ImGui::Button("Regenerate")) regenerate_summary(app);
    tab_stop();
    probe("summary:Regenerate");
    ImGui::SameLine();
    if (ImGui::Button("Copy")) copy_to_clipboard(app.summary_text);
    tab_stop();
    probe("summary:Copy");
}

void techniques_count_row(App& app) {
    std::string label = "Techniques: " + std::to_string(technique_count(app.techniques));
    ImGui::TextUnformatted(label.c_str());
    probe("techniques:count");
}

}  // namespace

// Only the Close button sets `close`, and nothing here clears it, so the caller's value stands
// otherwise.
void summary_window_body(App& app, bool& close, ImFont* monospace) {
    summary_controls_row(app);
    ImGui::Separator();
    // The running and error states are not exclusive here: both lines may show, and the summary
    // text below is drawn in every state, unlike the techniques window's either-or chain.
    if (app.summary_job.running) {
        ImGui::TextUnformatted("Generating summary\u2026");
        ImGui::SameLine();
        spinner(ImGui::GetTextLineHeight());
    }
    if (app.summary_error) {
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 0, 0));
        ImGui::TextWrapped("%s", app.summary_error->c_str());
        ImGui::PopStyleColor();
        probe("summary:error");
    }
    read_only_text("##summary_text", app.summary_text, 18, monospace);
    probe("summary:text");
    ImGui::Separator();
    if (ImGui::Button("Close")) close = true;
    tab_stop();
    probe("summary:Close");
}

void techniques_window_body(App& app, bool& close) {
    item_row(app, app.techniques_item_id, "techniques:item");
    techniques_count_row(app);
    ImGui::Separator();
    // One state shows at a time. A running job hides any error and the list. An error hides the
    // list. An empty list with no error shows the notice.
    if (app.techniques_job.running) {
        ImGui::TextUnformatted("Fetching techniques\u2026");
        ImGui::SameLine();
        spinner(ImGui::GetTextLineHeight());
    } else if (app.techniques_error) {
        ImGui::PushStyleColor(ImGuiCol_Text, rgb(220, 80, 80));
        ImGui::TextWrapped("%s", app.techniques_error->c_str());
        ImGui::PopStyleColor();
    } else if (!app.techniques.empty()) {
        // A negative child height makes the list stop that far above the window's bottom, leaving
        // room for the separator and the Close row.
        float footer = ImGui::GetFrameHeightWithSpacing() + ImGui::GetStyle().ItemSpacing.y;
        ImGui::BeginChild("##techniques_lines", ImVec2(0, -footer), false,
                          ImGuiWindowFlags_HorizontalScrollbar);
        for (std::size_t i = 0; i < app.techniques.size(); ++i) {
            ImGui::TextUnformatted(app.techniques[i].c_str());
            // Only the first line is recorded, which tests can use to find where the list starts.
            if (i == 0) probe("techniques:first");
        }
        ImGui::EndChild();
    } else {
        ImGui::TextUnformatted("No techniques found.");
    }
    ImGui::Separator();
    if (ImGui::Button("Close")) close = true;
    tab_stop();
    probe("techniques:Close");
}

}  // namespace orvik::ui::draw
