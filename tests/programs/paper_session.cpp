// A scripted paper session for the restart tests: restores the run's stored orders, trades and
// open positions, reports what it restored, then opens positions and exits them through their
// exit guards, announcing every step. The test kills it (SIGKILL) at chosen steps, or at the
// durable commit that QB_KILL_AT_COMMIT counts to, and starts it again on the same store.
//
//   [QB_KILL_AT_COMMIT=<n>] qb_paper_session <round> <settings flags...>
//
// Standard output: lines starting with "session: " are the report; anything else is ignored.
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/dealerhub.hpp"
#include "quillbrook_core/exitguard.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/tick.hpp"
#include "support/commit_counter.hpp"

using namespace quillbrook_core;

namespace {

// Set once from the first argument before the session runs. It shifts prices and the requested
// exit levels, so each restart round asks for different values.
int round_number = 0;

void say(const std::string& line) {
    std::cout << "session: " << line << std::endl;  // flushed: the test reads it while we run
}

// Replaces only the price and keeps the current tick's timestamp and symbol, so the symbol must
// already have a tick.
void set_ltp(BrokerSymbol& symbol, double price) {
    const auto current = symbol.tick();
    symbol.on_tick(std::make_shared<const Tick>(Tick::Fields{current->timestamp, price, 0, current->symbol}));
}

// Each round asks for other levels: only the first request of a position id is stored.
double requested_sl() { return 5.0 + round_number; }

// The position manager registered for every position of the session. initialize asks the position
// for an exit guard whose exit callback closes that position, and next steps the guard.
class GuardedManager : public PositionManagerProtocol {
public:
    GuardedManager(Algorithm& algorithm, Position& position) : algorithm_(algorithm), position_(position) {}

    Task<void> initialize() override {
        // The callback keeps a raw pointer to the position, so it relies on the position outliving
        // the guard.
        Position* position = &position_;
        // In round 2, for example, the request is sl 7, tgt 21 and tsl 1 + 2 % 3 = 3.
        ExitGuardRequest request{.instrumark = position_.instrumark,
                                 .sl = requested_sl(),
                                 .tgt = 3 * requested_sl(),
                                 .tsl = 1.0 + round_number % 3,
                                 .on_exit = [position]() -> Task<void> { co_await position->exit(); }};
        guard = co_await position_.get_exitguard(std::move(request));
    }
    Task<void> next() override { co_await guard->next(); }

