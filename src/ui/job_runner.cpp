/*
 * Runs one job body per slot on a thread from services.threads and hands its single result back
 * over a channel that take_result polls. Both a body that throws and a thread that cannot be made
 * end up as a result or a disconnect in that same channel, so the poll sees every outcome.
 */
#include "ui/job_runner.h"

#include <atomic>
#include <exception>
#include <memory>
#include <utility>

namespace orvik::ui {

std::uint64_t job_moment() {
    static std::atomic<std::uint64_t> moments{0};
    // Pre-increment makes the first moment 1, which stays distinct from JobSlot::started's default
    // of 0.
    return ++moments;
}

bool start_job(const Services& services, JobSlot& slot, const char* name, std::function<JobResult()> body) {
    // running is set before the launch, so a second start while this one is being set up returns
    // false.
    if (slot.running) return false;
    slot.running = true;
    slot.started = job_moment();
    auto [tx, rx] = make_channel<JobResult>(services.wake);
    // Shared, so that both the thread's body and the launch-failure branch below can send and drop
    // it.
    auto sender = std::make_shared<Sender<JobResult>>(std::move(tx));
    slot.rx = std::move(rx);
    try {
        services.threads->launch([sender, body = std::move(body)]() mutable {
            try {
                sender->send(body());
            } catch (...) {
                // The channel is left disconnected: the poll reports the job's worker as disconnected.
            }
            // Dropping disconnects the channel; when the body threw and nothing was sent,
            // take_result reports `disconnected`.
            sender->drop();
        });
    } catch (const std::exception& e) {
        // Whatever the launcher throws when it makes no thread
        // (std::system_error for std::thread) ends the job at once.
        sender->send(
            JobResult::failure(std::string(name) + " failed: could not start a job thread: " + e.what()));
        sender->drop();
    }
    // Returns true even when no thread was made, because the failure result already waits in the
    // channel.
    return true;
}

bool end_jobs(const Services& services, std::chrono::milliseconds limit) {
    // The children are stopped first so that threads waiting on them can finish within `limit`.
    services.runner->stop_all();
    return services.threads->wait_all(limit);
}

std::optional<JobResult> take_result(JobSlot& slot, const char* disconnected) {
    if (!slot.rx) return std::nullopt;
    RecvResult<JobResult> r = slot.rx->try_recv();
    // Only an Empty receive leaves the slot running; a message or a disconnect frees it.
    if (r.state == RecvState::Empty) return std::nullopt;
    slot.running = false;
    slot.rx.reset();
    if (r.state == RecvState::Disconnected) return JobResult::failure(disconnected);
    return std::move(*r.message);
}

}  // namespace orvik::ui
