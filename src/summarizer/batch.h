#pragma once
// The two summary commands: every pending item at once, or one item by id.
#include <cstddef>
#include <cstdint>
#include <string>

#include "store/db.h"
#include "summarizer/summarize.h"

namespace orvik::summarizer {

// Summarizes up to `limit` items that have content but no summary of 40
// characters or more, newest id first, in one deferred transaction; stores
// the summaries of 40 bytes or more and returns how many it stored. A
// database error rolls the whole run back and is thrown.
std::int64_t summarize_batch(store::Connection& conn, const SummaryOptions& options, std::size_t limit);

// `summarize-batch`: summarize_batch with the command options and the limit
// 1000, then "[summaries] updated {n} items" on standard output.
void summarize_batch_command(store::Connection& conn);

// `summarize-one`: opens its own connection to `db_path`, summarizes the item
// through its site profile and stores the summary, then prints
// "[summaries] item {id} summarized." ("... had no text to summarize; an
// empty summary was stored." for an item without text). An unknown id throws
// the store's NoRowsError and writes nothing. An empty summary never
// replaces a stored non-empty one (a notice says so and the command still
// succeeds).
void summarize_one_item(const std::string& db_path, std::int64_t id);

}  // namespace orvik::summarizer
