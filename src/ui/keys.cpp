#include "ui/keys.h"

#include <set>

namespace orvik::ui {

void KeyQueue::push(int key, bool down) { events_.push_back({key, down}); }

void KeyQueue::apply_frame(bool* keys_down, std::size_t key_count) {
    std::set<int> changed;
    while (!events_.empty()) {
        const Event e = events_.front();
        if (e.key < 0 || static_cast<std::size_t>(e.key) >= key_count) {
            events_.pop_front();
            continue;
        }
        if (keys_down[e.key] == e.down) {  // no change (a repeated report)
            events_.pop_front();
            continue;
        }
        if (changed.count(e.key)) break;  // its second change: next frame
        keys_down[e.key] = e.down;
        changed.insert(e.key);
        events_.pop_front();
    }
}

std::optional<std::size_t> next_tab_stop(const std::vector<TabStop>& stops, std::uint32_t focused_id,
                                         std::uintptr_t focused_window, int step) {
    if (stops.empty()) return std::nullopt;
    const std::size_t n = stops.size();
    if (focused_id != 0)
        for (std::size_t i = 0; i < n; ++i)
            if (stops[i].id == focused_id) return step > 0 ? (i + 1) % n : (i + n - 1) % n;
    if (step > 0) {
        for (std::size_t i = 0; i < n; ++i)
            if (stops[i].window == focused_window) return i;
        return 0;
    }
    for (std::size_t i = n; i-- > 0;)
        if (stops[i].window == focused_window) return i;
    return n - 1;
}

}  // namespace orvik::ui
