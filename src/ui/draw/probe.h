#pragma once
// Screen rectangles and ids of a few drawn items, recorded for the window
// and keyboard tests.
#include <map>
#include <string>

namespace orvik::ui::draw {

struct ProbeRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    unsigned id = 0;  // the item's widget id (0 for plain text)
};

void set_probing(bool on);
// The rectangles recorded in the last frame, keyed by the item's text.
const std::map<std::string, ProbeRect>& probes();
// Records the last drawn item under `key` when probing is on.
void probe(const std::string& key);
void clear_probes();

}  // namespace orvik::ui::draw
