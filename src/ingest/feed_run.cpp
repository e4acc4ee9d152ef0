#include "ingest/feed_run.h"

#include <functional>
#include <optional>

#include "base/clock.h"
#include "base/console_interface.h"
#include "base/line_writer.h"
#include "base/runtime.h"
#include "store/db.h"
#include "store/item_stats.h"

namespace orvik::ingest {

namespace {

using TaskFn = std::function<void(const FeedTaskInput&)>;

void run_tasks(const std::string& database_path, const std::vector<std::string>& feed_urls,
               std::size_t concurrency, const SharedHttpClient& client, const SourceMetaMap& source_meta,
               Timestamp run_start, const TaskFn& task) {
    StoreFailures failures;
    BoundedRunner::Failures crashed;
    // One connection writes for every task, under the write gate. Without it
    // (it cannot be opened) each task writes on its own connection and
    // reports what fails there.
    std::optional<store::Connection> writer;
    try {
        writer.emplace(store::open_connection(database_path));
        writer->use_under_write_gate();
        store::WriteGate gate;
        store::apply_schema(*writer);
        store::checkpoint_in_steps(*writer);
    } catch (const Error&) {
        writer.reset();
    }
    {
        BoundedRunner runner(concurrency == 0 ? 1 : concurrency);
        for (const std::string& url : feed_urls) {
            if (failures.stopped()) break;
            FeedTaskInput input{
                url, database_path, client, source_meta, run_start, &failures, writer ? &*writer : nullptr};
            try {
                runner.spawn([input = std::move(input), &task] { task(input); });
            } catch (const Error& e) {
                // The feed is counted as one that could not be read; the next may find a thread.
                const std::string cause =
                    unread_feed_cause(url, Error("the feed task could not be started", e));
                err_line(console::kWarningPrefix + cause);
                failures.source_not_read(cause);
            }
        }
        runner.wait_all();
        crashed = runner.failures();
    }
    writer.reset();
    if (crashed.count > 0) err_line(std::to_string(crashed.count) + " feed task(s) failed: " + crashed.first);
    if (!failures.stopped()) {
        store::Connection conn = store::open_connection(database_path);
        store::apply_schema(conn);
        // What the tasks wrote since their last checkpoint goes into the
        // database now.
        try {
            store::checkpoint_passive(conn);
        } catch (const Error&) {
            // Nothing is lost: the log keeps it, and a later checkpoint copies it.
        }
        store::print_stats(conn, 14, false);
    }
    failures.report(feed_urls.size(), console::kFeedsNoun);
}

}  // namespace

void run_feed_tasks(const std::string& database_path, const std::vector<std::string>& feed_urls,
                    std::size_t concurrency, const SharedHttpClient& client,
                    const SourceMetaMap& source_meta) {
    const Timestamp run_start = process_clock().now();
    run_tasks(database_path, feed_urls, concurrency, client, source_meta, run_start,
              [](const FeedTaskInput& in) { ingest_feed_all(in); });
}

std::string window_line(const IngestWindow& window) {
    return "[ingest] window UTC(yesterday) \u2192 UTC: " + format_sqlite_datetime(window.start) + " UTC to " +
           format_sqlite_datetime(window.end) + " UTC";
}

void run_feed_window(const std::string& database_path, const std::vector<std::string>& feed_urls,
                     std::size_t concurrency, const SharedHttpClient& client,
                     const SourceMetaMap& source_meta) {
    const Timestamp run_start = process_clock().now();
    const IngestWindow window = yesterday_window(run_start);
    out_line(window_line(window));
    run_tasks(database_path, feed_urls, concurrency, client, source_meta, run_start,
              [window](const FeedTaskInput& in) { ingest_feed_window(in, window); });
}

}  // namespace orvik::ingest
