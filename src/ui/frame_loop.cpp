/*
 * Draws frames until close, blocking on events when idle. RedrawRule keeps frames coming after
 * input.
 */
#include "ui/frame_loop.h"

namespace orvik::ui {

void run_frame_loop(App& app, const FrameLoopHooks& hooks) {
    RedrawRule rule;
    while (!hooks.should_close()) {
        if (rule.may_wait(app.repaint)) {
            hooks.wait_events();
            rule.on_input();  // input, or a job's wake-up
        } else {
            hooks.poll_events();
        }
        if (hooks.take_input()) rule.on_input();
        // Cleared before drawing, so a request made during this frame reaches the next check.
        app.repaint = false;
        hooks.draw_frame();
        rule.on_frame_drawn();
    }
}

}  // namespace orvik::ui
