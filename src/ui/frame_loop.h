#pragma once
// When the desktop window draws. Idle, it waits for input or a job's
// wake-up; after either it keeps drawing a few frames, because a click
// changes the state only in the frame after the press (a button fires on
// release) and its result is drawn in the frame after that.
#include <functional>

#include "ui/app.h"

namespace orvik::ui {

class RedrawRule {
public:
    // Frames drawn after the one that took the input.
    static constexpr int kFramesAfterInput = 3;

    // True when the loop may block until the next input.
    bool may_wait(bool repaint_requested) const { return !repaint_requested && frames_due_ == 0; }
    void on_input() { frames_due_ = 1 + kFramesAfterInput; }
    void on_frame_drawn() {
        if (frames_due_ > 0) --frames_due_;
    }

private:
    int frames_due_ = 1 + kFramesAfterInput;  // the first frames settle the layout
};

struct FrameLoopHooks {
    std::function<bool()> should_close;
    // Blocks until input arrives or the loop is woken.
    std::function<void()> wait_events;
    // Takes pending input without blocking.
    std::function<void()> poll_events;
    // True when input arrived since the last call.
    std::function<bool()> take_input;
    // Draws and shows one frame of the App (which may request a repaint).
    std::function<void()> draw_frame;
};

// Runs frames until `should_close`.
void run_frame_loop(App& app, const FrameLoopHooks& hooks);

}  // namespace orvik::ui
