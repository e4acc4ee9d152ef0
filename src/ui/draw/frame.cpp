#include "ui/draw/frame.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "ui/controller.h"
#include "ui/draw/keyboard.h"
#include "ui/draw/probe.h"
#include "ui/draw/widgets.h"
#include "ui/draw/windows.h"
#include "ui/exports.h"
#include "ui/item_jobs.h"
#include "ui/layout.h"
#include "ui/weekly.h"

namespace orvik::ui::draw {
namespace {

Fonts g_fonts;
// The panels' names in the window switcher (Ctrl+Tab); "###" keeps the id.
constexpr const char* kTopPanelName = "Top panel###top_panel";
constexpr float kTopPanelHeight = 38.0f;  // one row

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// A long status (a child's whole output) scrolls in a box of its own
// instead of pushing the table out of the panel.
void status_text(const char* id, const std::string& text, ImVec4 colour) {
    float width = ImGui::GetContentRegionAvail().x;
    float height = ImGui::CalcTextSize(text.c_str(), nullptr, false, width).y;
    float max_height = ImGui::GetTextLineHeightWithSpacing() * 6;
    bool boxed = height > max_height;
    if (boxed) ImGui::BeginChild(id, ImVec2(0, max_height), false);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextWrapped("%s", text.c_str());
    ImGui::PopStyleColor();
    if (boxed) ImGui::EndChild();
    probe(id);
}

// Notices: what did not stop a job but needs the user (amber).
const ImVec4 kNoticeColour = rgb(230, 180, 60);

const ImVec4 kSuccessColour = rgb(229, 66, 28), kFailureColour = rgb(220, 66, 66);

// An outcome in the colour of its success or failure.
void status_label(const std::string& id, const std::string& text) {
    status_text(id.c_str(), text, status_is_success(text) ? kSuccessColour : kFailureColour);
}

// The status area, above either view: the outcomes of the jobs that ended
// before the newest, then the status line with its notice, then a
// separator; nothing when all are empty.
void status_area(const App& app) {
    // The ids of an earlier line end with its job's kind (`suffix`).
    auto line = [](const std::string& suffix, const std::optional<std::string>& text,
                   const std::optional<std::string>& notice) {
        if (text) status_label("##status" + suffix, *text);
        if (notice) status_text(("##status_notice" + suffix).c_str(), *notice, kNoticeColour);
        return text || notice;
    };
    bool any = false;
    for (const StatusLine& l : app.earlier_status)
        if (line(":" + l.job, l.text, l.notice)) any = true;
    if (line("", app.status, app.status_notice)) any = true;
    if (any) ImGui::Separator();
}

// A list's own error line (the IOC list's), then a separator.
void list_status(const std::optional<std::string>& status) {
    if (!status) return;
    status_label("##ioc_status", *status);
    ImGui::Separator();
}

// The exports that run, each with a spinner, above either view.
void running_exports(App& app) {
    bool any = false;
    for (auto [running, label] : {std::pair{app.stix_job.running, "Exporting the STIX bundle\u2026"},
                                  std::pair{app.yara_job.running, "Exporting the YARA rules\u2026"}}) {
        if (!running) continue;
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(label);
        probe(label);
        ImGui::SameLine();
        spinner(ImGui::GetTextLineHeight());
        any = true;
    }
    if (!any) return;
    app.repaint = true;  // the spinner turns
    ImGui::Separator();
}

// The start-up check's notice, above either view.
void setup_notice(const App& app) {
    if (!app.setup_notice) return;
    status_text("##setup_notice", *app.setup_notice, kNoticeColour);
    ImGui::Separator();
}

// The top panel's controls in their order; `separated` ones follow a "|".
enum class TopKind { Heading, Toggle, Button, About };
struct TopControl {
    const char* label;
    TopKind kind;
    bool separated;
    void (*click)(App&);
    bool (*selected)(const App&);  // toggles only
};
const TopControl kTopControls[] = {
    {"Orvik Cyber Threat Intelligence (UTC)", TopKind::Heading, false, nullptr, nullptr},
    {"Items", TopKind::Toggle, true, [](App& a) { a.show_iocs = false; },
     [](const App& a) { return !a.show_iocs; }},
    {"IOCs", TopKind::Toggle, false, [](App& a) { a.show_iocs = true; },
     [](const App& a) { return a.show_iocs; }},
    {"\u21bb Refresh", TopKind::Button, true, refresh_current_view, nullptr},
    {"\u2193 Ingest (yesterday)", TopKind::Button, false, start_ingest, nullptr},
    {"Enrich IOCs", TopKind::Button, false, start_enrich, nullptr},
    {"\u21e9 Export STIX", TopKind::Button, false, start_stix_export, nullptr},
    {"\U0001F9EC Export YARA", TopKind::Button, false, start_yara_export, nullptr},
    {"\U0001F4CA Show Stats", TopKind::Button, false, show_stats, nullptr},
    {"\U0001F4C5 Weekly Report", TopKind::Button, false,
     [](App& a) {
         a.show_weekly = true;
         regenerate_weekly(a);
     },
     nullptr},
    {"?", TopKind::About, false, nullptr, nullptr},  // last: at the right end
};

// Height of the top panel in the last frame; the central panel and the
// About window sit below it.
float g_top_panel_height = kTopPanelHeight;

void about_button(App& app) {
    if (ImGui::Button("?")) app.show_about = true;
    tab_stop();
    probe("top:?");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("About");
}

// The controls wrap to further rows when the window is too narrow for one.
void draw_top_panel(App& app) {
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    constexpr std::size_t n = std::size(kTopControls);
    std::string labels[n];
    std::vector<PanelControl> controls;
    for (std::size_t i = 0; i < n; ++i) {
        const TopControl& c = kTopControls[i];
        bool button = c.kind == TopKind::Button || c.kind == TopKind::About;
        labels[i] = button ? shown_label(c.label) : c.label;
        float w = ImGui::CalcTextSize(labels[i].c_str(), nullptr, true).x;
        if (button) w += style.FramePadding.x * 2;
        controls.push_back({w, c.separated});
    }
    PanelMetrics metrics{ImGui::GetFrameHeight(), style.ItemSpacing.x, style.ItemSpacing.y,
                         ImGui::CalcTextSize("|").x};
    PanelLayout layout = lay_out_panel(controls, vp->WorkSize.x - style.WindowPadding.x * 2, metrics);
    g_top_panel_height = layout.height + style.WindowPadding.y * 2;

    ImGui::SetNextWindowPos(vp->WorkPos);
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, g_top_panel_height));
    ImGui::Begin(kTopPanelName, nullptr, kPanelFlags | ImGuiWindowFlags_NoScrollbar);
    ImVec2 origin = ImGui::GetCursorScreenPos();
    auto at = [&](const Rect& r, float dy) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x + r.x0, origin.y + r.y0 + dy));
    };
    for (const Rect& r : layout.separators) {
        at(r, style.FramePadding.y);
        ImGui::TextDisabled("|");
    }
    for (std::size_t i = 0; i < n; ++i) {
        const TopControl& c = kTopControls[i];
        const Rect& r = layout.controls[i];
        bool clicked = false;
        switch (c.kind) {
            case TopKind::Heading:
                at(r, style.FramePadding.y);
                ImGui::TextUnformatted(labels[i].c_str());
                probe("heading");
                break;
            case TopKind::Toggle:
                at(r, style.FramePadding.y);
                clicked = ImGui::Selectable(labels[i].c_str(), c.selected(app), 0,
                                            ImGui::CalcTextSize(labels[i].c_str()));
                tab_stop();
                probe(std::string("top:") + c.label);
                break;
            case TopKind::Button:
                at(r, 0);
                clicked = ImGui::Button(labels[i].c_str());
                tab_stop();
                probe(std::string("top:") + c.label);
                break;
            case TopKind::About:
                at(r, 0);
                about_button(app);
                break;
        }
        if (clicked) c.click(app);
    }
    ImGui::End();
}

