#pragma once
// The temporary files of writes in progress, and the child processes that
// must not outlive the program, kept where a signal handler can find them:
// a program that ends abruptly (by a terminating signal, or quietly when the
// reader of its standard output has gone) ends those children and removes
// those files first, so no half-written file is left beside its target and
// no child goes on working for nobody.
#include <filesystem>
#include <string_view>

namespace orvik {

// Registers `temp` for the life of the object. A path too long for the
// registry, or a full registry (32 writes at once), leaves it unregistered:
// the write still works, only an abrupt end may leave its file behind.
class TempFileRegistration {
public:
    explicit TempFileRegistration(const std::filesystem::path& temp);
    ~TempFileRegistration();
    TempFileRegistration(const TempFileRegistration&) = delete;
    TempFileRegistration& operator=(const TempFileRegistration&) = delete;

private:
    int slot_ = -1;  // in the registry; -1: not registered
};

// Registers, for the life of the object, every file in `folder` whose name
// ends with `suffix` (the temporary files of a set of writes, however
// many): the remover unlinks each of them that it finds there. Left
// unregistered as above, or when `suffix` is empty or longer than 63 bytes.
class TempFolderRegistration {
public:
    TempFolderRegistration(const std::filesystem::path& folder, std::string_view suffix);
    ~TempFolderRegistration();
    TempFolderRegistration(const TempFolderRegistration&) = delete;
    TempFolderRegistration& operator=(const TempFolderRegistration&) = delete;

private:
    int slot_ = -1;
};

// Unlinks every registered file, once: async-signal-safe, for a program
// that is about to end. Later registrations are not affected.
void remove_registered_temp_files() noexcept;

// Registers the child `pid` for the life of the object. A full registry (8
// children at once) leaves it unregistered: only an abrupt end may then
// leave it running.
class ChildRegistration {
public:
    explicit ChildRegistration(int pid);
    ~ChildRegistration();
    ChildRegistration(const ChildRegistration&) = delete;
    ChildRegistration& operator=(const ChildRegistration&) = delete;

private:
    int slot_ = -1;  // in the registry; -1: not registered
};

// Kills (SIGKILL) and reaps every registered child, once: async-signal-safe,
// for a program that is about to end.
void end_registered_children() noexcept;

// The one abrupt end: ends the registered children, removes the registered
// temporary files, then ends the program, by `signal` under its default
// action when it is not 0, else (or when that action does not end it) with
// `status`. Async-signal-safe; what is not written yet is lost.
[[noreturn]] void end_abruptly(int signal, int status) noexcept;

// The signals that end the program by default and that a user, a shell or
// the system may send while it works: HUP, INT, QUIT, TERM, USR1, USR2,
// ALRM, VTALRM, PROF, XCPU and ABRT. Each of them not ignored or handled
// already goes through end_abruptly from now on. Idempotent.
void end_abruptly_on_ending_signals();

}  // namespace orvik
