#pragma once
// What the tasks of one feed run could not do, counted across its threads
// and told once when the run ends: the sources (feeds, X searches or
// accounts) that could not be read and the items that could not be stored.
#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "base/console_interface.h"
#include "base/mutex.h"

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
    // Items that were never tried because the database had failed before.
    void items_not_attempted(std::uint64_t items);
    // A source that could not be fetched or read; `cause` names it (a feed
    // by its URL without credentials, an X search or account by its label).
    void source_not_read(const std::string& cause);
    // An article page that was fetched and read, or one that could not be;
    // `cause` names it by its URL without credentials.
    void page_fetched();
    void page_not_fetched(const std::string& cause);

    // True once the database itself has failed: tasks end without storing more.
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

    // One line on standard error per kind of failure that was not fatal to an
    // item ("2 item(s) could not be tagged: <first cause>"), then the count
    // of the article pages that could not be fetched ("[!] N of M article
    // page(s) could not be fetched: <first cause>") and of the `sources`
    // (named by `noun`: "feed(s)", "search(es)", "account(s)") that could
    // not be read: "[!] N of M feed(s) could not be read: <first cause>".
    // Then throws the run's error: "N item(s) could not be stored[ and K
    // were not attempted]: <first cause>" when items could not be stored,
    // else "M of M feed(s) could not be read: <first cause>" when no source
    // could be read.
    void report(std::uint64_t sources = 0, std::string_view noun = console::kFeedsNoun) const;

private:
    struct Tally {
        std::uint64_t count = 0;
        std::string first_cause;
        void add(const std::exception& cause, std::uint64_t n);
    };
    mutable Mutex mu_;
    Tally not_stored_ ORVIK_GUARDED_BY(mu_);
    Tally not_tagged_ ORVIK_GUARDED_BY(mu_);
    Tally schema_ ORVIK_GUARDED_BY(mu_);
    Tally not_read_ ORVIK_GUARDED_BY(mu_);
    Tally pages_not_fetched_ ORVIK_GUARDED_BY(mu_);
    std::uint64_t pages_ ORVIK_GUARDED_BY(mu_) = 0;  // fetched or not
    std::uint64_t not_attempted_ ORVIK_GUARDED_BY(mu_) = 0;
    std::atomic<bool> stopped_{false};
};

}  // namespace orvik::ingest
