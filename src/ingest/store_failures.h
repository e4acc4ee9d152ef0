#pragma once
// What the tasks of one feed run could not do, counted across its threads
// and told once when the run ends.
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

namespace orvik::ingest {

class StoreFailures {
public:
    // An item that could not be stored (a busy lock included). A failure of
    // the database itself stops the run: stopped() turns true at once.
    void item_not_stored(const std::exception& cause, std::uint64_t items = 1);
    // A stored item whose tags could not be written.
    void item_not_tagged(const std::exception& cause);
    // A task's schema batch that failed.
    void schema_failed(const std::exception& cause);

    // True once the database itself has failed: tasks end without storing more.
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

    // One line on standard error per kind of failure that was not fatal to an
    // item ("2 item(s) could not be tagged: <first cause>"); then, when items
    // could not be stored, throws "N item(s) could not be stored: <first
    // cause>" as the run's error.
    void report() const;

private:
    struct Tally {
        std::uint64_t count = 0;
        std::string first_cause;
        void add(const std::exception& cause, std::uint64_t n);
    };
    mutable std::mutex mu_;
    Tally not_stored_;
    Tally not_tagged_;
    Tally schema_;
    std::atomic<bool> stopped_{false};
};

}  // namespace orvik::ingest
