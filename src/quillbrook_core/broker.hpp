#pragma once
// The run's trading broker account.
#include <string>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class Broker {
public:
    // KeyError names the first missing key, in field order; further keys are not kept. Values
    // are kept as given, unchecked: each reader checks the one it uses.
    explicit Broker(const Record& broker_info);

    Record id;
    Record broker_uid;
    Record broker_title;
    Record broker_name;
    Record broker_config;  // sign-in credentials, read by key by the broker adapters; never logged
};

}  // namespace quillbrook_core
