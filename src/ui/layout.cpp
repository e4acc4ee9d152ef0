#include "ui/layout.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace orvik::ui {

PanelLayout lay_out_panel(const std::vector<PanelControl>& controls, float width, const PanelMetrics& m) {
    PanelLayout out;
    float x = 0, y = 0;
    bool row_empty = true;
    auto new_row = [&] {
        x = 0;
        y += m.height + m.spacing_y;
        row_empty = true;
    };
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const PanelControl& c = controls[i];
        bool last = i + 1 == controls.size();
        float gap = row_empty ? 0 : (c.separated ? m.spacing_x * 2 + m.separator_width : m.spacing_x);
        if (!row_empty && x + gap + c.width > width) {
            new_row();
            gap = 0;
        }
        if (last) {
            float at = std::max(x + gap, width - c.width);
            out.controls.push_back({at, y, at + c.width, y + m.height});
            break;
        }
        if (gap > 0 && c.separated) {
            float s0 = x + m.spacing_x;
            out.separators.push_back({s0, y, s0 + m.separator_width, y + m.height});
        }
        x += gap;
        out.controls.push_back({x, y, x + c.width, y + m.height});
        x += c.width;
        row_empty = false;
    }
    out.height = controls.empty() ? 0 : y + m.height;
    return out;
}

namespace {
// One axis of keep_inside: the span [lo, hi) moved, and shrunk where it
// must be, into [a0, a1). A span at least as long as the area takes the
// area itself, so that rounding cannot put an edge outside it; an area of
// no length (a minimised window) gives an empty span at its start.
std::pair<float, float> keep_span_inside(float lo, float hi, float a0, float a1) {
    if (!(a1 > a0)) return {a0, a0};
    float length = hi - lo;
    if (!(length < a1 - a0)) return {a0, a1};
    float at = std::max(a0, std::min(lo, a1 - length));
    return {at, at + length};
}
}  // namespace

Rect keep_inside(Rect window, Rect area) {
    auto [x0, x1] = keep_span_inside(window.x0, window.x1, area.x0, area.x1);
    auto [y0, y1] = keep_span_inside(window.y0, window.y1, area.y0, area.y1);
    return {x0, y0, x1, y1};
}

float spare_column_width(float available, float others, float content, float floor, float cap) {
    return std::min(cap, std::max(available - others, std::min(content, floor)));
}

WrappedText wrap_text(std::string_view text, float width, const std::function<float(char32_t)>& advance) {
    WrappedText out;
    out.shown.reserve(text.size() + text.size() / 16);
    float x = 0;
    constexpr std::size_t kNone = std::string::npos;
    std::size_t blank = kNone;  // offset in `shown` of the line's last blank
    float after_blank = 0;      // line width up to and including it
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t start = i;
        char32_t c = text::next_char(text, i);
        if (c == '\n') {
            out.shown.push_back('\n');
            x = 0;
            blank = kNone;
            continue;
        }
        float w = advance(c);
        if (c == ' ') {
            // Blanks may run past the edge: they end the line invisibly.
            blank = out.shown.size();
            out.shown.push_back(' ');
            x += w;
            after_blank = x;
            continue;
        }
        if (x > 0 && x + w > width) {
            if (blank != kNone) {
                out.shown[blank] = '\n';
                x -= after_blank;
                blank = kNone;
            } else {
                out.inserted.push_back(out.shown.size());
                out.shown.push_back('\n');
                x = 0;
            }
        }
        out.shown.append(text, start, i - start);
        x += w;
    }
    return out;
}

std::string original_text(std::string_view text, const WrappedText& wrapped, std::size_t begin,
                          std::size_t end) {
    end = std::min(end, wrapped.shown.size());
    begin = std::min(begin, end);
    auto to_original = [&](std::size_t shown_offset) {
        auto before = std::lower_bound(wrapped.inserted.begin(), wrapped.inserted.end(), shown_offset);
        return shown_offset - static_cast<std::size_t>(before - wrapped.inserted.begin());
    };
    std::size_t b = to_original(begin), e = to_original(end);
    return std::string(text.substr(b, e - b));
}

}  // namespace orvik::ui
