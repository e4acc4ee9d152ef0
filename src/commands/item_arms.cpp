// The dispatch arms of the item commands: each calls its body on the command
// connection and, for the writing commands, prints the confirmation line.
#include <cstdint>
#include <limits>

#include "base/console_interface.h"
#include "base/line_writer.h"
#include "commands/dispatch.h"
#include "commands/items.h"
#include "commands/prepare.h"
#include "commands/tags.h"

namespace orvik::commands {
namespace {

// Converts the unsigned command-line limit to the signed type the store functions take, clamping
// instead of wrapping. For example, SIZE_MAX on a 64-bit build becomes 9223372036854775807 rather
// than -1.
std::int64_t as_limit(std::size_t limit) {
    constexpr auto max = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(limit > max ? max : limit);
}

}  // namespace

void run_list(RunContext& ctx, const cli::List& a) {
    list_items(ctx.command_conn, as_limit(a.limit), a.include_junk);
}

// Takes no options: the cut-offs are the fixed ones in apply_retention, the same ones auto-export
// uses.
void run_retain(RunContext& ctx, const cli::Retain&) { apply_retention(ctx.command_conn); }

void run_export(RunContext& ctx, const cli::Export& a) {
    // Runs before the export, so the check is made before any output file is written.
    refuse_database_as_output(ctx, "--out", a.out);
    export_items(ctx.command_conn, a.out, as_limit(a.limit), a.include_junk);
}

void run_export_iocs(RunContext& ctx, const cli::ExportIocs& a) {
    refuse_database_as_output(ctx, "--out", a.out);
    export_iocs(ctx.command_conn, a.out, as_limit(a.limit), a.include_junk);
}

void run_stats(RunContext& ctx, const cli::Stats& a) {
    print_stats(ctx.command_conn, a.days, a.include_junk);
}

void run_add_tag(RunContext& ctx, const cli::AddTag& a) {
    // The line prints tag.kind, the kind add_tag returns, not the kind given on the command line.
    const store::LinkedTag tag = add_tag(ctx.command_conn, a.item_url, a.name, a.kind);
    out_line("[+] Tagged item with " + a.name + " (" + tag.kind + ")" +
             (tag.existed ? ", a tag that already existed" : ""));
}

void run_list_tags(RunContext& ctx, const cli::ListTags& a) { list_tags(ctx.command_conn, a.item_url); }

void run_find_by_tag(RunContext& ctx, const cli::FindByTag& a) {
    find_by_tag(ctx.command_conn, a.name, a.days, a.include_junk);
}

void run_add_artifact(RunContext& ctx, const cli::AddArtifact& a) {
    // The printed name is the one add_artifact returns rather than a.name, and added is false when
    // the artifact was already stored.
    const StoredArtifact stored = add_artifact(ctx.command_conn, a.item_url, a.kind, a.name, a.file, a.content);
    out_line(std::string(stored.added ? "[+] Artifact added" : "[+] Artifact already stored") +
             ": kind=" + a.kind + ", name='" + stored.name + "'");
}

void run_list_artifacts(RunContext& ctx, const cli::ListArtifacts& a) {
    list_artifacts(ctx.command_conn, a.item_url);
}

void run_export_artifacts(RunContext& ctx, const cli::ExportArtifacts& a) {
    refuse_database_as_output(ctx, "--out", a.out);
    // Returns how many artifacts were written. The success line is printed even for zero, and a
    // zero count only adds a warning on standard error.
    const std::uint64_t written =
        export_artifacts(ctx.command_conn, a.kind, a.out, a.days, a.include_junk, as_limit(a.limit));
    out_line("[+] Exported " + a.kind + " artifacts to " + a.out);
    // A kind mistyped, or one with nothing in the window: the file is empty.
    if (written == 0)
        err_line(std::string(console::kWarningPrefix) + "no " + a.kind + " artifacts were written");
}

void run_reset_db(RunContext& ctx, const cli::ResetDb&) {
    // The confirmation is printed only after reset_db returns, so an error thrown by the reset
    // skips it.
    reset_db(ctx.command_conn);
    out_line("[+] Database reset (all data removed).");
}

}  // namespace orvik::commands
