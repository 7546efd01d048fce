// Sample strategy: trades NIFTY's at-the-money call while the index future is rising.
//
// - initialize: trades intraday derivatives (MIS), picks NIFTY's nearest future and the
//   at-the-money call of the current week, keeps a 1-minute chart of the future and watches a
//   few NIFTY 50 stocks with one signal manager each.
// - next: logs each completed 1-minute candle of the future, and buys one lot of the call when
//   the future trades above the close of the last completed candle, holding at most one
//   position at a time and at most three over the run.
// - each position has a position manager stepping an exit guard (RiskReward): stop 5 points
//   below the entry, target 3 points above, stop trailed by 1 point; whatever is still open
//   after the close is squared off by the runtime (MIS).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <quillbrook_core/algorithm.hpp>
#include <quillbrook_core/chart.hpp>
#include <quillbrook_core/common/logger.hpp>
#include <quillbrook_core/exitguard.hpp>
#include <quillbrook_core/instrumark.hpp>
#include <quillbrook_core/position.hpp>
#include <quillbrook_core/protocols/cuesteward.hpp>
#include <quillbrook_core/protocols/holdingsteward.hpp>
#include <quillbrook_core/protocols/strategy.hpp>
#include <quillbrook_core/tick.hpp>

using namespace quillbrook_core;
using namespace std::chrono_literals;

namespace sample {

// Watches one stock and logs each move of 0.5% or more away from the last price it reported.
class StockWatcher : public SignalManagerProtocol {
public:
    StockWatcher(const std::string& tickerkind, Algorithm& algorithm) : tickerkind_(tickerkind), algorithm_(algorithm) {}

    Task<void> initialize() override {
        stock_ = algorithm_.add_equity(tickerkind_);
        co_return;
    }

    Task<void> next() override {
        const std::shared_ptr<const Tick> tick = stock_->tick();  // null until the stock has a price
        if (!tick) co_return;
        const double price = tick->ltp;
        if (reported_ == 0) reported_ = price;
        if (price >= reported_ * 1.005 || price <= reported_ * 0.995) {
            logger().debug("{} moved to {:.2f}", tickerkind_, price);
            reported_ = price;
        }
        co_return;
    }

private:
    std::string tickerkind_;
    Algorithm& algorithm_;
    std::shared_ptr<BrokerSymbol> stock_;
    double reported_ = 0;
};

// Guards its position with a stop-loss, a target and a trailing stop, in price points. The guard
// is stored with the position, so a restarted run keeps the same levels.
class GuardedExit : public PositionManagerProtocol {
public:
    GuardedExit(Algorithm&, Position& position) : position_(position) {}

    Task<void> initialize() override {
        ExitGuardRequest request{
            .instrumark = position_.instrumark,
            .sl = 5.0,
            .tgt = 3.0,
            .tsl = 1.0,
            .on_exit = [this]() -> Task<void> { co_await position_.exit(); },
        };
        guard_ = co_await position_.get_exitguard(std::move(request));
    }

    Task<void> next() override { co_await guard_->next(); }

private:
    Position& position_;
    std::shared_ptr<RiskReward> guard_;
};

class SampleStrategy : public StrategyProtocol {
public:
    explicit SampleStrategy(Algorithm& algorithm) : algorithm_(algorithm) {
        // Registered here, so positions restored at the start get a manager too.
        algorithm_.set_holdingsteward<GuardedExit>();
        algorithm_.set_cuesteward<StockWatcher>();
    }

    Task<void> initialize() override {
        co_await algorithm_.set_tradestyle(AccountType::DERIVATIVE_INTRADAY);
        future_ = algorithm_.add_future("NIFTY", {"weekly", 0});
        call_ = algorithm_.add_option("NIFTY", {"weekly", 0}, 0, "CE");
        chart_ = co_await algorithm_.add_chart(future_, 1min);
        std::vector<std::string> watched{"RELIANCE", "HDFCBANK", "INFY"};
        co_await algorithm_.set_symbols(watched);
    }

    Task<void> next() override {
        // The chart's last row is the running candle; the one before it is complete.
        const frame::CandleFrame candles = chart_->data();
        if (candles.size() < 2) co_return;
        const double last_close = candles.close(candles.size() - 2);
        if (candles.size() != candles_seen_) {
            if (candles_seen_ != 0) logger().debug("NIFTY future: 1-minute candle closed at {:.2f}", last_close);
            candles_seen_ = candles.size();
        }
        const std::shared_ptr<const Tick> tick = future_->tick();
        if (!tick) co_return;
        const double price = tick->ltp;
        if (entries_ < 3 && algorithm_.positions().empty() && price > last_close) {
            const auto lot = call_->rootmark.lot_size.get<std::int64_t>();
            co_await algorithm_.buy(call_, lot);
            ++entries_;
        }
    }

private:
    Algorithm& algorithm_;
    std::shared_ptr<BrokerSymbol> future_;
    std::shared_ptr<BrokerSymbol> call_;
    std::shared_ptr<Chart> chart_;
    std::size_t candles_seen_ = 0;
    int entries_ = 0;
};

}  // namespace sample

QUILLBROOK_STRATEGY(sample::SampleStrategy)
