#pragma once
// The broker classes a run can trade through, by broker name.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace quillbrook_core {

class AlgoSession;
class Api;
class BaseBroker;

// Builds a broker object from the run's backend client and session; neither is owned.
using BrokerClass = std::function<std::shared_ptr<BaseBroker>(Api* api, AlgoSession* strategyrun)>;

class BrokerProviders {
public:
    // The class under `name`; KeyError naming it when none stands there.
    const BrokerClass& operator[](std::string_view name) const;

    std::map<std::string, BrokerClass, std::less<>> classes;
};

// "Paper" gives the paper broker; each live adapter stands under its broker account's name.
const BrokerProviders& providers();

}  // namespace quillbrook_core
