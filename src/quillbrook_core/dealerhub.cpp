/*
 * Picks the broker class for a run by name from the providers registry and calls it to build a new
 * broker.
 */
#include "quillbrook_core/dealerhub.hpp"

#include <string>

#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/brokers/providers.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/strategyrun.hpp"

namespace quillbrook_core {

std::shared_ptr<BaseBroker> BrokerManager::get_instance(Api* api, AlgoSession* strategyrun) {
    // The project's broker name is kept as a Record, so a missing or non-text name reaches the
    // check below.
    const Record name = strategyrun->mode == "Paper" ? Record("Paper") : strategyrun->project.broker.broker_name;
    // Only a text names a registered broker class.
    if (!name.is_string()) throw KeyError(to_text(name));
    const BrokerClass& broker_class = providers()[name.get_ref<const std::string&>()];
    return broker_class(api, strategyrun);
}

}  // namespace quillbrook_core
