#pragma once
// Counts the durable commits of the SQLite databases this process opens after the counter is
// installed: a shim over the default VFS that counts each sync of a write-ahead log that follows
// new frames (one per commit in WAL mode with synchronous=FULL; the log header's sync and a
// checkpoint's are not commits). It can also kill the process (SIGKILL) right after the N-th
// commit is on disk, so a test can stop a run at every commit it makes. The kill comes before
// SQLite enters the commit in the log's shared index (the -shm file): a connection that another
// process keeps open goes on trusting that index and never sees the commit, while the first
// connection to open the store after the crash reads the log afresh and keeps it.
#include <cstdint>

namespace quillbrook_test {

// Makes the shim the default VFS; `kill_at` > 0 kills the process after that commit. Call once,
// before any database is opened.
void install_commit_counter(std::uint64_t kill_at = 0);

// Durable commits since the counter was installed.
std::uint64_t commits();

}  // namespace quillbrook_test
