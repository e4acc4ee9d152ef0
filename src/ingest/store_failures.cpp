#include "ingest/store_failures.h"

#include "base/error.h"
#include "base/line_writer.h"
#include "store/db.h"

namespace orvik::ingest {

void StoreFailures::Tally::add(const std::exception& cause, std::uint64_t n) {
    if (count == 0) first_cause = cause.what();
    count += n;
}

void StoreFailures::item_not_stored(const std::exception& cause, std::uint64_t items) {
    if (store::is_database_failure(cause)) stopped_.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mu_);
    not_stored_.add(cause, items);
}

void StoreFailures::item_not_tagged(const std::exception& cause) {
    if (store::is_database_failure(cause)) stopped_.store(true, std::memory_order_relaxed);
    std::lock_guard lock(mu_);
    not_tagged_.add(cause, 1);
}

void StoreFailures::schema_failed(const std::exception& cause) {
    std::lock_guard lock(mu_);
    schema_.add(cause, 1);
}

void StoreFailures::report() const {
    std::lock_guard lock(mu_);
    if (schema_.count > 0)
        err_line(std::to_string(schema_.count) +
                 " feed task(s) could not apply the schema: " + schema_.first_cause);
    if (not_tagged_.count > 0)
        err_line(std::to_string(not_tagged_.count) +
                 " item(s) could not be tagged: " + not_tagged_.first_cause);
    if (not_stored_.count > 0)
        throw Error(std::to_string(not_stored_.count) +
                    " item(s) could not be stored: " + not_stored_.first_cause);
}

}  // namespace orvik::ingest
