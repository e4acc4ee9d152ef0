#include "ui/draw/window.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <atomic>
#include <filesystem>

#include "base/mutex.h"
#include "ui/draw/frame.h"
#include "ui/draw/icon.h"
#include "ui/draw/keyboard.h"
#include "ui/frame_loop.h"

namespace orvik::ui::draw {
namespace {

// A job thread that wakes the frame loop posts its event only while the
// window exists.
Mutex g_wake_mu;
bool g_alive ORVIK_GUARDED_BY(g_wake_mu) = false;
std::string g_glfw_error;

void on_glfw_error(int, const char* text) { g_glfw_error = text ? text : "unknown error"; }

// Set by every input callback; the frame loop takes it.
std::atomic<bool> g_input{false};
void note_input() { g_input.store(true, std::memory_order_relaxed); }

// Installed before the ImGui backend, which calls them from its own
// callbacks; the backend installs no cursor-motion or size callbacks. The
// key callback is installed after it (below).
void watch_input(GLFWwindow* w) {
    glfwSetMouseButtonCallback(w, [](GLFWwindow*, int, int, int) { note_input(); });
    glfwSetScrollCallback(w, [](GLFWwindow*, double, double) { note_input(); });
    glfwSetCharCallback(w, [](GLFWwindow*, unsigned int) { note_input(); });
    glfwSetCursorPosCallback(w, [](GLFWwindow*, double, double) { note_input(); });
    glfwSetCursorEnterCallback(w, [](GLFWwindow*, int) { note_input(); });
    glfwSetWindowFocusCallback(w, [](GLFWwindow*, int) { note_input(); });
    glfwSetFramebufferSizeCallback(w, [](GLFWwindow*, int, int) { note_input(); });
    glfwSetWindowRefreshCallback(w, [](GLFWwindow*) { note_input(); });
}

const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kMonoPath = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// Latin, general punctuation (… —), arrows (↓ ↻ ⇩), dingbats (✔) and U+FFFD.
const ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x2000, 0x206F, 0x2190, 0x21FF, 0x2700, 0x27BF, 0xFFFD, 0xFFFD, 0,
};

void load_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    Fonts fonts;
    std::error_code ec;
    if (std::filesystem::exists(kFontPath, ec))
        fonts.regular = io.Fonts->AddFontFromFileTTF(kFontPath, 16.0f, nullptr, kGlyphRanges);
    if (!fonts.regular) fonts.regular = io.Fonts->AddFontDefault();
    if (std::filesystem::exists(kMonoPath, ec))
        fonts.monospace = io.Fonts->AddFontFromFileTTF(kMonoPath, 15.0f, nullptr, kGlyphRanges);
    set_fonts(fonts);
}

}  // namespace

std::unique_ptr<DesktopWindow> DesktopWindow::create(const WindowOptions& options, std::string& error) {
    glfwSetErrorCallback(on_glfw_error);
    if (!glfwInit()) {
        error = "GLFW: " + (g_glfw_error.empty() ? std::string("initialisation failed") : g_glfw_error);
        return nullptr;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    GLFWwindow* w = glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
    if (!w) {
        error = "GLFW: " + (g_glfw_error.empty() ? std::string("window creation failed") : g_glfw_error);
        glfwTerminate();
        return nullptr;
    }
    glfwSetWindowSizeLimits(w, options.min_width, options.min_height, GLFW_DONT_CARE, GLFW_DONT_CARE);
    IconImage icon = load_window_icon();
    GLFWimage image{icon.width, icon.height, icon.rgba.data()};
    glfwSetWindowIcon(w, 1, &image);
    glfwMakeContextCurrent(w);
    glfwSwapInterval(1);

    watch_input(w);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // no imgui.ini in the working folder
    // Arrow keys, Space and Escape; Tab and Enter in ui/draw/keyboard.h.
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
    // Windows over the table are opaque: nothing shows through their text.
    ImGuiStyle& style = ImGui::GetStyle();
    style.Colors[ImGuiCol_WindowBg].w = 1.0f;
    style.Colors[ImGuiCol_PopupBg].w = 1.0f;
    load_fonts();
    ImGui_ImplGlfw_InitForOpenGL(w, true);
    ImGui_ImplOpenGL3_Init("#version 330");
    // Keys and characters go to the frames through the queue
    // (ui/draw/keyboard.h), in place of the backend's callbacks, which would
    // lose a press released before the next frame and the modifiers it
    // happened with.
    install_key_map();
    glfwSetKeyCallback(w, [](GLFWwindow*, int key, int, int action, int mods) {
        note_input();
        on_key(key, action, mods);
    });
    // Typed characters take the same queue, so they stay in order with the
    // keys (a character typed after a Tab goes to the field Tab reached).
    glfwSetCharCallback(w, [](GLFWwindow*, unsigned int c) {
        note_input();
        on_char(c);
    });

    std::unique_ptr<DesktopWindow> dw(new DesktopWindow());
    dw->window_ = w;
    {
        MutexLock lock(g_wake_mu);
        g_alive = true;
    }
    return dw;
}

DesktopWindow::~DesktopWindow() {
    {
        MutexLock lock(g_wake_mu);
        g_alive = false;
    }
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window_);
    glfwTerminate();
}

void DesktopWindow::wake() {
    MutexLock lock(g_wake_mu);
    if (g_alive) glfwPostEmptyEvent();
}

bool DesktopWindow::should_close() const { return glfwWindowShouldClose(window_); }

void DesktopWindow::render(App& app) {
    draw(app);
    glfwSwapBuffers(window_);
}

std::vector<unsigned char> DesktopWindow::render_and_capture(App& app, int& width, int& height) {
    draw(app);
    std::vector<unsigned char> px = read_back(width, height);
    glfwSwapBuffers(window_);
    return px;
}

void DesktopWindow::draw(App& app) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (input_hook_) input_hook_();
    take_navigation_keys();
    ImGui::NewFrame();
    if (show_window_list_at_once()) app.repaint = true;
    update(app);
    ImGui::Render();
    int w = 0, h = 0;
    glfwGetFramebufferSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.1f, 0.1f, 0.11f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

void DesktopWindow::run(App& app) {
    FrameLoopHooks hooks;
    hooks.should_close = [this] { return should_close(); };
    hooks.wait_events = [] { glfwWaitEvents(); };
    hooks.poll_events = [] { glfwPollEvents(); };
    // Queued key events keep the frames coming until each has been seen.
    hooks.take_input = [] {
        return g_input.exchange(false, std::memory_order_relaxed) || key_events_pending();
    };
    hooks.draw_frame = [this, &app] { render(app); };
    run_frame_loop(app, hooks);
}

std::vector<unsigned char> DesktopWindow::read_back(int& width, int& height) const {
    glfwGetFramebufferSize(window_, &width, &height);
    std::vector<unsigned char> px(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // OpenGL's rows start at the bottom.
    std::vector<unsigned char> flipped(px.size());
    std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::copy_n(px.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row), row,
                    flipped.begin() + static_cast<std::ptrdiff_t>(y * row));
    return flipped;
}

}  // namespace orvik::ui::draw
