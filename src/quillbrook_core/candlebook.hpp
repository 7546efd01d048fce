#pragma once
// The run's chart registry: one candle chart per underlying and timeframe, built on first
// registration and kept for the whole run.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillbrook_core/chart.hpp"
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class AlgoSession;
class Api;
class BaseBroker;
class BrokerSymbol;

class ChartManager {
public:
    // Keeps the broker (not owned) and copies its backend client and session clock; fetches
    // nothing. Error when there is no broker.
    explicit ChartManager(BaseBroker* dealerhub);

    ChartManager(const ChartManager&) = delete;
    ChartManager& operator=(const ChartManager&) = delete;

    // The chart registered under the instrument's underlying and the timeframe; null when none.
    Task<std::shared_ptr<Chart>> get_chart(const std::shared_ptr<BrokerSymbol>& instrumark, Timeframe timeframe);
    // The chart of the instrument's underlying and the timeframe, built (one blocking history
    // request) and registered when there is none yet. A chart that fails to build is not
    // registered; every failure comes out as Error with the same message.
    Task<std::shared_ptr<Chart>> register_chart(std::shared_ptr<BrokerSymbol> instrumark, Timeframe timeframe);
    // A new list of the registered charts, in registration order.
    std::vector<std::shared_ptr<Chart>> charts() const;

    BaseBroker* dealerhub;
    Api* api;
    AlgoSession* strategyrun;

private:
    // (underlying key, timeframe): every instrument of one underlying shares the chart of a
    // timeframe, and durations compare by length.
    using Key = std::pair<Record, Timeframe>;
    static Key key_of(const BrokerSymbol& instrumark, Timeframe timeframe);

    std::map<Key, std::shared_ptr<Chart>> registry_;
    std::vector<std::shared_ptr<Chart>> charts_;  // in registration order
};

}  // namespace quillbrook_core
