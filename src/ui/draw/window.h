#pragma once
// The desktop window: GLFW with an OpenGL 3.3 context, Dear ImGui with the
// GLFW and OpenGL3 backends, DejaVu fonts and the embedded icon.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/app.h"

struct GLFWwindow;

namespace orvik::ui::draw {

struct WindowOptions {
    std::string title = "Orvik TI";
    int width = 1460, height = 670;          // initial inner size
    int min_width = 1100, min_height = 650;  // minimum inner size
};

class DesktopWindow {
public:
    // Nothing, with `error` set, when no window can be created.
    static std::unique_ptr<DesktopWindow> create(const WindowOptions& options, std::string& error);
    ~DesktopWindow();
    DesktopWindow(const DesktopWindow&) = delete;
    DesktopWindow& operator=(const DesktopWindow&) = delete;

    bool should_close() const;
    // Draws one frame of `app` and shows it.
    void render(App& app);
    // Runs frames until the window is closed; idle frames wait for input or
    // a job's wake-up.
    void run(App& app);
    // Draws one frame and returns it as RGBA rows, top row first.
    std::vector<unsigned char> render_and_capture(App& app, int& width, int& height);

    // Called in every frame after the platform's input is read and before
    // the frame is built: a test sets the pointer and keys there.
    void set_input_hook(std::function<void()> hook) { input_hook_ = std::move(hook); }

    // Thread-safe: wakes the frame loop (a no-op once the window is gone).
    static void wake();

private:
    DesktopWindow() = default;
    void draw(App& app);
    std::vector<unsigned char> read_back(int& width, int& height) const;
    GLFWwindow* window_ = nullptr;
    std::function<void()> input_hook_;
};

}  // namespace orvik::ui::draw
