#pragma once
// Layout rules of the desktop window that do not need a window: the top
// panel's rows, the width of a table's one wide column and the wrapping of
// long texts.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::ui {

struct Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Rect&) const = default;
};

// One control of the top panel: its width, and whether a separator ("|")
// goes before it when it follows another control on the same row.
struct PanelControl {
    float width = 0;
    bool separated = false;
};

struct PanelMetrics {
    float height = 0;  // of every control
    float spacing_x = 0, spacing_y = 0;
    float separator_width = 0;
};

struct PanelLayout {
    std::vector<Rect> controls;    // one per control, from the panel's top-left corner
    std::vector<Rect> separators;  // only those between two controls of one row
    float height = 0;              // of all rows
};

// Left to right, a new row whenever the next control would pass `width`,
// so that every control stays reachable however narrow the window; the
// last control (the About button) sits at the right end of its row. A
// control wider than the whole row gets a row of its own.
PanelLayout lay_out_panel(const std::vector<PanelControl>& controls, float width, const PanelMetrics& m);

// A window's rectangle moved, and shrunk where it must be, so that it lies
// inside `area`: its title bar, close box and scroll bars stay reachable
// in a main window smaller than the window (or than its minimum size).
// Along an axis where the area is no larger than the window, the window
// takes the area's edges; an empty area (a minimised main window) gives an
// empty rectangle at its top-left corner.
Rect keep_inside(Rect window, Rect area);

// Width of the column that takes a table's spare width (the item titles,
// the IOC values): the width left beside the other columns, up to `cap`,
// and never narrower than its content up to `floor`, so that a narrow
// window scrolls sideways instead of squeezing it.
float spare_column_width(float available, float others, float content, float floor, float cap);

// A text with line feeds at its wrap points. A blank at a wrap point
// becomes the line feed (same byte); a word wider than the line gets a
// line feed of its own, listed in `inserted`.
struct WrappedText {
    std::string shown;
    std::vector<std::size_t> inserted;  // offsets in `shown`, ascending
};

// Wraps every line of `text` to `width`: at the last blank that fits, else
// before the first character that does not. `advance` is a character's
// width; line feeds already in the text stay.
WrappedText wrap_text(std::string_view text, float width, const std::function<float(char32_t)>& advance);

// The original text behind the bytes [begin, end) of `wrapped.shown`: the
// inserted line feeds left out, the blanks that became line feeds back.
std::string original_text(std::string_view text, const WrappedText& wrapped, std::size_t begin,
                          std::size_t end);

}  // namespace orvik::ui