    std::shared_ptr<RiskReward> guard;

private:
    Algorithm& algorithm_;
    Position& position_;
};

// Null when the position has no GuardedManager or no guard yet; optional levels are written as
// null rather than left out.
Record guard_report(const Position& position) {
    const auto* manager = dynamic_cast<const GuardedManager*>(position.holdingsteward.get());
    if (manager == nullptr || !manager->guard) return nullptr;
    const RiskReward& guard = *manager->guard;
    return {{"symbol_name", guard.symbol_name},
            {"symbol_price", guard.symbol_price},
            {"sl", guard.sl},
            {"tgt", guard.tgt ? Record(*guard.tgt) : Record(nullptr)},
            {"tsl", guard.tsl ? Record(*guard.tsl) : Record(nullptr)},
            {"stoploss", guard.stoploss},
            {"target", guard.target ? Record(*guard.target) : Record(nullptr)}};
}

// Lists what the broker holds after restoring. same_object_open_and_traded is true when an open
// position is the very object also held in trades. requested_sl lets the test compare the stored
// levels with this round's request.
Record restored_report(const BaseBroker& broker) {
    Record report = {{"orders", Record::array()}, {"trades", Record::array()}, {"positions", Record::array()}};
    for (const auto& order : broker.orders) {
        report["orders"].push_back({{"order_id", order->order_info["order_id"]},
                                    {"position_id", order->position_id ? Record(*order->position_id) : Record()},
                                    {"price", order->price},
                                    {"quantities", order->quantities},
                                    {"symbol_name", order->instrumark->symbol_name}});
    }
    auto position_report = [](const PositionRecord& p) {
        return Record{{"id", p.id},
                      {"position_id", p.position_id ? Record(*p.position_id) : Record()},
                      {"tradeside", p.tradeside},
                      {"quantities", p.quantities},
                      {"enter_price", p.enter_price},
                      {"exit_price", p.exit_price ? Record(*p.exit_price) : Record()},
                      {"status", p.status},
                      {"symbol_name", p.instrumark->symbol_name}};
    };
    for (const auto& trade : broker.trades) report["trades"].push_back(position_report(*trade));
    bool shared = false;
    for (const auto& position : broker.positions) {
        Record entry = position_report(*position);
        entry["guard"] = guard_report(*position);
        report["positions"].push_back(std::move(entry));
        // Compares addresses, not contents, so equal but separate records do not count.
        for (const auto& trade : broker.trades) shared = shared || trade.get() == position.get();
    }
    report["same_object_open_and_traded"] = shared;
    report["requested_sl"] = requested_sl();
    return report;
}

OrderRequest market_order(std::shared_ptr<BrokerSymbol> symbol, std::int64_t quantities, const char* side) {
    return OrderRequest{.instrumark = std::move(symbol),
                        .quantities = quantities,
                        .assetclass = "Cash",
                        .marginplan = "MIS",
                        .fillstyle = "MARKET_ORDER",
                        .tradeside = side,
                        .position_id = std::nullopt};
}

// Capital, orders, trades and positions are all restored before the report. After that, odd steps
// open positions, and even steps push every price past its stops and step the broker so the guards
// exit.
Task<void> session(Algorithm& algorithm, int steps) {
    BaseBroker& broker = *algorithm.dealerhub;
    co_await broker.set_capital();
    co_await broker.set_orders();
    co_await broker.set_trades();
    co_await broker.set_positions();
    say("restored " + restored_report(broker).dump());

    // at() throws if either root symbol is missing from the loaded instruments.
    auto sbin = broker.add_equity(broker.rootmarks.at("SBIN"), "Cash", "Equity");
    auto tcs = broker.add_equity(broker.rootmarks.at("TCS"), "Cash", "Equity");
    for (int step = 1; step <= steps; ++step) {
        say("step " + std::to_string(step));
        // Worked example: round 1, step 3 gives 0.37 + 0.33 = 0.70, so SBIN is set to 800.70 and
        // TCS to 3199.30. The orders are then a buy of 13 and a sell of 8.
        const double offset = round_number * 0.37 + step * 0.11;
        if (step % 2 == 1) {
            // Open: a long on SBIN and a short on TCS.
            set_ltp(*sbin, 800.0 + offset);
            set_ltp(*tcs, 3200.0 - offset);
            OrderRequest buy = market_order(sbin, 10 + step, "BUY");
            co_await broker.place_order(std::move(buy));
            OrderRequest sell = market_order(tcs, 5 + step, "SELL");
            co_await broker.place_order(std::move(sell));
        } else {
            // Cross every open position's stop (one price per instrument, beyond all of its
            // positions' stops): each guard's exit closes its position.
            std::map<BrokerSymbol*, double> crossing;
            for (const auto& position : broker.positions) {
                // Every open position is expected to carry a GuardedManager that already has a
                // guard.
                const auto* manager = dynamic_cast<const GuardedManager*>(position->holdingsteward.get());
                const bool long_side = manager->guard->direction == "long";
                const double stop = manager->guard->trailed_stoploss();
                // A long exits below its stop and a short above it, one point past in each case.
                const double price = long_side ? stop - 1.0 : stop + 1.0;
                auto [entry, fresh] = crossing.emplace(position->instrumark.get(), price);
                // Two longs with stops at 795 and 790 give 794 and 789; the map keeps 789, which
                // crosses both.
                if (!fresh) entry->second = long_side ? std::min(entry->second, price) : std::max(entry->second, price);
            }
            for (const auto& [symbol, price] : crossing) set_ltp(*symbol, price);
            // The prices are set first, so next runs against the crossing prices.
            co_await broker.next();
        }
    }
    // The commit count comes from the installed commit counter, so the test can choose a later
    // commit to kill at.
    say("done open=" + std::to_string(broker.positions.size()) +
        " commits=" + std::to_string(quillbrook_test::commits()));
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 for a usage error and 1 for any exception, with the message on standard error.
    if (argc < 2) {
        std::cerr << "usage: qb_paper_session <round> <settings flags...>\n";
        return 2;
    }
    try {
        round_number = std::stoi(argv[1]);
        const char* kill_at = std::getenv("QB_KILL_AT_COMMIT");
        // Passes 0 when the variable is unset.
        quillbrook_test::install_commit_counter(kill_at != nullptr ? std::stoull(kill_at) : 0);
        // The wiring order matters: the arguments build the API, and the API's run info builds the
        // session. The notification manager takes the session's key, and the broker manager takes
        // both the API and the session.
        Algorithm algorithm{Algorithm::Bare{}};
        algorithm.args_manager = std::make_shared<ArgsManager>(std::vector<std::string>(argv + 2, argv + argc));
        algorithm.api = std::make_shared<Api>(*algorithm.args_manager);
        const Record run = require(algorithm.api->get_strategyrun_info(), "strategyrun");
        AlgoSessionOptions options;
        if (const auto& start = algorithm.args_manager->clock_start) {
            // The clock start's count since the epoch is carried over unchanged as local seconds.
            options.clock_start = LocalSeconds{start->time_since_epoch()};
        }
        options.data_dir = algorithm.args_manager->data_dir;
        algorithm.strategyrun = std::make_shared<AlgoSession>(run, &algorithm, options);
        algorithm.alertrelay =
            std::make_shared<NotificationManager>(algorithm.args_manager->ws_url, algorithm.strategyrun->key);
        algorithm.dealerhub = BrokerManager::get_instance(algorithm.api.get(), algorithm.strategyrun.get());
        algorithm.dealerhub->initialize();
        // Registered before the session runs, so positions initialized during it build a
        // GuardedManager.
        algorithm.set_holdingsteward<GuardedManager>();
        boost::asio::io_context io;
        // Eight steps: four of opening and four of exiting.
        run_until_complete(io, session(algorithm, 8));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "paper session failed: " << e.what() << "\n";
        return 1;
    }
}
