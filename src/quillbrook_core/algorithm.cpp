#include "quillbrook_core/algorithm.hpp"

#include <algorithm>
#include <cmath>

#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/cuesteward.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/protocols/strategy.hpp"
#include "quillbrook_core/strategyrun.hpp"

namespace quillbrook_core {

using namespace std::chrono;

LocalSeconds Algorithm::current_datetime() const {
    return strategyrun->current_datetime();
}

local_days Algorithm::current_date() const {
    return strategyrun->current_date();
}

hh_mm_ss<seconds> Algorithm::current_time() const {
    return strategyrun->current_time();
}

void Algorithm::set_sleep_time(milliseconds duration) {
    // A negative pause or one of a day or more would stall the cycle past the close.
    if (duration < milliseconds::zero() || duration >= days{1}) throw Error("Invalid sleep time");
    sleep_time = duration;
}

bool Algorithm::between_time(seconds first, seconds second) const {
    for (seconds bound : {first, second}) {
        if (bound < seconds::zero() || bound >= days{1}) throw Error("Invalid time of day");
    }
    const seconds now = current_time().to_duration();
    if (!(first < now)) return false;
    return now < second;
}

std::vector<std::shared_ptr<Position>>& Algorithm::positions() const { return dealerhub->positions; }

Record Algorithm::total_pnl() const {
    double sum = 0.0;
    for (const auto& trade : dealerhub->trades) sum += trade->pnl();
    Record total = Record::object();
    total["pnl"] = sum;
    total["profit"] = sum > 0 ? sum : 0.0;
    total["loss"] = sum > 0 ? 0.0 : std::fabs(sum);
    return total;
}

void Algorithm::set_holdingsteward(PositionManagerFactory factory) {
    if (!factory) throw Error("PositionManager is required.");
    holdingsteward = std::move(factory);
}

void Algorithm::set_cuesteward(SignalManagerFactory factory) {
    if (!factory) throw Error("SignalManager is required.");
    cuesteward = std::move(factory);
}

Task<void> Algorithm::set_symbols(std::vector<std::string> tickerkinds) {
    if (!cuesteward) throw Error("SignalManager is required.");
    for (const auto& tickerkind : tickerkinds) {
        std::shared_ptr<SignalManagerProtocol> manager = cuesteward(tickerkind, *this);
        auto entry = std::find_if(signals.begin(), signals.end(),
                                  [&](const auto& signal) { return signal.first == tickerkind; });
        if (entry != signals.end()) {
            entry->second = std::move(manager);
        } else {
            signals.emplace_back(tickerkind, std::move(manager));
        }
    }
    co_return;
}

}  // namespace quillbrook_core
