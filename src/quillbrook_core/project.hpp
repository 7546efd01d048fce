#pragma once
// The run's project: its trading account, its market-data account and the fetch of the
// strategy's code. The project record holds the two accounts under "broker" and "feedvendor".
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

    // Fetches the strategy's repository so that its plug-in can be loaded. Not built yet:
    // fails with NotImplementedError.
    Task<void> clone_repository(Api& api);

    Broker broker;
    DataBroker feedvendor;
};

}  // namespace quillbrook_core
