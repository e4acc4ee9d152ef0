/*
 * Test doubles for the services an App uses: environment lookup, child runs, thread launches, URL
 * opening, a clock and an error sink. FakeWorld owns one of each behind shared pointers and hands
 * them out as a Services value, so the code under test and the test body share the same objects.
 * Tests fill the queues and maps before a call and read the recorded commands, targets and error
 * lines afterwards. ManualThreads holds launched bodies until the test runs them, so a test can
 * inspect state while a job is still pending.
 */
#pragma once
// Stand-ins for the outside world of the desktop program.
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/support.h"
#include "ui/app.h"
#include "ui/services.h"

namespace orvik::ui::testing {

class FakeEnvironment : public Environment {
public:
    std::map<std::string, std::string> vars;
    // The default names a folder that does not exist; setting it to nullopt makes executable_path
    // throw instead.
    std::optional<std::string> exe = "/nonexistent/bin/orvik-ti-ui";
    std::optional<std::string> cwd;

    std::optional<std::string> get(const std::string& name) const override {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    }
    std::string executable_path() const override {
        if (!exe) throw Error("no such file");
        return *exe;
    }
    std::optional<std::string> current_dir() const override { return cwd; }
};

// Records every command; answers from a queue of outcomes (an output, or a
// start error text).
class ScriptedRunner : public ChildRunner {
public:
    struct Outcome {
        std::optional<platform::ChildOutput> output;
        std::string spawn_error;
    };
    std::vector<platform::ChildCommand> commands;
    std::deque<Outcome> outcomes;

    // The command is recorded before the queue is checked, so a failed or unscripted run still
    // appears in commands.
    platform::ChildOutput run(const platform::ChildCommand& command) override {
        commands.push_back(command);
        if (outcomes.empty()) throw std::runtime_error("no outcome scripted");
        Outcome o = outcomes.front();
        outcomes.pop_front();
        // An outcome without output stands for a child that could not start, and its spawn_error
        // text is thrown as a SpawnError.
        if (!o.output) throw platform::SpawnError(o.spawn_error, 2);
        return *o.output;
    }
};

// Keeps job bodies until the test runs them.
class ManualThreads : public ThreadLauncher {
public:
    std::vector<std::function<void()>> pending;
    bool refuse = false;
    void launch(std::function<void()> body) override {
        if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        pending.push_back(std::move(body));
    }
    void run_all() {
        // Bodies are moved out first, so any job a body launches lands in the fresh pending list
        // and waits for the next run_all.
        auto bodies = std::move(pending);
        pending.clear();
        for (auto& b : bodies) b();
    }
    // Drops the bodies unrun, as a thread that died would.
    void drop_all() { pending.clear(); }
};

class RecordingOpener : public UrlOpener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> fail;
    // With fail set, open throws that text and records nothing.
    void open(const std::string& target) override {
        if (fail) throw Error(*fail);
        opened.push_back(target);
    }
};

struct FakeWorld {
    std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
    std::shared_ptr<ScriptedRunner> runner = std::make_shared<ScriptedRunner>();
    std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
    std::shared_ptr<ManualThreads> threads = std::make_shared<ManualThreads>();
    std::shared_ptr<SteadyTime> clock = std::make_shared<SteadyTime>();
    std::shared_ptr<std::vector<std::string>> error_lines = std::make_shared<std::vector<std::string>>();

    Services services() const {
        Services s;
        s.env = env;
        s.runner = runner;
        s.opener = opener;
        s.threads = threads;
        auto c = clock;
        // The lambda reads through the shared pointer, so a test that changes *clock after calling
        // services() changes the time the App sees.
        s.now = [c] { return *c; };
        auto lines = error_lines;
        s.error_line = [lines](std::string_view l) { lines->emplace_back(l); };
        return s;
    }
};

// An App on `db` in the fake world, its database not opened: the jobs and
// exports open their own.
inline App app_on(const FakeWorld& world, std::string db) {
    App app;
    app.services = world.services();
    app.db_path = std::move(db);
    return app;
}

inline platform::ChildOutput exited(int code, std::string out = {}, std::string err = {}) {
    platform::ChildOutput o;
    o.exit_code = code;
    o.out = std::move(out);
    o.err = std::move(err);
    return o;
}

// An executable shell script written into `dir`.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
    orvik::testing::write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

}  // namespace orvik::ui::testing
