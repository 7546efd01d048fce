/*
 * Checks Position on a PaperRun, a paper broker with its own clock. It covers profit and loss from
 * the latest tick or the exit price, the percentage and its zero-division cases, and the required
 * record keys. It also covers the square-off rule, one-time construction of the position manager
 * at initialize, and exit. open_record builds the stored form of an open position with the side,
 * entry price, quantity and margin plan each test chooses.
 */
#include "quillbrook_core/position.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "support/error_of.hpp"
#include "support/paper_run.hpp"
#include "support/scripted_manager.hpp"

using namespace quillbrook_core;
using quillbrook_test::error_of;
using quillbrook_test::ManagerScript;
using quillbrook_test::PaperRun;

namespace {

// quantities is a Record so tests can pass a plain int, zero or a negative number; exit_price
// starts as null and status as open.
Record open_record(const char* side, double enter, Record quantities, const char* marginplan = "MIS") {
    return Record{{"id", 5}, {"position_id", "p-5"}, {"assetclass", "Cash"}, {"tradeside", side},
                  {"fillstyle", "MARKET_ORDER"}, {"marginplan", marginplan}, {"quantities", std::move(quantities)},
                  {"enter_price", enter}, {"exit_price", nullptr}, {"status", "open"},
                  {"tags", Record::array()}, {"created_at", "2026-12-15 09:20:00"},
                  {"updated_at", "2026-12-15 09:20:00"}};
}

TEST(Position, ProfitAndLossFollowTheLatestTickUntilClosed) {
    PaperRun run;
    auto infy = run.equity("INFY");
    struct Case {
        const char* side;
        double enter;
        int quantities;
        double ltp, pnl, pnl_percent;
    };
    // Worked cases: SELL 15 at 250.5 with the tick at 249.35 gains 1.15 × 15 = 17.25, which is
    // 17.25 / (250.5 × 15) ≈ 0.46 %. BUY 25 at 1520.4 rising to 1533.15 gains 12.75 × 25 = 318.75,
    // about 0.84 %. The third case shows a gain of 0.125 reported as 0.12, so results are rounded
    // to two places.
    for (const Case& c : {Case{"SELL", 250.5, 15, 249.35, 17.25, 0.46}, Case{"BUY", 1520.4, 25, 1533.15, 318.75, 0.84},
                          Case{"BUY", 10.0, 1, 10.125, 0.12, 1.2}}) {
        Position position(open_record(c.side, c.enter, c.quantities), infy, &run.algorithm);
        PaperRun::set_ltp(*infy, c.ltp);
        EXPECT_DOUBLE_EQ(position.pnl(), c.pnl) << c.side << " " << c.ltp;
        EXPECT_DOUBLE_EQ(position.pnl_percent(), c.pnl_percent) << c.side << " " << c.ltp;
    }
    Position closed(open_record("BUY", 1520.4, 25), infy, &run.algorithm);
    closed.exit_price = 1525.0;
    closed.status = "closed";
    PaperRun::set_ltp(*infy, 1600.0);
    // Once closed, the exit price is used instead of the tick: (1525 − 1520.4) × 25 = 115.
    EXPECT_DOUBLE_EQ(closed.pnl(), 115.0);

    // A zero entry price or a zero quantity makes the cost basis zero, which raises
    // ZeroDivisionError instead of returning a value.
    EXPECT_THROW(Position(open_record("BUY", 0.0, 25), infy, &run.algorithm).pnl_percent(), ZeroDivisionError);
    EXPECT_THROW(Position(open_record("BUY", 100.0, 0), infy, &run.algorithm).pnl_percent(), ZeroDivisionError);

    // Extra keys are accepted, while a missing tags key fails with KeyError whose message is the
    // quoted key name.
    Record extra = open_record("BUY", 100.0, 1);
    extra["instrumark"] = Record{{"id", "eq-1"}};
    extra["strategyrun_id"] = 7;
    EXPECT_NO_THROW(Position(extra, infy, &run.algorithm));
    extra.erase("tags");
    EXPECT_THROW(
        {
            try {
                Position(extra, infy, &run.algorithm);
            } catch (const KeyError& e) {
                EXPECT_STREQ(e.what(), "'tags'");
                throw;
            }
        },
        KeyError);
}

TEST(Position, SquareOffRuleByProductAndExpiryDay) {
    PaperRun run;  // the clock reads 2026-12-15
    PaperBroker& broker = run.broker();
    auto future_expiring = [&](const char* date) {
        Record record = run.tradable("NIFTY", "Future");
        record["expiry_date"] = date;
        return broker.get_symbol(record);
    };
    auto equity = run.equity("SBIN");
    struct Case {
        const char* marginplan;
        std::shared_ptr<BrokerSymbol> instrument;
        bool expected;
    };
    // MIS on an equity squares off and CNC does not, even on expiry day. NRML squares off only
    // when the expiry date equals the clock's day in the same format. An earlier day, another date
    // format, no expiry or the lower-case plan name all give false.
    const Case cases[] = {
        {"MIS", equity, true},
        {"CNC", equity, false},
        {"CNC", future_expiring("2026-12-15"), false},
        {"NRML", future_expiring("2026-12-15"), true},
        {"NRML", future_expiring("2026-12-14"), false},
        {"NRML", future_expiring("15-12-2026"), false},
        {"NRML", equity, false},  // no expiry date
        {"mis", equity, false},
    };
    for (const Case& c : cases) {
        const Position position(open_record("BUY", 100.0, 1, c.marginplan), c.instrument, &run.algorithm);
        EXPECT_EQ(position.should_square_off(), c.expected) << c.marginplan << " " << c.instrument->expiry_date;
    }
}

TEST(Position, TheManagerIsBuiltOnceFromTheClassRegisteredAtInitialize) {
    PaperRun run;
    auto sbin = run.equity("SBIN");
    ManagerScript script;

    // The position is initialized before any factory is registered, so it stays unmanaged;
    // registering one later does not give it a manager, and next steps nothing.
    auto unmanaged = std::make_shared<Position>(open_record("BUY", 100.0, 1), sbin, &run.algorithm);
    run.run(unmanaged->initialize());
    EXPECT_EQ(unmanaged->holdingsteward, nullptr);
    run.algorithm.set_holdingsteward(script.factory());
    run.run(unmanaged->next());  // registered too late: no manager, no step
    EXPECT_EQ(unmanaged->holdingsteward, nullptr);
    EXPECT_TRUE(script.steps.empty());

    auto managed = std::make_shared<Position>(open_record("BUY", 100.0, 1), sbin, &run.algorithm);
    run.run(managed->initialize());
    // A second initialize neither builds nor initializes another manager.
    run.run(managed->initialize());
    EXPECT_EQ(script.built, 1);
    EXPECT_EQ(script.initialized, 1);
    run.run(managed->next());
    EXPECT_EQ(script.steps, std::vector<std::string>{sbin->symbol_name});
}

TEST(Position, AClassThatBuildsNoManagerFailsAtInitialize) {
    PaperRun run;
    auto sbin = run.equity("SBIN");
    ManagerScript script;
    bool builds = false;
    const PositionManagerFactory built_by_script = script.factory();
    run.algorithm.set_holdingsteward(
        [&](Algorithm& algorithm, Position& position) -> std::unique_ptr<PositionManagerProtocol> {
            // Builds nothing until builds is set, so the first initialize fails with the message
            // below and leaves no manager; a later initialize can still build one.
            if (!builds) return nullptr;
            return built_by_script(algorithm, position);
        });
    auto position = std::make_shared<Position>(open_record("BUY", 100.0, 1), sbin, &run.algorithm);
    EXPECT_EQ(error_of([&] { run.run(position->initialize()); }), "PositionManager is required.");
    EXPECT_EQ(position->holdingsteward, nullptr);
    run.run(position->next());  // nothing to step

    builds = true;
    run.run(position->initialize());
    EXPECT_EQ(script.built, 1);
    EXPECT_EQ(script.initialized, 1);
}

TEST(Position, ExitPlacesTheOppositeOrderForTheWholePosition) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    for (const char* side : {"BUY", "SELL"}) {
        // With no position id the entry opens a new position, which the test takes as the last one
        // in broker.positions.
        OrderRequest entry{.instrumark = sbin, .quantities = 50, .assetclass = "Cash", .marginplan = "MIS",
                           .fillstyle = "MARKET_ORDER", .tradeside = side, .position_id = std::nullopt};
        run.run(broker.place_order(entry));
        const auto position = broker.positions.back();
        run.run(position->exit());
        const Order& closing = *broker.orders.back();
        EXPECT_EQ(closing.tradeside, std::string(side) == "BUY" ? "SELL" : "BUY");
        // The closing order mirrors the entry: the opposite side, the full 50, and the same
        // position id and margin plan.
        EXPECT_EQ(closing.quantities, 50);
        EXPECT_EQ(closing.position_id, position->position_id);
        EXPECT_EQ(closing.marginplan, "MIS");
    }

    // A failure of the broker reaches the caller as a generic error with its message.
    auto odd = std::make_shared<Position>(open_record("BUY", 100.0, -5), sbin, &run.algorithm);
    try {
        run.run(odd->exit());
        ADD_FAILURE() << "exit succeeded";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Invalid quantities");
    }
}

}  // namespace
