#pragma once
// A store file opened with SQLite directly, beside the product's client: to write what an
// earlier version wrote, or a record as a wall clock that stepped back would have dated it, and
// to count what is stored.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "quillbrook_core/common/record.hpp"

struct sqlite3;

namespace quillbrook_test {

// An exit guard as a version before guards had owners stored it: under its position id only.
struct OwnerlessGuard {
    std::int64_t strategyrun_id;
    std::string position_id;
    quillbrook_core::Record levels;
};

class RawStore {
public:
    explicit RawStore(const std::filesystem::path& database);
    ~RawStore();
    RawStore(const RawStore&) = delete;
    RawStore& operator=(const RawStore&) = delete;

    // Statements without parameters; a failure throws SQLite's message.
    void exec(const std::string& sql);
    // The integer in the first column of the query's first row.
    std::int64_t integer(const std::string& sql);

    // Replaces the exit-guard table by the one such a version kept, holding `guards`.
    void write_ownerless_guards(const std::vector<OwnerlessGuard>& guards);
    // Gives a position record (its row "id") the "updated_at" text `at`.
    void set_updated_at(std::int64_t position_record, const std::string& at);

private:
    sqlite3* db_ = nullptr;
};

}  // namespace quillbrook_test
