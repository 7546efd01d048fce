#pragma once
// The run's trading broker account.
#include <string>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class Broker {
public:
    // KeyError names the first missing key, in field order; further keys are not kept.
    explicit Broker(const Record& broker_info);

    Record id;
    Record broker_uid;
    std::string broker_title;
    std::string broker_name;
    Record broker_config;  // sign-in credentials, read by key by the broker adapters; never logged
};

}  // namespace quillbrook_core
