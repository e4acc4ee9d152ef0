#include "ui/keys.h"

#include <algorithm>
#include <set>

namespace orvik::ui {
namespace {
bool is_down(const bool* keys_down, std::size_t key_count, int key) {
    return key >= 0 && static_cast<std::size_t>(key) < key_count && keys_down[key];
}
}  // namespace

void KeyQueue::push_key(int key, KeyAction action, int mods) {
    if (key < 0) return;  // a key the window system does not know
    mods &= kModMask;
    if (action == KeyAction::Repeat) {
        if (modifier_bit(key) != 0) return;  // a held modifier stays held
        events_.push_back({key, false, mods, 0});
        events_.push_back({key, true, mods, 0});
        return;
    }
    events_.push_back({key, action == KeyAction::Press, mods, 0});
}

void KeyQueue::push_char(unsigned codepoint) { events_.push_back({-1, false, 0, codepoint}); }

int KeyQueue::modifier_bit(int key) const {
    for (const ModifierKey& m : modifiers_)
        if (m.key == key) return m.bit;
    return 0;
}

int KeyQueue::mods_after(const Event& e, int bit, const bool* keys_down, std::size_t key_count) const {
    if (e.down) return e.mods | bit;
    // Released: still held when the key of the other side is down.
    for (const ModifierKey& m : modifiers_)
        if (m.bit == bit && m.key != e.key && is_down(keys_down, key_count, m.key)) return e.mods | bit;
    return e.mods & ~bit;
}

KeyFrame KeyQueue::apply_frame(bool* keys_down, std::size_t key_count, bool accept_chars) {
    KeyFrame frame;
    std::set<int> changed;
    bool keys_applied = false;  // a key other than a modifier changed in this frame
    bool pressed = false;       // ... went down, or a step was taken
    while (!events_.empty()) {
        const Event e = events_.front();
        if (e.key < 0) {
            if (!accept_chars || pressed) break;
            frame.chars.push_back(e.ch);
            events_.pop_front();
            continue;
        }
        if (e.key == walking_key_ && e.down && !(e.mods & kModCtrl)) {
            if (keys_applied) break;
            frame.steps.push_back(e.mods & kModShift ? -1 : 1);
            pressed = true;
            events_.pop_front();
            continue;
        }
        if (e.key == walking_key_ && !e.down && !is_down(keys_down, key_count, e.key)) {
            events_.pop_front();  // a step's release: its key never went down
            continue;
        }
        int bit = modifier_bit(e.key);
        if (!frame.steps.empty() && bit == 0) break;  // after the step's frame
        if (static_cast<std::size_t>(e.key) >= key_count || keys_down[e.key] == e.down) {
            events_.pop_front();  // outside the table, or no change (a repeated report)
            continue;
        }
        // A key's second change waits for the next frame; a modifier's may
        // come between steps, where no other key is seen with it.
        if (changed.count(e.key) && (bit == 0 || frame.steps.empty())) break;
        int mods = bit != 0 ? mods_after(e, bit, keys_down, key_count) : e.mods;
        // The frame's keys changed under the modifiers held so far; a change
        // of them waits for the next frame.
        if (mods != mods_ && keys_applied) break;
        mods_ = mods;
        keys_down[e.key] = e.down;
        changed.insert(e.key);
        if (bit == 0) {
            keys_applied = true;
            pressed = pressed || e.down;
        }
        events_.pop_front();
    }
    frame.mods = mods_;
    return frame;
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

std::optional<TabStop> WindowOpeners::end_frame(const std::vector<std::uintptr_t>& drawn, TabStop before,
                                                const std::vector<TabStop>& stops) {
    auto is_drawn = [&](std::uintptr_t w) { return std::find(drawn.begin(), drawn.end(), w) != drawn.end(); };
    std::optional<TabStop> back;
    for (auto it = open_.begin(); it != open_.end();) {
        if (is_drawn(it->window)) {
            ++it;
            continue;
        }
        if (!back) {
            const TabStop o = it->opener;
            bool present = std::any_of(stops.begin(), stops.end(), [&](const TabStop& s) {
                return s.id == o.id && s.window == o.window;
            });
            back = present && o.id != 0 ? o : TabStop{};
        }
        it = open_.erase(it);
    }
    for (std::uintptr_t w : drawn)
        if (std::none_of(open_.begin(), open_.end(), [&](const Open& o) { return o.window == w; }))
            open_.push_back({w, before});
    return back;
}

}  // namespace orvik::ui
