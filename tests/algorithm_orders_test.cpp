// Order entry through the Algorithm on a paper run: the checks in their order, the request the
// broker receives, and the account types.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;
using quillbrook_test::PaperRun;

namespace {

// One instrument per kind the order checks tell apart.
struct Instruments {
    std::shared_ptr<BrokerSymbol> stock;   // SBIN, lot 750
    std::shared_ptr<BrokerSymbol> index;   // NIFTY's cash segment: not tradable
    std::shared_ptr<BrokerSymbol> future;  // NIFTY, lot 75
};

// The future is the first monthly contract, offset 0.
Instruments select(PaperRun& run) {
    return {run.algorithm.add_equity("SBIN"), run.algorithm.add_equity("NIFTY"),
            run.algorithm.add_future("NIFTY", {"monthly", 0})};
}

// The message of the failure of `order`, "" when it succeeds.
std::string failure_of(PaperRun& run, Task<void> order) {
    try {
        run.run(std::move(order));
    } catch (const Error& error) {
        // typeid compares dynamic types, so a subclass such as KeyError would fail this
        // expectation even though it is caught.
        EXPECT_EQ(typeid(error), typeid(Error)) << "order failures arrive as generic errors";
        return error.what();
    }
    return "";
}

TEST(AlgorithmOrders, ChecksRunInOrderAndStopTheRequestBeforeTheBroker) {
    PaperRun run;
    const Instruments in = select(run);
    Algorithm& algorithm = run.algorithm;
    struct Case {
        const char* name;
        AccountType tradestyle;
        std::function<Task<void>()> order;
        std::string message;
    };
    // Each case is built so that every earlier check passes and only the named one fails; for
    // example, the zero-quantity future on a cash account reports the quantity, so the quantity
    // check runs before the market-type check.
    const std::vector<Case> cases = {
        {"no instrument", AccountType::CASH_POSITIONAL, [&] { return algorithm.buy(nullptr, 0); }, "Symbol is required"},
        {"zero quantity before the market check", AccountType::CASH_POSITIONAL,
         [&] { return algorithm.buy(in.future, 0); }, "Quantities is required"},
        {"derivative on a cash account", AccountType::CASH_POSITIONAL, [&] { return algorithm.sell(in.future, 75); },
         "Invalid market type"},
        {"cash on a derivative account", AccountType::DERIVATIVE_INTRADAY, [&] { return algorithm.buy(in.stock, 750); },
         "Invalid market type"},
        {"index cash segment", AccountType::CASH_INTRADAY, [&] { return algorithm.buy(in.index, 75); },
         "Can not trade in this symbol"},
        {"selling on a cash positional account", AccountType::CASH_POSITIONAL,
         [&] { return algorithm.sell(in.stock, 750); }, "Equity can't be sold"},
        {"not a whole number of lots", AccountType::CASH_INTRADAY, [&] { return algorithm.buy(in.stock, 1000); },
         "Invalid quantities"},
        {"negative whole lots", AccountType::CASH_INTRADAY, [&] { return algorithm.sell(in.stock, -750); },
         "Invalid quantities"},
        {"negative lots of a future", AccountType::DERIVATIVE_POSITIONAL, [&] { return algorithm.buy(in.future, -75); },
         "Invalid quantities"},
    };
    // 1000 is 1.33 lots of 750 and fails; -750 and -75 are whole numbers of lots but negative, and
    // they fail with the same message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The account type is set again for each case because several of the checks read it.
        run.run(algorithm.set_tradestyle(c.tradestyle));
        EXPECT_EQ(failure_of(run, c.order()), c.message);
    }
    // No case reached the broker: after all nine, no order and no position exists.
    EXPECT_TRUE(algorithm.orders().empty());
    EXPECT_TRUE(algorithm.positions().empty());
}

