/*
 * Wraps each file that the default VFS opens once the shim is registered. shim_open records
 * whether the file is a write-ahead log and installs kMethods. Those functions forward to the real
 * file that lives right after ShimFile in the same buffer. Writes to a log past its header set
 * new_frames, and the next successful sync of that log counts one commit and may raise SIGKILL.
 * Before any open, install_commit_counter must copy the real VFS, enlarge szOsFile and register
 * the copy as default.
 */
#include "support/commit_counter.hpp"

#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <stdexcept>

namespace quillbrook_test {

namespace {

// A write-ahead log starts with a 32-byte header; frames follow it.
constexpr sqlite3_int64 kWalHeaderSize = 32;

// Non-null once install_commit_counter has run, which is how a second install is refused.
sqlite3_vfs* real_vfs = nullptr;
sqlite3_vfs shim_vfs;
// Counts up from 1 on the first commit. Because ++commit_count is never 0, a kill_after of 0 never
// matches and never kills.
std::atomic<std::uint64_t> commit_count{0};
std::uint64_t kill_after = 0;

// The shim's file: its own fields, then the real VFS's file in the same allocation.
struct ShimFile {
    sqlite3_file base;
    bool wal;
    bool new_frames;  // frames written since the last sync
};

ShimFile* shim_of(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* real_of(sqlite3_file* file) { return reinterpret_cast<sqlite3_file*>(shim_of(file) + 1); }
const sqlite3_io_methods& methods_of(sqlite3_file* file) { return *real_of(file)->pMethods; }

int shim_close(sqlite3_file* f) { return methods_of(f).xClose(real_of(f)); }
int shim_read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return methods_of(f).xRead(real_of(f), data, amount, offset);
}
int shim_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    const int rc = methods_of(f).xWrite(real_of(f), data, amount, offset);
    // Only writes at offset 32 or beyond are frames. Rewriting the log header at offset 0 and
    // syncing it leaves new_frames false, so that sync counts nothing.
    if (rc == SQLITE_OK && shim_of(f)->wal && offset >= kWalHeaderSize) shim_of(f)->new_frames = true;
    return rc;
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) { return methods_of(f).xTruncate(real_of(f), size); }
int shim_sync(sqlite3_file* f, int flags) {
    const int rc = methods_of(f).xSync(real_of(f), flags);
    ShimFile& file = *shim_of(f);
    // The flag is cleared before counting, so a second sync with no new frames in between, such as
    // a checkpoint's, is not a commit.
    if (rc == SQLITE_OK && file.wal && file.new_frames) {
        file.new_frames = false;
        // The kill comes only after the real sync returned SQLITE_OK, so the N-th commit's frames
        // are already durable when the process dies.
        if (++commit_count == kill_after) raise(SIGKILL);
    }
    return rc;
}
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) { return methods_of(f).xFileSize(real_of(f), size); }
int shim_lock(sqlite3_file* f, int level) { return methods_of(f).xLock(real_of(f), level); }
int shim_unlock(sqlite3_file* f, int level) { return methods_of(f).xUnlock(real_of(f), level); }
int shim_check_reserved_lock(sqlite3_file* f, int* out) { return methods_of(f).xCheckReservedLock(real_of(f), out); }
int shim_file_control(sqlite3_file* f, int op, void* arg) { return methods_of(f).xFileControl(real_of(f), op, arg); }
int shim_sector_size(sqlite3_file* f) { return methods_of(f).xSectorSize(real_of(f)); }
int shim_device_characteristics(sqlite3_file* f) { return methods_of(f).xDeviceCharacteristics(real_of(f)); }
int shim_shm_map(sqlite3_file* f, int page, int page_size, int extend, void volatile** out) {
    // The shim advertises version 3, so SQLite may call these entries even when the real file's
    // methods are older and lack them. Shared memory then reports an I/O error.
    if (methods_of(f).iVersion < 2) return SQLITE_IOERR;
    return methods_of(f).xShmMap(real_of(f), page, page_size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    if (methods_of(f).iVersion < 2) return SQLITE_IOERR;
    return methods_of(f).xShmLock(real_of(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) {
    if (methods_of(f).iVersion >= 2) methods_of(f).xShmBarrier(real_of(f));
}
int shim_shm_unmap(sqlite3_file* f, int delete_flag) {
    if (methods_of(f).iVersion < 2) return SQLITE_OK;
    return methods_of(f).xShmUnmap(real_of(f), delete_flag);
}
int shim_fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
    // Setting *out to null with SQLITE_OK tells SQLite that no mapped page is available, so it
    // falls back to reading through xRead.
    if (methods_of(f).iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return methods_of(f).xFetch(real_of(f), offset, amount, out);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
    if (methods_of(f).iVersion < 3) return SQLITE_OK;
    return methods_of(f).xUnfetch(real_of(f), offset, page);
}

// The initializer is positional: the functions must follow the field order of sqlite3_io_methods,
// from xClose through xUnfetch.
const sqlite3_io_methods kMethods = {
    3,           shim_close,         shim_read,      shim_write,      shim_truncate,
    shim_sync,   shim_file_size,     shim_lock,      shim_unlock,     shim_check_reserved_lock,
    shim_file_control, shim_sector_size, shim_device_characteristics, shim_shm_map, shim_shm_lock,
    shim_shm_barrier, shim_shm_unmap, shim_fetch,    shim_unfetch,
};

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    ShimFile& file = *shim_of(f);
    file.wal = (flags & SQLITE_OPEN_WAL) != 0;
    file.new_frames = false;
    // Cleared first so that an open which fails without setting methods leaves a null here, rather
    // than whatever the buffer held, for the check below.
    real_of(f)->pMethods = nullptr;
    const int rc = real_vfs->xOpen(real_vfs, name, real_of(f), flags, out_flags);
    // SQLite closes a file whose methods are set, even after a failed open.
    file.base.pMethods = real_of(f)->pMethods != nullptr ? &kMethods : nullptr;
    return rc;
}

}  // namespace

void install_commit_counter(std::uint64_t kill_at) {
    if (real_vfs != nullptr) throw std::logic_error("the commit counter is installed already");
    real_vfs = sqlite3_vfs_find(nullptr);
    if (real_vfs == nullptr) throw std::runtime_error("SQLite has no default VFS");
    // Copying the real VFS keeps its other entry points. Only xOpen, the name, the size and the
    // list link differ.
    shim_vfs = *real_vfs;
    shim_vfs.pNext = nullptr;
    shim_vfs.zName = "quillbrook-commit-counter";
    shim_vfs.szOsFile = static_cast<int>(sizeof(ShimFile)) + real_vfs->szOsFile;
    shim_vfs.xOpen = shim_open;
    kill_after = kill_at;
    // The second argument 1 makes the shim the default VFS, so later opens without a VFS name go
    // through shim_open.
    if (sqlite3_vfs_register(&shim_vfs, 1) != SQLITE_OK) throw std::runtime_error("cannot register the commit counter");
}

std::uint64_t commits() { return commit_count.load(); }

}  // namespace quillbrook_test
