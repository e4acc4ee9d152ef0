#pragma once
#include <vector>

namespace orvik::ui {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

// The compiled-in window icon, decoded to 8-bit RGBA. Aborts when the
// embedded image does not decode (a broken build).
IconImage load_window_icon();

}  // namespace orvik::ui