// The grids scroll both ways inside the rest of the panel; their header
// row stays in view. Columns keep the widths given.
constexpr ImGuiTableFlags kGridFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders |
                                       ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollX |
                                       ImGuiTableFlags_ScrollY;

struct Column {
    const char* header;
    float width;  // of the cell's content
};

float text_width(const std::string& text) { return ImGui::CalcTextSize(text.c_str()).x; }
float small_button_width(const char* label) {
    return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2;
}

// The room a grid takes beside its cells' content: the cell padding, the
// borders between and around the columns and the vertical scroll bar.
float grid_spacing(std::size_t columns) {
    const ImGuiStyle& style = ImGui::GetStyle();
    return static_cast<float>(columns) * (style.CellPadding.x * 2 + 1.0f) + 1.0f + style.ScrollbarSize;
}

// Sets the columns up and draws the header row in strong (header) style.
void header_row(const std::vector<Column>& columns) {
    for (const Column& c : columns)
        ImGui::TableSetupColumn(c.header, ImGuiTableColumnFlags_WidthFixed, c.width);
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    int index = 0;
    for (const Column& c : columns) {
        ImGui::TableSetColumnIndex(index++);
        ImGui::TableHeader(c.header);
        probe(std::string("header:") + c.header);
    }
}

// A text cut to `width` with an ellipsis; the whole text shows on hover.
// A link when `link`: true when pressed.
bool cut_text(const std::string& text, float width, bool link = false) {
    std::string shown = fit_text(text, width);
    bool clicked = false;
    if (link)
        clicked = link_text("##link", shown);
    else
        ImGui::TextUnformatted(shown.c_str());
    if (shown.size() != text.size() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
    return clicked;
}

constexpr float kIocValueFloor = 360.0f, kIocValueCap = 1200.0f;
constexpr float kTitleFloor = 320.0f;
constexpr float kSourceMax = 220.0f;

void ioc_table(App& app) {
    std::vector<Column> columns = {{"IOC", 0}, {"Type", 0}, {"Ingested (UTC)", 0}};
    for (Column& c : columns) c.width = text_width(c.header);
    float value = columns[0].width;
    for (const IocRow& row : app.recent_iocs) {
        if (!ioc_matches(row, app.ioc_filter)) continue;
        value = std::max(value, text_width(row.value));
        columns[1].width = std::max(columns[1].width, text_width(row.type));
        columns[2].width = std::max(columns[2].width, text_width(row.ing));
    }
    float others = columns[1].width + columns[2].width + grid_spacing(columns.size());
    columns[0].width =
        spare_column_width(ImGui::GetContentRegionAvail().x, others, value, kIocValueFloor, kIocValueCap);
    if (!ImGui::BeginTable("ioc_table", 3, kGridFlags)) return;
    header_row(columns);
    for (const IocRow& row : app.recent_iocs) {
        if (!ioc_matches(row, app.ioc_filter)) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        cut_text(row.value, columns[0].width);
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.type.c_str());
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.ing.c_str());
    }
    ImGui::EndTable();
}

