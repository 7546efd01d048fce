// A store on a full disk: SQLite reports a write that found no space as "database or disk is
// full" or, on some paths, as "disk I/O error"; either way the failure says the disk is full.
// The full disk is a VFS over the default one whose writes fail while it is "full".
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "quillbrook_core/api.hpp"
#include "support/demo_document.hpp"
#include "support/error_of.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using quillbrook_test::error_of;

namespace {

// How a write fails while the disk is full: "disk I/O error" with ENOSPC as the system error,
// or SQLITE_FULL, as the default VFS answers a write that found no space.
enum class Full { no, io_error, full };
std::atomic<Full> disk_full{Full::no};
sqlite3_vfs* real_vfs = nullptr;

// The real file lies right after this header; SQLite sizes the whole from szOsFile.
struct FullFile {
    sqlite3_file base;
    const sqlite3_io_methods* methods;  // the real file's (they differ between kinds of file)
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

FullFile* full(sqlite3_file* file) { return reinterpret_cast<FullFile*>(file); }

int write_or_fail(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    if (disk_full == Full::io_error) return SQLITE_IOERR_WRITE;
    if (disk_full == Full::full) return SQLITE_FULL;
    return full(file)->methods->xWrite(full(file)->real(), data, amount, offset);
}

// Every method but the write goes to the real file.
#define QB_FORWARD(method) \
    [](sqlite3_file* f, auto... args) { return full(f)->methods->method(full(f)->real(), args...); }
const sqlite3_io_methods full_methods = {
    .iVersion = 3,
    .xClose = [](sqlite3_file* f) { return full(f)->methods->xClose(full(f)->real()); },
    .xRead = QB_FORWARD(xRead),
    .xWrite = &write_or_fail,
    .xTruncate = QB_FORWARD(xTruncate),
    .xSync = QB_FORWARD(xSync),
    .xFileSize = QB_FORWARD(xFileSize),
    .xLock = QB_FORWARD(xLock),
    .xUnlock = QB_FORWARD(xUnlock),
    .xCheckReservedLock = QB_FORWARD(xCheckReservedLock),
    .xFileControl = QB_FORWARD(xFileControl),
    .xSectorSize = [](sqlite3_file* f) { return full(f)->methods->xSectorSize(full(f)->real()); },
    .xDeviceCharacteristics = [](sqlite3_file* f) { return full(f)->methods->xDeviceCharacteristics(full(f)->real()); },
    .xShmMap = QB_FORWARD(xShmMap),
    .xShmLock = QB_FORWARD(xShmLock),
    .xShmBarrier = [](sqlite3_file* f) { full(f)->methods->xShmBarrier(full(f)->real()); },
    .xShmUnmap = QB_FORWARD(xShmUnmap),
    .xFetch = QB_FORWARD(xFetch),
    .xUnfetch = QB_FORWARD(xUnfetch),
};
#undef QB_FORWARD

int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    FullFile* wrapper = full(file);
    wrapper->methods = nullptr;
    const int rc = real_vfs->xOpen(real_vfs, name, wrapper->real(), flags, out_flags);
    wrapper->methods = wrapper->real()->pMethods;
    file->pMethods = wrapper->methods != nullptr ? &full_methods : nullptr;
    return rc;
}

// What SQLite records as the system error of the failure: the write found no space.
int last_error(sqlite3_vfs*, int, char*) { return disk_full == Full::io_error ? ENOSPC : 0; }

class FullDisk {
public:
    FullDisk() {
        real_vfs = sqlite3_vfs_find(nullptr);
        vfs_ = *real_vfs;
        vfs_.zName = "quillbrook-full-disk";
        vfs_.szOsFile = static_cast<int>(sizeof(FullFile)) + real_vfs->szOsFile;
        vfs_.xOpen = &open_file;
        vfs_.xGetLastError = &last_error;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~FullDisk() {
        disk_full = Full::no;
        sqlite3_vfs_unregister(&vfs_);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

private:
    sqlite3_vfs vfs_{};
};

TEST(ApiOnAFullDisk, TheFailureSaysTheDiskIsFull) {
    FullDisk disk;
    quillbrook_test::ScratchDir dir;
    const std::string path = (dir / "store.sqlite3").string();
    const std::string document = quillbrook_test::make_demo_document(std::chrono::year{2026} / 12 / 15, {}).dump();
    Api::load_document(path, document);  // room enough

    disk_full = Full::full;
    const std::string again = error_of([&] { Api::load_document(path, document); });
    EXPECT_EQ(again, "the disk is full (database or disk is full)");
    disk_full = Full::io_error;
    const std::string fresh = error_of([&] { Api::load_document((dir / "new.sqlite3").string(), document); });
    EXPECT_NE(fresh.find("the disk is full (disk I/O error)"), std::string::npos) << fresh;

    disk_full = Full::no;
    EXPECT_EQ(error_of([&] { Api::load_document(path, document); }), "no error");
}

}  // namespace
