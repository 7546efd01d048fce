/*
 * Keeps one chart per underlying and timeframe for a broker. register_chart looks a chart up and,
 * when none exists, builds it and records it both in the keyed registry and in a list kept in
 * registration order; get_chart only looks up.
 */
#include "quillbrook_core/candlebook.hpp"

#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"

namespace quillbrook_core {

namespace {
BaseBroker& required(BaseBroker* dealerhub) {
    if (!dealerhub) throw Error("the chart registry needs a broker");
    return *dealerhub;
}
}  // namespace

// Members initialise in declaration order, so required checks the broker before
// dealerhub->strategyrun dereferences it.
ChartManager::ChartManager(BaseBroker* dealerhub)
    : dealerhub(dealerhub), api(required(dealerhub).api), strategyrun(dealerhub->strategyrun) {}

ChartManager::Key ChartManager::key_of(const BrokerSymbol& instrumark, Timeframe timeframe) {
    return {instrumark.rootmark.key, timeframe};
}

Task<std::shared_ptr<Chart>> ChartManager::get_chart(const std::shared_ptr<BrokerSymbol>& instrumark,
                                                     Timeframe timeframe) {
    if (!instrumark) throw Error("a chart needs an instrument");
    const auto found = registry_.find(key_of(*instrumark, timeframe));
    co_return found == registry_.end() ? nullptr : found->second;
}

Task<std::shared_ptr<Chart>> ChartManager::register_chart(std::shared_ptr<BrokerSymbol> instrumark,
                                                          Timeframe timeframe) {
    std::exception_ptr failure;
    std::shared_ptr<Chart> chart;
    try {
        chart = co_await get_chart(instrumark, timeframe);
        if (!chart) {
            // No suspension from the lookup to the insertion: one build per key.
            auto built = std::make_shared<Chart>(instrumark, timeframe, *this);
            // The registry and the list are written only after the Chart constructor returns, so a
            // build that throws leaves both unchanged.
            registry_.emplace(key_of(*instrumark, timeframe), built);
            charts_.push_back(built);
            chart = std::move(built);
        }
    } catch (...) {
        // A failure of the lookup or of the build is held here and handed to rethrow_generic after
        // the handler.
        failure = std::current_exception();
    }
    if (failure) rethrow_generic(failure);
    co_return chart;
}

std::vector<std::shared_ptr<Chart>> ChartManager::charts() const {
    return charts_;
}

}  // namespace quillbrook_core