void ioc_view(App& app) {
    list_status(app.ioc_status);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Filter");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(320);
    ImGui::InputText("##ioc_filter", &app.ioc_filter);
    tab_stop(true);
    probe("ioc:filter");
    ImGui::Separator();
    ioc_table(app);
}

void items_status_line(App& app) {
    std::string line = "Showing " + std::to_string(app.item_rows.size()) + " of " +
                       std::to_string(app.total_items) + " items";
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(line.c_str());
    probe(line);
}

void item_list_controls(App& app) {
    // Laid out from the right edge: "Show:" 50 100 250 read left to right.
    const char* labels[] = {"Show:", "50", "100", "250"};
    const std::uint64_t values[] = {0, 50, 100, 250};
    float spacing = ImGui::GetStyle().ItemSpacing.x;
    float total = 0;
    for (const char* l : labels) total += ImGui::CalcTextSize(l).x + spacing;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - total);
    ImGui::TextUnformatted(labels[0]);
    for (int i = 1; i < 4; ++i) {
        ImGui::SameLine();
        if (ImGui::Selectable(labels[i], app.items_limit == values[i], 0, ImGui::CalcTextSize(labels[i])))
            set_items_limit(app, values[i]);
        tab_stop();
        probe(std::string("show:") + labels[i]);
    }
}

std::string id_text(std::int64_t id) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, id);
    return buf;
}

