/*
 * Provides the working implementations behind the Services interfaces: the process environment,
 * children run through platform::run_child under one shared stop signal, targets opened in the
 * default application, detached threads that are counted, a steady clock and a writer of
 * diagnostic lines. system_services builds a new object of each kind on every call. Copies of the
 * returned Services share them, and with them the stop signal and the thread count. wait_all can
 * then wait for every thread launched through one SystemThreads.
 */
#include "ui/services.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/mutex.h"
#include "base/text.h"
#include "platform/exe_path.h"
#include "platform/open.h"

namespace orvik::ui {
namespace {

class SystemEnvironment : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override {
        const char* v = std::getenv(name.c_str());
        // A variable whose value is not valid UTF-8 reads as unset.
        if (!v || !text::is_valid_utf8(v)) return std::nullopt;
        return std::string(v);
    }
    std::string executable_path() const override {
        auto p = platform::executable_path();
        // resolve_cli_path turns this Error into its failure text.
        if (!p) throw Error("the running executable's path cannot be read");
        return p->string();
    }
    std::optional<std::string> current_dir() const override {
        std::error_code ec;
        auto p = std::filesystem::current_path(ec);
        if (ec) return std::nullopt;
        return p.string();
    }
};

class SystemRunner : public ChildRunner {
public:
    platform::ChildOutput run(const platform::ChildCommand& command) override {
        platform::ChildCommand stoppable = command;
        // Every child of this runner gets the same ChildStop, so one stop_all request reaches each
        // child running through it; the caller's command is left unchanged.
        stoppable.stop = stop_;
        return platform::run_child(stoppable);
    }
    void stop_all() override { stop_->request(); }

private:
    std::shared_ptr<platform::ChildStop> stop_ = std::make_shared<platform::ChildStop>();
};

class SystemOpener : public UrlOpener {
public:
    void open(const std::string& target) override { platform::open_in_default_app(target); }
};

class SystemThreads : public ThreadLauncher {
public:
    void launch(std::function<void()> body) override {
        {
            MutexLock lock(live_->mu);
            // Counted before the thread starts, so that a wait_all running at the same time cannot
            // miss a job that is just starting.
            ++live_->count;
        }
        try {
            // The thread holds its own reference to the shared count, so the count lives as long
            // as the last thread, even beyond this object.
            std::thread([live = live_, body = std::move(body)]() mutable {
                body();
                body = nullptr;  // what it holds goes before the thread counts as ended
                MutexLock lock(live->mu);
                --live->count;
                live->ended.notify_all();
            }).detach();
        } catch (...) {
            MutexLock lock(live_->mu);
            --live_->count;
            throw;
        }
    }
    bool wait_all(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        MutexLock lock(live_->mu);
        while (live_->count != 0 && live_->ended.wait_until(live_->mu, deadline)) {}
        // Read from the count rather than from the wait, so a thread that ended right at the
        // deadline still counts as ended.
        return live_->count == 0;
    }

private:
    struct Live {
        Mutex mu;
        CondVar ended;
        int count ORVIK_GUARDED_BY(mu) = 0;
    };
    std::shared_ptr<Live> live_ = std::make_shared<Live>();
};

}  // namespace

Services system_services() {
    Services s;
    s.env = std::make_shared<SystemEnvironment>();
    s.runner = std::make_shared<SystemRunner>();
    s.opener = std::make_shared<SystemOpener>();
    s.threads = std::make_shared<SystemThreads>();
    s.now = [] { return std::chrono::steady_clock::now(); };
    s.error_line = [](std::string_view line) {
        static Mutex mu;  // one diagnostic line at a time on standard error, whole
        MutexLock lock(mu);
        std::string l(line);
        l += '\n';
        // The line and its line feed go out in one write and are flushed at once.
        std::fwrite(l.data(), 1, l.size(), stderr);
        std::fflush(stderr);
    };
    return s;
}

}  // namespace orvik::ui
