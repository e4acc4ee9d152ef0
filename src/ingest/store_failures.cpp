/*
 * Collects what the tasks of one feed run failed to do, across threads, and reports it once when
 * the run ends. Every recording method takes the mutex and adds to a Tally, which keeps a count
 * and the text of the first cause only. item_not_stored and item_not_tagged also raise an atomic
 * stop flag when the store classes the cause as a failure of the database itself; stopped() reads
 * that flag without the lock. report reads the totals under the same lock, prints the non-fatal
 * lines and then throws at most one error.
 */
#include "ingest/store_failures.h"

#include "base/console_interface.h"
#include "base/error.h"
#include "base/line_writer.h"
#include "store/db.h"

namespace orvik::ingest {

// Only the first cause is kept. For example, add(e1, 3) then add(e2, 1) gives count 4 with e1's
// text. A first call with n of 0 leaves count at 0, so the next call overwrites the cause.
void StoreFailures::Tally::add(const std::exception& cause, std::uint64_t n) {
    if (count == 0) first_cause = cause.what();
    count += n;
}

void StoreFailures::item_not_stored(const std::exception& cause, std::uint64_t items) {
    // The flag is set before the lock is taken, so tasks polling stopped() see it at once. It
    // carries no other data, since the counts are guarded by mu_, so relaxed order is enough.
    if (store::is_database_failure(cause)) stopped_.store(true, std::memory_order_relaxed);
    MutexLock lock(mu_);
    not_stored_.add(cause, items);
}

void StoreFailures::item_not_tagged(const std::exception& cause) {
    if (store::is_database_failure(cause)) stopped_.store(true, std::memory_order_relaxed);
    MutexLock lock(mu_);
    not_tagged_.add(cause, 1);
}

// A schema failure is counted but does not raise the stop flag.
void StoreFailures::schema_failed(const std::exception& cause) {
    MutexLock lock(mu_);
    schema_.add(cause, 1);
}

void StoreFailures::items_not_attempted(std::uint64_t items) {
    MutexLock lock(mu_);
    not_attempted_ += items;
}

void StoreFailures::source_not_read(const std::string& cause) {
    MutexLock lock(mu_);
    // Same first-cause rule as Tally::add, written out because the cause here is a string, not an
    // exception.
    if (not_read_.count == 0) not_read_.first_cause = cause;
    ++not_read_.count;
}

void StoreFailures::page_fetched() {
    MutexLock lock(mu_);
    ++pages_;
}

void StoreFailures::page_not_fetched(const std::string& cause) {
    MutexLock lock(mu_);
    if (pages_not_fetched_.count == 0) pages_not_fetched_.first_cause = cause;
    ++pages_not_fetched_.count;
    // pages_ counts every attempted page, so it is the total in "N of M". For example, three
    // page_fetched calls and one page_not_fetched call give 1 of 4.
    ++pages_;
}

void StoreFailures::report(std::uint64_t sources, std::string_view noun) const {
    MutexLock lock(mu_);
    if (schema_.count > 0)
        err_line(std::to_string(schema_.count) +
                 " feed task(s) could not apply the schema: " + schema_.first_cause);
    if (not_tagged_.count > 0)
        err_line(std::to_string(not_tagged_.count) +
                 " item(s) could not be tagged: " + not_tagged_.first_cause);
    if (pages_not_fetched_.count > 0)
        err_line(console::kWarningPrefix + console::unfetched_pages_text(pages_not_fetched_.count, pages_,
                                                                         pages_not_fetched_.first_cause));
    const std::string unread =
        console::unread_sources_text(not_read_.count, sources, noun, not_read_.first_cause);
    // With the default sources of 0 this is never true, so report then throws only for items that
    // could not be stored.
    const bool none_read = sources > 0 && not_read_.count >= sources;
    // The error below is the count itself when nothing was read and nothing failed to be stored.
    if (not_read_.count > 0 && (!none_read || not_stored_.count > 0))
        err_line(console::kWarningPrefix + unread);
    // The store error wins over the unread error. Example: with sources 2 and not_read 2, no
    // stored failures throws the unread text with no warning line. Adding one stored failure
    // prints the unread text as a warning and throws the store error.
    if (not_stored_.count > 0) {
        std::string m = std::to_string(not_stored_.count) + " item(s) could not be stored";
        if (not_attempted_ > 0) m += " and " + std::to_string(not_attempted_) + " were not attempted";
        throw Error(m + ": " + not_stored_.first_cause);
    }
    if (none_read) throw Error(unread);
}

}  // namespace orvik::ingest
