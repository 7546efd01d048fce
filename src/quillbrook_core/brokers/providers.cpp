/*
 * Maps each broker name to a factory that builds a new broker of that kind on every call. The
 * table is a function-local static, built on the first call to providers() and shared after that.
 */
#include "quillbrook_core/brokers/providers.hpp"

#include "quillbrook_core/brokers/eastdesk.hpp"
#include "quillbrook_core/brokers/northdesk.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/brokers/westdesk.hpp"
#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

namespace {

template <class Broker>
BrokerClass broker_class() {
    return [](Api* api, AlgoSession* strategyrun) -> std::shared_ptr<BaseBroker> {
        return std::make_shared<Broker>(api, strategyrun);
    };
}

}  // namespace

const BrokerClass& BrokerProviders::operator[](std::string_view name) const {
    const auto found = classes.find(name);
    // Names must match exactly, so "paper" finds nothing; the failure is a KeyError carrying the
    // name.
    if (found == classes.end()) throw KeyError(name);
    return found->second;
}

const BrokerProviders& providers() {
    static const BrokerProviders table{{
        {"Paper", broker_class<PaperBroker>()},
        {"Fyers", broker_class<FyersBroker>()},
        {"AngelOne", broker_class<AngelOneBroker>()},
        {"Shoonya", broker_class<ShoonyaBroker>()},
    }};
    return table;
}

}  // namespace quillbrook_core
