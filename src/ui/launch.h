#pragma once
// Starting a job body on a thread of its own with a one-shot channel back
// to the UI thread.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/app.h"

namespace orvik::ui {

// Starts `body` on a job thread; its one result goes over a new channel
// whose receiver is returned. Nothing when no thread can be made (`error`
// then holds why).
template <typename T, typename F>
std::optional<Receiver<T>> launch_job(App& app, F body, std::string& error) {
    auto [tx, rx] = make_channel<T>(app.services.wake);
    auto sender = std::make_shared<Sender<T>>(std::move(tx));
    try {
        app.services.threads->launch([sender, body = std::move(body)]() mutable {
            try {
                sender->send(body());
            } catch (...) {
                // The channel is left disconnected: the poll reports the job's worker as disconnected.
            }
            sender->drop();
        });
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    return std::move(rx);
}

inline std::string thread_error(const std::string& e) { return "could not start a job thread: " + e; }

}  // namespace orvik::ui
