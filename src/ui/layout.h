#pragma once
// Layout rules of the desktop window that do not need a window: the width
// of a table's one wide column and the wrapping of long texts.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::ui {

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
