#include "ui/frame_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvik::ui {
namespace {

// Runs the loop against a scripted window: `waits` inputs are delivered one
// per blocking wait (then the window closes); `polled_input` holds the
// frames before which input arrives while polling; `repaint_frames` the
// frames whose drawing asks for another. Returns the loop's steps: W (wait),
// P (poll), D (draw), and '!' where input arrived.
std::string run_script(int waits, std::set<int> polled_input = {}, std::set<int> repaint_frames = {}) {
    App app;
    std::string log;
    int frame = 0, waited = 0;
    bool closed = false, input = false;
    FrameLoopHooks hooks;
    hooks.should_close = [&] { return closed; };
    hooks.wait_events = [&] {
        log += 'W';
        if (waited++ == waits) {
            closed = true;
            return;
        }
        log += '!';
    };
    hooks.poll_events = [&] {
        log += 'P';
        if (polled_input.count(frame)) {
            log += '!';
            input = true;
        }
    };
    hooks.take_input = [&] { return std::exchange(input, false); };
    hooks.draw_frame = [&] {
        if (!closed) log += 'D';
        if (repaint_frames.count(frame)) app.repaint = true;
        ++frame;
    };
    run_frame_loop(app, hooks);
    return log;
}

// Frames drawn after the one that takes each input, before the loop waits.
std::vector<int> frames_after_each_input(const std::string& log) {
    std::vector<int> out;
    for (std::size_t i = log.find('!'); i != std::string::npos; i = log.find('!', i + 1)) {
        std::size_t wait = log.find('W', i);
        std::string tail = log.substr(i, wait == std::string::npos ? std::string::npos : wait - i);
        // The first frame drawn after the input takes it; the rest show its result.
        out.push_back(static_cast<int>(std::count(tail.begin(), tail.end(), 'D')) - 1);
    }
    return out;
}

TEST(FrameLoop, EveryInputIsFollowedByFramesThatShowItsResult) {
    struct Case {
        const char* what;
        std::string log;
    } cases[] = {
        {"inputs while idle", run_script(3)},
        // The release of a click arrives while the frames of its press are drawn.
        {"input while polling", run_script(1, {5, 7})},
        {"input in the last polled frame", run_script(1, {7})},
    };
    for (const auto& c : cases) {
        std::vector<int> after = frames_after_each_input(c.log);
        ASSERT_FALSE(after.empty()) << c.what;
        for (int n : after) EXPECT_GE(n, 2) << c.what << ": " << c.log;
        // Then the loop goes back to waiting: no frames without input.
        EXPECT_EQ(c.log.back(), 'W') << c.what << ": " << c.log;
    }
    // Idle, nothing is drawn between two waits but the frames of the input.
    std::string idle = run_script(2);
    EXPECT_EQ(std::count(idle.begin(), idle.end(), 'W'), 3) << idle;
    EXPECT_EQ(idle.find("WW"), std::string::npos) << idle;
}

TEST(FrameLoop, ARepaintRequestDrawsAgainWithoutInput) {
    // The first frames settle the layout; a frame asking for a repaint (a
    // spinner, a fading notice) gets the next one at once.
    std::string log = run_script(0, {}, {3, 4, 5, 6, 7, 8});
    std::size_t first_wait = log.find('W');
    ASSERT_NE(first_wait, std::string::npos);
    std::string before = log.substr(0, first_wait);
    EXPECT_EQ(std::count(before.begin(), before.end(), 'D'), 10) << log;
    EXPECT_EQ(before.find('!'), std::string::npos) << log;
}

}  // namespace
}  // namespace orvik::ui