void item_table_rows(App& app, std::optional<std::int64_t>& summary_request,
                     std::optional<std::int64_t>& techniques_request) {
    std::vector<Column> columns = {{"ID", 0},           {"Title", 0},          {"URL", 0},
                                   {"Confidence", 0},   {"Source", 0},         {"Summary", 0},
                                   {"MITRE ATT&CK", 0}, {"Published (UTC)", 0}};
    for (Column& c : columns) c.width = text_width(c.header);
    // The button and dash cells are the same in every row.
    columns[2].width = std::max({columns[2].width, small_button_width("Copy"), text_width("\u2014")});
    columns[5].width = std::max(columns[5].width, small_button_width("View Summary"));
    columns[6].width = std::max(columns[6].width, small_button_width("MITRE Techniques"));
    float title = columns[1].width;
    for (const ItemRow& row : app.item_rows) {
        columns[0].width = std::max(columns[0].width, text_width(id_text(row.id)));
        title = std::max(title, text_width(row.title));
        if (row.confidence) columns[3].width = std::max(columns[3].width, text_width(*row.confidence));
        columns[4].width = std::max(columns[4].width, std::min(kSourceMax, text_width(row.source)));
        columns[7].width = std::max(columns[7].width, text_width(row.pub));
    }
    float others = grid_spacing(columns.size()) - columns[1].width;
    for (const Column& c : columns) others += c.width;
    // The titles take all the spare width of a wide window.
    float available = ImGui::GetContentRegionAvail().x;
    columns[1].width = spare_column_width(available, others, title, kTitleFloor, available);

    if (!ImGui::BeginTable("item_table", 8, kGridFlags)) return;
    header_row(columns);
    for (const ItemRow& row : app.item_rows) {
        const std::string key = "item " + id_text(row.id) + ":";
        ImGui::PushID(static_cast<int>(row.id));
        ImGui::PushID(static_cast<int>(row.id >> 32));
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(id_text(row.id).c_str());
        ImGui::TableNextColumn();
        if (cut_text(row.title, columns[1].width, true)) open_item_link(app, row.url);
        tab_stop();
        probe(key + "title");
        ImGui::TableNextColumn();
        if (!row.url.empty()) {
            if (ImGui::SmallButton("Copy")) copy_to_clipboard(row.url);
            tab_stop();
            probe(key + "Copy");
        } else {
            ImGui::TextUnformatted("\u2014");
        }
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.confidence ? row.confidence->c_str() : "");
        ImGui::TableNextColumn();
        cut_text(row.source, kSourceMax);
        ImGui::TableNextColumn();
        if (ImGui::SmallButton("View Summary")) summary_request = row.id;
        tab_stop();
        probe("cell:View Summary");
        probe(key + "View Summary");
        ImGui::TableNextColumn();
        if (ImGui::SmallButton("MITRE Techniques")) techniques_request = row.id;
        tab_stop();
        probe(key + "MITRE Techniques");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(row.pub.c_str());
        ImGui::PopID();
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void draw_central_panel(App& app, std::optional<std::int64_t>& techniques_request) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->WorkPos.x, vp->WorkPos.y + g_top_panel_height));
    ImGui::SetNextWindowSize(ImVec2(vp->WorkSize.x, std::max(0.0f, vp->WorkSize.y - g_top_panel_height)));
    // The grid is the panel's one scroll area.
    // Named for the window switcher (Ctrl+Tab) by the view it shows.
    ImGui::Begin(app.show_iocs ? "IOCs###central_panel" : "Items###central_panel", nullptr,
                 kPanelFlags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    running_exports(app);
    setup_notice(app);
    status_area(app);
    if (app.show_iocs) {
        ioc_view(app);
        ImGui::End();
        return;
    }
    std::optional<std::int64_t> summary_request;
    items_status_line(app);
    item_list_controls(app);
    ImGui::Separator();
    item_table_rows(app, summary_request, techniques_request);
    ImGui::End();
    if (summary_request) request_summary(app, *summary_request);
    if (techniques_request) start_techniques_job(app, *techniques_request);
}

