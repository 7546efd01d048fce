#pragma once
// The run's market-data broker account: the fields of a trading account, kept apart from it.
#include <string>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class DataBroker {
public:
    // KeyError names the first missing key, in field order; further keys are not kept. Values
    // are kept as given, unchecked: each reader checks the one it uses.
    explicit DataBroker(const Record& feedvendor_info);

    Record id;
    Record broker_uid;
    Record broker_title;
    Record broker_name;
    Record broker_config;  // Fyers sign-in credentials of the market-data gateway; never logged
};

}  // namespace quillbrook_core
