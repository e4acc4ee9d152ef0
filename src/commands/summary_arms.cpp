// The arms of the two summary commands.
#include "cli/cli.h"
#include "commands/dispatch.h"
#include "commands/prepare.h"
#include "summarizer/batch.h"

namespace orvik::commands {

void run_summarize_batch(RunContext& ctx, const cli::SummarizeBatch&) {
    summarizer::summarize_batch_command(ctx.command_conn);
}

void run_summarize_one(RunContext& ctx, const cli::SummarizeOne& args) {
    summarizer::summarize_one_item(ctx.database_path, args.id);
}

}  // namespace orvik::commands
