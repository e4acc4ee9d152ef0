#pragma once
// What the desktop program needs of the outside world, behind small
// interfaces so that the controllers and jobs run in tests without a window.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace orvik::ui {

class Environment {
public:
    virtual ~Environment() = default;
    // The variable's value; nothing when it is unset or not valid UTF-8.
    virtual std::optional<std::string> get(const std::string& name) const = 0;
    // Absolute path of the running desktop executable; throws Error.
    virtual std::string executable_path() const = 0;
    // The current folder; nothing when it cannot be read.
    virtual std::optional<std::string> current_dir() const = 0;
};

class ChildRunner {
public:
    virtual ~ChildRunner() = default;
    // Runs the child to its end; throws platform::SpawnError when it cannot start.
    virtual platform::ChildOutput run(const platform::ChildCommand& command) = 0;
    // Ends the children it runs, and those it starts from now on (SIGTERM,
    // then SIGKILL after a grace time); thread-safe.
    virtual void stop_all() {}
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Opens a URL or folder in the default application; throws Error.
    virtual void open(const std::string& target) = 0;
};

class ThreadLauncher {
public:
    virtual ~ThreadLauncher() = default;
    // Runs body on a new detached thread; throws when no thread can be made.
    virtual void launch(std::function<void()> body) = 0;
    // Waits until every body launched has ended, at most `limit`; false
    // when some still run.
    virtual bool wait_all(std::chrono::milliseconds) { return true; }
};

using SteadyTime = std::chrono::steady_clock::time_point;

struct Services {
    std::shared_ptr<Environment> env;
    std::shared_ptr<ChildRunner> runner;
    std::shared_ptr<UrlOpener> opener;
    std::shared_ptr<ThreadLauncher> threads;
    // Wakes the UI thread after a job sent its result or ended.
    std::function<void()> wake;
    // Monotonic time for the toast.
    std::function<SteadyTime()> now;
    // One diagnostic line on standard error (the line feed is added).
    std::function<void(std::string_view)> error_line;
};

// The real environment, posix_spawn runner, xdg-open opener, std::thread
// launcher, steady clock and standard error; `wake` is left empty.
Services system_services();

}  // namespace orvik::ui
