#pragma once
// Counts the syncs that a thread asks of the system. The test programs
// define fsync, fdatasync and syncfs themselves, in front of the C
// library's, which they call on: the writers' own calls are what is
// counted, and every program linked with this file syncs as before.

namespace orvik::testing {

// While it lives, counts this thread's syncs.
struct SyncCounter {
    int files = 0;         // fsync and fdatasync, of files and folders
    int file_systems = 0;  // syncfs

    SyncCounter();
    ~SyncCounter();
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;

private:
    SyncCounter* outer_;
};

}  // namespace orvik::testing
