#include "quillbrook_core/dealerhub.hpp"

#include <string>

#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/brokers/providers.hpp"
#include "quillbrook_core/strategyrun.hpp"

namespace quillbrook_core {

std::shared_ptr<BaseBroker> BrokerManager::get_instance(Api* api, AlgoSession* strategyrun) {
    const std::string name = strategyrun->mode == "Paper" ? "Paper" : strategyrun->project.broker.broker_name;
    const BrokerClass& broker_class = providers()[name];
    return broker_class(api, strategyrun);
}

}  // namespace quillbrook_core