void busy_overlay(const char* label) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // An empty window over the whole area, in front and focused, takes the
    // pointer, the wheel and the keys: nothing beneath can be pressed while
    // the window is dimmed.
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::SetNextWindowFocus();
    ImGui::Begin((std::string("##busy ") + label).c_str(), nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
    ImGui::End();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    ImVec2 p0 = vp->Pos, p1(vp->Pos.x + vp->Size.x, vp->Pos.y + vp->Size.y);
    dl->AddRectFilled(p0, p1, IM_COL32(0, 0, 0, 160));
    ImVec2 text = ImGui::CalcTextSize(label);
    const float spin = 28.0f, gap = 8.0f;
    float inner_w = std::max(text.x, spin), inner_h = spin + gap + text.y;
    float w = std::max(240.0f, inner_w + 40.0f), h = std::max(120.0f, inner_h + 32.0f);
    ImVec2 c(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f);
    ImVec2 b0(c.x - w * 0.5f, c.y - h * 0.5f), b1(c.x + w * 0.5f, c.y + h * 0.5f);
    dl->AddRectFilled(b0, b1, IM_COL32(24, 24, 24, 255), 10.0f);
    float top = c.y - inner_h * 0.5f;
    // Spinner: an arc turning with time.
    float radius = spin * 0.5f - 2.0f;
    ImVec2 sc(c.x, top + spin * 0.5f);
    float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
    dl->PathClear();
    for (int i = 0; i <= 24; ++i) {
        float a = start + (i / 24.0f) * 4.5f;
        dl->PathLineTo(ImVec2(sc.x + std::cos(a) * radius, sc.y + std::sin(a) * radius));
    }
    dl->PathStroke(IM_COL32(255, 255, 255, 255), 0, 2.5f);
    dl->AddText(ImVec2(c.x - text.x * 0.5f, top + spin + gap), IM_COL32(255, 255, 255, 255), label);
}

Rect main_window_area() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    return {vp->WorkPos.x, vp->WorkPos.y, vp->WorkPos.x + vp->WorkSize.x, vp->WorkPos.y + vp->WorkSize.y};
}

// Before a window is begun: where it is to be drawn so that it lies inside
// the main window, from where it was in the last frame (`first` when it has
// not been drawn yet). Nothing to set when it is inside already.
std::optional<Rect> kept_inside(const char* title, Rect first) {
    const ImGuiWindow* w = ImGui::FindWindowByName(title);
    Rect r = w ? Rect{w->Pos.x, w->Pos.y, w->Pos.x + w->SizeFull.x, w->Pos.y + w->SizeFull.y} : first;
    Rect kept = keep_inside(r, main_window_area());
    if (w && kept == r) return std::nullopt;
    return kept;
}

// A window whose content may ask to close; the flag follows the close box.
// It stays inside the main window, however small that is; however it
// closes, the control it was opened from has the focus again.
template <typename Body>
void job_window(const char* title, bool& shown, ImVec2 size, ImVec2 first_pos, App& app, Body body) {
    if (!shown) return;
    bool open = shown;
    bool close_requested = false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    float x = vp->WorkPos.x + first_pos.x, y = vp->WorkPos.y + first_pos.y;
    if (std::optional<Rect> r = kept_inside(title, {x, y, x + size.x, y + size.y})) {
        ImGui::SetNextWindowPos(ImVec2(r->x0, r->y0));
        ImGui::SetNextWindowSize(ImVec2(r->x1 - r->x0, r->y1 - r->y0));
    }
    bool drawn = ImGui::Begin(title, &open, ImGuiWindowFlags_NoCollapse);
    focus_returns_on_close();
    if (drawn) body(app, close_requested);
    ImGui::End();
    shown = close_requested ? false : open;
}

const char* const kWeeklyTitle = "Weekly Report";
const char* const kStatsTitle = "TI Stats";
const char* const kSummaryTitle = "Item Summary";
const char* const kTechniquesTitle = "MITRE Techniques";
const char* const kAboutTitle = "About";

// Esc closes the job window (or About) in front of the others (as drawn in the last
// frame); not while a text field takes the keys or an overlay dims the
// window.
void close_front_window_on_escape(App& app) {
    const ImGuiIO& io = ImGui::GetIO();
    if (app.ingest_busy || app.enrich_busy || typing_in_a_field()) return;
    if (!ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Escape], false)) return;
    const std::pair<const char*, bool*> windows[] = {{kWeeklyTitle, &app.show_weekly},
                                                     {kStatsTitle, &app.show_stats},
                                                     {kSummaryTitle, &app.show_summary},
                                                     {kTechniquesTitle, &app.show_techniques},
                                                     {kAboutTitle, &app.show_about}};
    const ImGuiContext& g = *GImGui;
    for (int i = g.Windows.Size - 1; i >= 0; --i) {  // front to back
        const ImGuiWindow* w = g.Windows[i];
        if (!w->WasActive) continue;
        for (const auto& [title, shown] : windows)
            if (*shown && std::strcmp(w->Name, title) == 0) {
                *shown = false;
                return;
            }
    }
}

