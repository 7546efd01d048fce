#pragma once
// The run's project: its trading account, its market-data account and the fetch of the
// strategy's code. The project record holds the two accounts under "broker" and "feedvendor"
// and the strategy's repository under "sourcevault".
#include <filesystem>

#include "quillbrook_core/broker.hpp"
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/feedvendor.hpp"

namespace quillbrook_core {

class Api;

class Project {
public:
    // KeyError names a missing "broker" or "feedvendor" entry, or a key missing inside one.
    explicit Project(const Record& project_info);

    // Clones the strategy's repository (its "repository_ssh_url": https://, ssh://, user@host:path
    // or file://) into <strategy_dir>/sources/<owner>/<name>, builds its CMake project's MODULE
    // target "strategy" against the installed quillbrook_core package in
    // <strategy_dir>/build/<owner>/<name>, and places strategy.so where the loader looks
    // (<strategy_dir>/project/strategy.so). Blocking. Owner and name must be plain names.
    Task<void> clone_repository(Api& api, std::filesystem::path strategy_dir);

    Broker broker;
    DataBroker feedvendor;
    Record sourcevault;  // null when the record has none; only clone_repository needs it
};

}  // namespace quillbrook_core
