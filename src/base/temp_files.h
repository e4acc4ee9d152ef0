#pragma once
// The temporary files of writes in progress, kept where a signal handler
// can find them: a program that ends abruptly (by a terminating signal, or
// quietly when the reader of its standard output has gone) removes them
// first, so no half-written file is left beside its target.
#include <filesystem>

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

// Unlinks every registered file, once: async-signal-safe, for a program
// that is about to end. Later registrations are not affected.
void remove_registered_temp_files() noexcept;

}  // namespace orvik
