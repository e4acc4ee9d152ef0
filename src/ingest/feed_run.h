#pragma once
// The feed run: one task per feed URL, at most `concurrency` alive, started
// in list order; when all have ended, the 14-day statistics.
#include <cstddef>
#include <string>
#include <vector>

#include "ingest/feed_task.h"
#include "net/http.h"

namespace orvik::ingest {

// The run of `ingest` and `auto-export`. A concurrency of 0 runs with one
// permit. An article page that could not be fetched or read is counted:
// the run ends with "[!] N of M article page(s) could not be fetched:
// <first cause>" on standard error. So is a feed that could not be fetched
// or parsed: the run ends with "[!] N of M feed(s) could not be read:
// <first cause>" on standard error, or, when no feed could be read, throws
// "M of M feed(s) could not be read: <first cause>". Throws the error of the closing step
// (open, schema, statistics), or, when items could not be stored, "N
// item(s) could not be stored[ and K were not attempted]: <first cause>";
// a failure of the database itself ends the run's work at once, without
// the statistics.
void run_feed_tasks(const std::string& database_path, const std::vector<std::string>& feed_urls,
                    std::size_t concurrency, const SharedHttpClient& client,
                    const SourceMetaMap& source_meta);

// "[ingest] window UTC(yesterday) → UTC: 2025-03-09 00:00:00 UTC to 2025-03-10 00:00:00 UTC"
std::string window_line(const IngestWindow& window);

// The run of `ingest-yesterday-only`: prints the window line, then runs the
// window task for every feed and closes as run_feed_tasks does.
void run_feed_window(const std::string& database_path, const std::vector<std::string>& feed_urls,
                     std::size_t concurrency, const SharedHttpClient& client,
                     const SourceMetaMap& source_meta);

}  // namespace orvik::ingest