TEST(AlgorithmOrders, ALotSizeThatIsNoWholeNumberFailsNamingIt) {
    PaperRun run;
    const Instruments in = select(run);
    run.run(run.algorithm.set_tradestyle(AccountType::CASH_INTRADAY));
    // Each value fails the whole-number test in a different way: as text, as a fraction, and as a
    // real too large to convert; the message names which one.
    const struct {
        Record lot_size;
        const char* message;
    } cases[] = {
        {"750", "lot_size must be a whole number, not string"},
        {750.5, "lot_size must be a whole number, not a fraction"},
        {1e300, "lot_size must be a whole number, not a number out of range"},
    };
    for (const auto& c : cases) {
        // The instrument is shared, so writing its lot_size changes what the next buy reads.
        in.stock->rootmark.lot_size = c.lot_size;
        EXPECT_EQ(failure_of(run, run.algorithm.buy(in.stock, 750)), c.message);
    }
    // 750.0 is accepted, so the value is checked and not the type it is stored as; the single
    // order shows that none of the failed attempts placed one.
    in.stock->rootmark.lot_size = 750.0;  // a whole number written as a real
    EXPECT_EQ(failure_of(run, run.algorithm.buy(in.stock, 750)), "");
    EXPECT_EQ(run.algorithm.orders().size(), 1u);
}

// With no set_tradestyle call, the run's default account gives a Cash CNC market buy.
TEST(AlgorithmOrders, ABuyLogsTheRequestAndOpensAPositionOfTheAccountsProduct) {
    PaperRun run;
    const Instruments in = select(run);
    ::testing::internal::CaptureStderr();
    // 1500 is two lots of 750, so the quantity check passes.
    EXPECT_EQ(failure_of(run, run.algorithm.buy(in.stock, 1500)), "");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Placing order, Symbol: " + to_text(in.stock->symbol_name) + " - Qty: 1500\n"), std::string::npos) << log;

    ASSERT_EQ(run.algorithm.orders().size(), 1u);
    const Order& order = *run.algorithm.orders().front();
    EXPECT_EQ(order.assetclass, "Cash");
    EXPECT_EQ(order.marginplan, "CNC");
    EXPECT_EQ(order.fillstyle, "MARKET_ORDER");
    EXPECT_EQ(order.tradeside, "BUY");
    EXPECT_EQ(order.quantities, 1500);
    ASSERT_EQ(run.algorithm.positions().size(), 1u);
    // The position holds the same instrument object that was ordered.
    EXPECT_EQ(run.algorithm.positions().front()->instrumark, in.stock);
}

// 150 is two lots of 75; a derivative intraday account maps to Derivative with MIS, and sell gives
// side SELL.
TEST(AlgorithmOrders, ADerivativeIntradaySellReachesTheBrokerAsMisSell) {
    PaperRun run;
    const Instruments in = select(run);
    run.run(run.algorithm.set_tradestyle(AccountType::DERIVATIVE_INTRADAY));
    EXPECT_EQ(failure_of(run, run.algorithm.sell(in.future, 150)), "");
    ASSERT_EQ(run.algorithm.positions().size(), 1u);
    const Position& position = *run.algorithm.positions().front();
    EXPECT_EQ(position.assetclass, "Derivative");
    EXPECT_EQ(position.marginplan, "MIS");
    EXPECT_EQ(position.tradeside, "SELL");
    EXPECT_EQ(position.quantities, 150);
}

TEST(AlgorithmOrders, AnAccountTypeOutsideTheListIsLoggedStoredAndFailsLaterOrders) {
    PaperRun run;
    const Instruments in = select(run);
    ::testing::internal::CaptureStderr();
    // 42 is outside the enum's values, yet set_tradestyle logs the problem and returns instead of
    // throwing.
    run.run(run.algorithm.set_tradestyle(static_cast<AccountType>(42)));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Invalid account type"), std::string::npos);
    // Fails before any check: even a missing instrument is not what is reported.
    EXPECT_NE(failure_of(run, run.algorithm.buy(nullptr, 0)), "Symbol is required");
    // Setting a listed account type again makes orders pass once more.
    run.run(run.algorithm.set_tradestyle(AccountType::CASH_INTRADAY));
    EXPECT_EQ(failure_of(run, run.algorithm.buy(in.stock, 750)), "");
}

}  // namespace
