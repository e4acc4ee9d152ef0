#pragma once
// Running the console program for the desktop jobs: finding its executable
// and the database, building the child's command and rendering its outcome.
// Runs on job threads only.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "ui/job_runner.h"
#include "ui/services.h"

namespace orvik::ui {

// The console executable's file name beside the desktop executable.
inline constexpr const char* kConsoleProgramName = "orvik-ti";

// What is kept of each stream of a console child while it runs: its end.
inline constexpr std::size_t kKeptStreamBytes = 1024 * 1024;
// What a job's message shows of one stream: its end.
inline constexpr std::size_t kShownStreamBytes = 16 * 1024;
// What the window shows of one text of a job: the stats, a line of the
// status area or its notice.
inline constexpr std::size_t kShownOutputBytes = 64 * 1024;

// A resolution that gives a path or an error text.
struct Resolved {
    std::optional<std::string> path;
    std::string error;
    bool ok() const { return path.has_value(); }
    static Resolved success(std::string p) { return {std::move(p), {}}; }
    static Resolved failure(std::string e) { return {std::nullopt, std::move(e)}; }
};

// ORVIK_TI_CLI (a bare name unchanged, else an existing file, canonicalised),
// else "orvik-ti" beside the desktop executable.
Resolved resolve_cli_path(const Environment& env);

// The database of the jobs is the window's (ORVIK_TI_DB, when set, chose it
// at start-up, where it was made absolute); the variable now only names it
// in the messages. It must exist and open; returned canonicalised.
Resolved resolve_db_path(const Environment& env, const std::string& app_db);

// "DB not found at {path}" ("at ORVIK_TI_DB={path}" when the variable
// chose it) when the window's database file is gone; nothing while it is
// there.
std::optional<std::string> missing_database_text(const Environment& env, const std::string& app_db);

// The folder of a database path: the path without its last component; "."
// when that leaves nothing.
std::string database_folder(const std::string& db_path);

// The notice of the start-up check: the console program reads its feed
// list and attack map (required; the source metadata is optional) from the
// "config" folder beside its executable, else from its working directory,
// which is the database's folder for every job. Names that folder and the
// files missing from both places; nothing when all are there.
std::optional<std::string> missing_startup_files_notice(const Environment& env, const std::string& db_path);

// The child's command: program, then "--db <database>", the subcommand and
// its arguments; working directory the database's folder. An absolute
// database path is passed whole, a relative one by its file name. The last
// kKeptStreamBytes of each stream are kept.
platform::ChildCommand console_command(const std::string& program, const std::string& db_path,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::pair<std::string, std::string>>& add_env = {});

// The arguments of each child after "--db <database>" (console_command puts
// that first), made of the console's own words (base/console_interface.h):
// every console command line of the desktop is built here.
std::vector<std::string> ingest_yesterday_args();
std::vector<std::string> enrich_iocs_args();
std::vector<std::string> stats_args(std::uint32_t days, bool include_junk);
std::vector<std::string> summarize_one_args(std::int64_t item_id);
std::vector<std::string> update_techniques_args(std::int64_t item_id);
// `out_file` is the bundle's absolute path.
std::vector<std::string> export_stix_args(const std::string& out_file);
// An id as decimal text, "-" before a negative one; the child takes it as
// an argument of its own, with no option name before it.
std::string format_item_id(std::int64_t id);

// Starts and waits; throws platform::SpawnError when the child cannot start.
platform::ChildOutput run_console_child(ChildRunner& runner, const platform::ChildCommand& command);

// "exit code N" (hexadecimal "0x..." when the top bit of the code is set),
// or "killed by signal N (NAME)". The messages put it in parentheses as it
// stands: "Ingest failed (exit code 1): ...".
std::string exit_status_text(const platform::ChildOutput& out);
// Captured bytes as UTF-8 text, invalid sequences replaced by U+FFFD.
std::string decode_output(std::string_view bytes);
// The end of a stream as text: at most `max` bytes, from the start of a
// line when one starts near the cut, else from a character's first byte.
// When any was cut (here, or `dropped` bytes before `bytes` while the child
// ran), a first line says how much: "[first 1234 bytes not shown]".
std::string output_end(std::string_view bytes, std::size_t dropped, std::size_t max);

// A failed child's streams for its job's message: each stream that holds
// text (not only blanks), its end (output_end, kShownStreamBytes) without
// its trailing line ends after its label ("stdout: ", "stderr: "; an empty
// label for a stream given first without one), joined by a line feed; the
// empty text when neither holds any.
struct LabelledStream {
    const char* label;
    std::string_view bytes;
    std::size_t dropped = 0;  // left out before `bytes`
};
std::string streams_with_text(std::initializer_list<LabelledStream> streams);

// A child that ran: its program, database, folder and outcome.
struct ConsoleRun {
    std::string program, database, cwd;
    platform::ChildOutput output;
};

// What a kind of console job states: its command line, its result and its
// notice. Everything else (finding the program and the database, starting
// the child and the texts of its failures) is run_console_job's.
struct ConsoleJob {
    // Heads its failures: "Ingest failed: ...".
    const char* name;
    // After "--db <database>".
    std::vector<std::string> args;
    // The result of a child that exited 0.
    std::function<JobResult(const ConsoleRun&)> result;
    // Lines of standard error shown as the result's notice (after the
    // notice of its success, when it has one), after a success or a failure
    // alike, one line each; none without.
    bool (*notice_line)(std::string_view) = nullptr;
    // ORVIK_TI_DB set to the database for the child.
    bool database_variable = false;
    // Writes "[{trace}] exe={program} cwd={folder} db={database}" on
    // standard error before the start.
    const char* trace = nullptr;
};

// Runs the job's child to its end. Failures read "{name} failed: {cause}":
// the resolution's message; "could not start {program}: {e} (cwd:
// {folder})"; for a child that exited otherwise than with 0, the console's
// error report when it printed one, else the exit status followed by the
// streams that hold text. The report and the notice are read from the end
// of standard error that a message shows. Never throws.
JobResult run_console_job(const Services& services, const std::string& app_db, const ConsoleJob& job);

}  // namespace orvik::ui
