#pragma once
// Chooses and builds the run's one broker object.
#include <memory>

namespace quillbrook_core {

class AlgoSession;
class Api;
class BaseBroker;

class BrokerManager {
public:
    BrokerManager() = delete;

    // The paper broker when the run's mode is "Paper", else the class that `providers` holds
    // under the project's trading-broker name (KeyError naming it when there is none). A new
    // broker object at every call; `api` and `strategyrun` are not owned.
    static std::shared_ptr<BaseBroker> get_instance(Api* api, AlgoSession* strategyrun);
};

}  // namespace quillbrook_core
