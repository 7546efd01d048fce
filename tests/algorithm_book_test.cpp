/*
 * Checks that total_pnl starts at zero and sums the pnl of the broker's trade list, putting a net
 * gain under profit and a net loss under loss. It also checks that positions() hands back the
 * broker's own list object, not a copy.
 */
#include <gtest/gtest.h>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/trade.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;
using quillbrook_test::PaperRun;

namespace {

TEST(AlgorithmBook, TotalPnlSumsTheBrokersTradesAndSplitsProfitFromLoss) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    EXPECT_EQ(run.algorithm.total_pnl(), (Record{{"pnl", 0.0}, {"profit", 0.0}, {"loss", 0.0}}));
    EXPECT_EQ(&run.algorithm.positions(), &broker.positions);

    // Builds a closed 10-unit trade tied to the run's algorithm where only the prices vary, so
    // each trade's pnl is ten times its price move.
    auto closed = [&](double enter, double exit) {
        const Record record{{"id", 1}, {"position_id", "t"}, {"assetclass", "Cash"}, {"tradeside", "BUY"},
                            {"fillstyle", "MARKET_ORDER"}, {"marginplan", "MIS"}, {"quantities", 10},
                            {"enter_price", enter}, {"exit_price", exit}, {"status", "closed"},
                            {"tags", nullptr}, {"created_at", nullptr}, {"updated_at", nullptr}};
        return std::make_shared<Trade>(record, nullptr, &run.algorithm);
    };
    broker.trades = {closed(100.0, 101.0), closed(100.0, 97.5)};  // +10, -25
    // The net is 10 - 25 = -15, so profit stays 0 and loss holds 15: the split is made on the net,
    // not per winning or losing trade.
    EXPECT_EQ(run.algorithm.total_pnl(), (Record{{"pnl", -15.0}, {"profit", 0.0}, {"loss", 15.0}}));
    broker.trades.push_back(closed(100.0, 103.0));  // +30
    // Adding +30 turns the net into +15, which now lands wholly in profit while loss drops back to
    // 0.
    EXPECT_EQ(run.algorithm.total_pnl(), (Record{{"pnl", 15.0}, {"profit", 15.0}, {"loss", 0.0}}));
}

}  // namespace