void about_window(App& app) {
    if (!app.show_about) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // 12 points from the right edge, 6 below the top panel; inside the main
    // window when that is narrower than it.
    ImVec2 corner(vp->WorkPos.x + vp->WorkSize.x - 12.0f, vp->WorkPos.y + g_top_panel_height + 6.0f);
    if (const ImGuiWindow* last = ImGui::FindWindowByName(kAboutTitle)) {
        Rect r = keep_inside({corner.x - last->Size.x, corner.y, corner.x, corner.y + last->Size.y},
                             main_window_area());
        ImGui::SetNextWindowPos(ImVec2(r.x0, r.y0));
    } else {
        ImGui::SetNextWindowPos(corner, ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    }
    ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(22, 22, 26));
    ImGui::Begin(kAboutTitle, nullptr,
                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
    focus_returns_on_close();
    ImGui::Text("Version: %s", app.about.version.c_str());
    if (ImGui::Button("Close")) app.show_about = false;
    tab_stop();
    probe("about:Close");
    ImGui::End();
    ImGui::PopStyleColor();
}

void toast(App& app) {
    std::optional<int> alpha = toast_alpha(app);
    if (!alpha) return;
    app.repaint = true;  // keep redrawing while it fades
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f),
                            ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    // The text wraps to stay inside the main window: a path shows whole.
    constexpr float kPaddingX = 16.0f, kMargin = 12.0f;
    float wrap = std::max(40.0f, vp->Size.x - 2 * (kPaddingX + kMargin));
    wrap = std::min(wrap, ImGui::CalcTextSize(app.toast_text->c_str()).x + 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(20, 20, 20, *alpha));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPaddingX, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 10.0f);
    ImGui::Begin("export_toast_center", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize |
                     ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());  // a notice stays on top
    ImGui::PushStyleColor(ImGuiCol_Text, rgb(255, 255, 255));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
    ImGui::TextUnformatted(app.toast_text->c_str());
    ImGui::PopTextWrapPos();
    probe("toast");
    ImGui::PopStyleColor();
    ImGui::End();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}

}  // namespace

void set_fonts(const Fonts& fonts) { g_fonts = fonts; }

void update(App& app) {
    clear_probes();
    close_front_window_on_escape(app);
    // The first frame's reload and the enrich result taken before drawing.
    frame_begin(app);
    draw_top_panel(app);
    std::optional<std::int64_t> techniques_request;
    draw_central_panel(app, techniques_request);
    // Job results polled after the panels, so the overlays below match them.
    bool took_ingest = poll_ingest(app);
    bool took_enrich = poll_enrich(app);
    bool took_export = poll_exports(app);
    if (took_ingest || took_enrich || took_export) app.repaint = true;
    if (app.ingest_busy) {
        busy_overlay("Ingesting\u2026");
        app.repaint = true;
    }
    if (app.enrich_busy) {
        busy_overlay("Enriching\u2026");
        app.repaint = true;
    }
    if (poll_weekly(app)) app.repaint = true;
    job_window(kWeeklyTitle, app.show_weekly, ImVec2(820, 520), ImVec2(60, 70), app, [](App& a, bool& close) {
        weekly_window_body(a, close, static_cast<ImFont*>(g_fonts.monospace));
    });
    if (poll_stats(app)) app.repaint = true;
    if (poll_techniques(app)) app.repaint = true;
    job_window(kStatsTitle, app.show_stats, ImVec2(600, 360), ImVec2(100, 100), app, [](App& a, bool& close) {
        stats_window_body(a, close, static_cast<ImFont*>(g_fonts.monospace));
    });
    if (poll_summary(app)) app.repaint = true;
    about_window(app);
    toast(app);
    // The windows of the chosen item.
    job_window(
        kSummaryTitle, app.show_summary, ImVec2(700, 420), ImVec2(140, 130), app,
        [](App& a, bool& close) { summary_window_body(a, close, static_cast<ImFont*>(g_fonts.monospace)); });
    job_window(kTechniquesTitle, app.show_techniques, ImVec2(600, 360), ImVec2(180, 160), app,
               techniques_window_body);
    // Spinners in open windows keep turning.
    if ((app.show_stats && app.stats_job.running) || (app.show_summary && app.summary_job.running) ||
        (app.show_techniques && app.techniques_job.running) || (app.show_weekly && app.weekly_job.running))
        app.repaint = true;
    move_focus_on_tab(!app.ingest_busy && !app.enrich_busy);
}

}  // namespace orvik::ui::draw
