#pragma once
// The one way a desktop job runs: its body on a job thread of its own, its
// one result sent back over a channel that the UI thread polls every frame.
// Every kind (ingest, enrich, stats, summary, techniques, the weekly report,
// both exports) starts and is polled through here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include "ui/channel.h"
#include "ui/services.h"

namespace orvik::ui {

struct JobResult {
    bool ok = false;
    std::string text;  // success text or error text
    // A line shown after the text in the notice colour: a warning that goes
    // with the result, or (with an empty text) a result that is only a notice.
    std::optional<std::string> notice;
    static JobResult success(std::string t, std::optional<std::string> n = std::nullopt) {
        return {true, std::move(t), std::move(n)};
    }
    static JobResult failure(std::string t, std::optional<std::string> n = std::nullopt) {
        return {false, std::move(t), std::move(n)};
    }
};

// The job of one kind: at most one runs at a time.
struct JobSlot {
    std::optional<Receiver<JobResult>> rx;
    bool running = false;
    // The job_moment of its last start.
    std::uint64_t started = 0;
};

// A count that grows at every job start and every call (UI thread): which
// jobs ended while another ran.
std::uint64_t job_moment();

// Starts `body` on a job thread unless the slot's job runs (false then).
// A start replaces the slot's receiver. When no thread can be made, the job
// ends at once: its result, "{name} failed: could not start a job thread:
// ...", is taken by the next poll.
bool start_job(const Services& services, JobSlot& slot, const char* name, std::function<JobResult()> body);

// start_job for a body that takes the services and a database, then its
// own arguments: copies of all of them go to its thread.
template <typename... Args>
bool start_database_job(const Services& services, JobSlot& slot, const char* name, const std::string& db,
                        JobResult (*body)(const Services&, const std::string&, Args...),
                        std::type_identity_t<Args>... args) {
    return start_job(services, slot, name,
                     [services, db, body, args...] { return body(services, db, args...); });
}

// When the window has closed: ends the children of the jobs that run (the
// console removes its temporary files as it ends) and waits for the job
// threads, at most `limit`, so that no child outlives the program; false
// when some thread still runs.
bool end_jobs(const Services& services, std::chrono::milliseconds limit);

// The job's outcome once it ended: its result, or, when its thread ended
// without one, a failure reading `disconnected`. Nothing while it runs or
// when none was started. Taking it frees the slot.
std::optional<JobResult> take_result(JobSlot& slot, const char* disconnected);

}  // namespace orvik::ui
