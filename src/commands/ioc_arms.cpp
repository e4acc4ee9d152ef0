// The arms of the commands that add indicators by hand.
#include "commands/dispatch.h"
#include "commands/prepare.h"
#include "ioc/ioc_commands.h"

namespace orvik::commands {

void run_ioc_add(RunContext& ctx, const cli::IocAdd& args) {
    ioc::run_ioc_add(ctx.command_conn, args.value, args.type, args.item_id);
}

void run_ioc_import(RunContext& ctx, const cli::IocImport& args) {
    ioc::run_ioc_import(ctx.command_conn, args.file, args.item_id);
}

}  // namespace orvik::commands
