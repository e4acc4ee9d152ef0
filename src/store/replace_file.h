#pragma once
// The one writer of every file the programs write. A regular file is
// replaced whole or not at all: the new content goes to a temporary file
// beside it, is synced to disk and renamed over it, keeping the old file's
// mode (and owner where the user may set it). When anything fails, or the
// program is ended meanwhile by a signal (HUP, INT, QUIT, TERM, USR1, USR2,
// ALRM, VTALRM, PROF, XCPU, ABRT) or quietly for a closed standard output
// (base/temp_files.h), the temporary file is
// removed and the old file keeps its bytes. A symlink to a regular file has
// its target replaced, never the link. A target that exists and is not a
// regular file (a device, a FIFO, a socket, a link to one) is written in
// place, unless the caller refuses such targets. Missing folders of the
// output path are created. Every failure is "failed to write '{path}':
// {cause}", the path as the caller gave it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace orvik::store {

// What becomes of a target that exists and is not a regular file.
enum class NonRegularTarget {
    kWriteInPlace,  // as a plain open would write it
    // Refused with "not a regular file" before anything is opened: for a
    // file that is only ever a file of the program's own (the key store),
    // where a FIFO would block the write and a device would swallow it.
    kRefuse,
};

// Calls `write` with the path to write: an empty temporary file in the
// target's folder (`write` opens and truncates it), or the target itself
// when that is not a regular file. Then syncs the temporary file and renames
// it onto the target. A regular target that the user may not write (as a
// plain open would refuse it, and one that nobody may write, also for the
// superuser) is refused before anything is written. A new file gets
// `new_mode` (before the umask).
void replace_file_via_temp(const std::filesystem::path& target,
                           const std::function<void(const std::string& path)>& write,
                           unsigned new_mode = 0666,
                           NonRegularTarget non_regular = NonRegularTarget::kWriteInPlace);

// Writes `content` to `target` that way.
void replace_file_contents(const std::filesystem::path& target, std::string_view content,
                           unsigned mode = 0644,
                           NonRegularTarget non_regular = NonRegularTarget::kWriteInPlace);

// The files of one output written as a set (a folder export): each is
// written to a temporary file beside its target as it is added, and none
// replaces its target before `commit`, which syncs them all at once (one
// sync of each file system they are on, not one per file), renames each
// onto its target and syncs each of their folders. Targets are treated as
// replace_file_via_temp treats them: folders made, mode, owner and links
// kept, a target that is not a regular file written in place when added.
// A set dropped without `commit` (a failure on the way) removes its
// temporary files and leaves every target as it was; so does a failed
// sync. A rename that fails names its file: the files renamed before it
// are whole and synced, the rest keep their old content and their
// temporary files are removed. The ending
// signals remove the temporary files of a set as they do one file's.
// Failures read as above. A set is committed once.
class FileSet {
public:
    FileSet();
    ~FileSet();
    FileSet(const FileSet&) = delete;
    FileSet& operator=(const FileSet&) = delete;

    void add(const std::filesystem::path& target, std::string_view content, unsigned new_mode = 0644);
    void commit();

private:
    struct Folder;
    struct FileSystem;
    struct Staged;
    void note_folder(const std::filesystem::path& dir);
    void discard() noexcept;  // removes the temporary files not renamed
    std::string suffix_;      // of this set's temporary files' names
    std::vector<std::unique_ptr<Folder>> folders_;
    std::vector<FileSystem> file_systems_;
    std::vector<Staged> staged_;                          // written, not renamed yet
    std::unordered_map<std::string, std::size_t> index_;  // of staged_, by file
};

// Where a plain open that creates `path` puts the new file when nothing is
// there: `path` itself, or the end of its chain of links to nothing. An
// error reading a link, or more than 40 links, is the system's error.
std::filesystem::path new_file_place(const std::filesystem::path& path);

// "failed to write '{path}': {cause}", the cause's own causes kept.
Error write_failure(const std::filesystem::path& path, const Error& cause);

// Makes a file-size limit an ordinary write error (SIGXFSZ ignored) and
// lets each of the signals above remove the temporary files of writes in
// progress (and end the children registered in base/temp_files.h) before
// the program ends by the signal's default action (only
// where that signal is not ignored or handled already; SIGPIPE stays as the
// program set it). Called at the start of both programs; the writer calls
// it too. Idempotent.
void guard_file_writes();

}  // namespace orvik::store
