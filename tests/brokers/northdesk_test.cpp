/*
 * Drives FyersBroker against a scripted FyersOrderDesk through LiveRun. Each test scripts the
 * desk's next fill, fund list or net positions, runs a broker coroutine with live.run, then checks
 * the JSON sent to the desk, the broker's in-memory orders, positions and trades, and what the Api
 * stored. An entry is sent, waited on until filled, and then matched to a net position for its
 * entry price and id. An exit carrying a position_id closes that position at its own fill price
 * without reading positions again. Failures surface as Error messages; the only thing booked after
 * a failure is an order the broker already filled.
 */
#include "quillbrook_core/brokers/northdesk.hpp"

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/platform/fyers/fyers_model.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/token_managers/northkeys.hpp"
#include "support/fyers_orders.hpp"
#include "support/live_run.hpp"

#include <gtest/gtest.h>

using namespace quillbrook_core;
using quillbrook_test::FyersOrderDesk;
using quillbrook_test::LiveRun;
using quillbrook_test::LiveRunOptions;
using quillbrook_test::OrderScript;
using Outcome = OrderScript::Outcome;

namespace {

// The defaults make an entry: a MIS market BUY or SELL of 50 with no position_id. Passing a
// position_id turns it into an exit.
OrderRequest order_of(std::shared_ptr<BrokerSymbol> symbol, const std::string& tradeside,
                      const std::string& marginplan = "MIS", const std::string& fillstyle = "MARKET_ORDER",
                      std::optional<std::string> position_id = std::nullopt, std::int64_t quantities = 50) {
    return {.instrumark = std::move(symbol),
            .quantities = quantities,
            .assetclass = "Cash",
            .marginplan = marginplan,
            .fillstyle = fillstyle,
            .tradeside = tradeside,
            .position_id = std::move(position_id)};
}

// Returns the Error's message. If the task completes, it records a test failure and returns an
// empty string, so string comparisons on the result also fail.
template <class T>
std::string failure_of(LiveRun& live, Task<T> task) {
    try {
        live.run(std::move(task));
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no failure";
    return "";
}

// Counts stored records, treating any non-array reply, such as null, as zero.
std::size_t stored(const Record& list) { return list.is_array() ? list.size() : 0; }

}  // namespace

TEST(FyersBroker, OpensAndClosesAPositionAtTheBrokersFillPrices) {
    LiveRun live;
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();
    auto sbin = live.equity("SBIN");

    // The desk fills at 801.123456; the broker rounds this to four decimals, giving 801.1235 in
    // the order and the position.
    desk.script({.price = 801.123456});
    live.run(broker.place_order(order_of(sbin, "BUY")));
    ASSERT_EQ(desk.placed().size(), 1u);
    // Compared as dumped text, so the field order matters as well as the values. MIS travels as
    // INTRADAY and BUY as side 1, and both prices are sent as 0 for a market order.
    EXPECT_EQ(desk.placed()[0].dump(),
              R"({"symbol":"NSE:SBIN-EQ","qty":50,"type":2,"side":1,"productType":"INTRADAY","limitPrice":0,)"
              R"("stopPrice":0,"validity":"DAY","disclosedQty":0,"offlineOrder":false,"orderTag":"tag1"})");

    // The order record carries the system's texts and the fill price to four decimals.
    const Record orders = live.algorithm.api->get_orders();
    ASSERT_EQ(stored(orders), 1u);
    const Record& record = orders[0];
    EXPECT_EQ(desk.order(record["order_id"].get<std::string>())["tradedPrice"], 801.123456);  // the broker's id
    EXPECT_EQ(record["marginplan"], "MIS");
    EXPECT_EQ(record["fillstyle"], "MARKET_ORDER");
    EXPECT_EQ(record["tradeside"], "BUY");
    EXPECT_EQ(record["position_id"], nullptr);
    EXPECT_EQ(record["price"], 801.1235);
    EXPECT_EQ(record["status"], "completed");
    ASSERT_EQ(broker.orders.size(), 1u);

    // The entry price and id come from the account's net position.
    ASSERT_EQ(broker.positions.size(), 1u);
    const auto position = broker.positions[0];
    // The position id joins the symbol name and the product type with a dash.
    EXPECT_EQ(position->position_id, "NSE:SBIN-EQ-INTRADAY");
    EXPECT_EQ(position->enter_price, 801.1235);
    EXPECT_EQ(stored(live.algorithm.api->get_positions()), 1u);

    // The exit sells the same quantity and closes the position at its own fill price.
    const int reads_before_exit = desk.positions_reads();
    desk.script({.price = 805.5});
    live.run(broker.place_order(order_of(sbin, "SELL", "MIS", "MARKET_ORDER", position->position_id)));
    ASSERT_EQ(desk.placed().size(), 2u);
    EXPECT_EQ(desk.placed()[1]["side"], -1);
    EXPECT_EQ(desk.positions_reads(), reads_before_exit);  // the exit asks nothing more of the broker
    EXPECT_TRUE(broker.positions.empty());
    ASSERT_EQ(broker.trades.size(), 1u);
    // The trade is the same Position object, moved from positions to trades rather than copied.
    EXPECT_EQ(broker.trades[0].get(), position.get());
    EXPECT_EQ(position->status, "closed");
    // 805.5 already has fewer than four decimals, so rounding leaves it unchanged.
    EXPECT_EQ(position->exit_price, 805.5);
    EXPECT_EQ(stored(live.algorithm.api->get_positions()), 0u);
    const Record trades = live.algorithm.api->get_trades();
    ASSERT_EQ(stored(trades), 1u);
    EXPECT_EQ(trades[0]["enter_price"], 801.1235);
    EXPECT_EQ(trades[0]["exit_price"], 805.5);
    EXPECT_EQ(stored(live.algorithm.api->get_orders()), 2u);
}

TEST(FyersBroker, KindsTravelAsFyersCodesAndAreStoredAsTheSystemsTexts) {
    // Each case pairs the system's texts with the codes expected on the wire. SELL is -1 and BUY
    // is 1. NRML maps to MARGIN, CNC to CNC and MIS to INTRADAY. Market, limit, stop and
    // stop-limit orders are types 2, 1, 3 and 4.
    struct Case { const char* key; const char* side; const char* plan; const char* style; int side_code; const char* product; int type; };
    const Case cases[] = {
        {"TCS", "SELL", "NRML", "MARKET_ORDER", -1, "MARGIN", 2},
        {"INFY", "BUY", "CNC", "LIMIT_ORDER", 1, "CNC", 1},
        {"RELIANCE", "SELL", "MIS", "STOP_ORDER", -1, "INTRADAY", 3},
        {"HDFCBANK", "BUY", "NRML", "STOP_LIMIT_ORDER", 1, "MARGIN", 4},
    };
    LiveRun live;
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto symbol = live.equity(c.key);
        // Each case uses a different symbol and has no position_id, so each opens a new position
        // and none closes another.
        live.run(broker.place_order(order_of(symbol, c.side, c.plan, c.style, std::nullopt, 10)));
        const Record sent = desk.placed().back();
        EXPECT_EQ(sent["side"], c.side_code);
        EXPECT_EQ(sent["productType"], c.product);
        EXPECT_EQ(sent["type"], c.type);
        // The request carries no prices, so limit and stop orders are also sent with 0 in both
        // price fields.
        EXPECT_EQ(sent["limitPrice"], 0);
        EXPECT_EQ(sent["stopPrice"], 0);
        const auto& order = broker.orders.back();
        EXPECT_EQ(order->tradeside, c.side);
        EXPECT_EQ(order->marginplan, c.plan);
        EXPECT_EQ(order->fillstyle, c.style);
        const auto& position = broker.positions.back();
        // The position id uses the product code sent on the wire, not the marginplan text; for
        // example, NRML gives a MARGIN suffix.
        EXPECT_EQ(position->position_id, to_text(symbol->symbol_name) + "-" + c.product);
        EXPECT_EQ(position->tradeside, c.side);
    }
    // All four entries are still open at the end.
    EXPECT_EQ(broker.positions.size(), std::size(cases));
}

TEST(FyersBroker, CapitalComesFromTheAccountsFunds) {
    LiveRun live;
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();

    Record ten = Record::array();
    // Entry i holds equityAmount 10 * i, so index 0 holds 10 and index 8 holds 90.
    for (int i = 1; i <= 10; ++i) ten.push_back({{"id", i}, {"equityAmount", 10 * i}});
    desk.set_fund_limit(ten);
    live.run(broker.set_capital());
    EXPECT_EQ(broker.initial_capital, 90);  // the ninth entry
    EXPECT_EQ(broker.current_capital, 10);  // the first

    // An empty list and a null reply both fall back to 1000000 for both capitals.
    for (const Record& none : {Record::array(), Record(nullptr)}) {
        desk.set_fund_limit(none);
        live.run(broker.set_capital());
        EXPECT_EQ(broker.initial_capital, 1000000);
        EXPECT_EQ(broker.current_capital, 1000000);
    }

    // Short lists, missing amounts and refusals change neither capital.
    broker.initial_capital = broker.current_capital = 5;
    Record eight = ten;
    // Erasing index 8 twice removes the ninth and then the former tenth entry. That leaves indexes
    // 0 to 7, so reading index 8 raises IndexError.
    eight.erase(8);
    eight.erase(8);
    desk.set_fund_limit(eight);
    EXPECT_THROW(live.run(broker.set_capital()), IndexError);
    Record no_amount = ten;
    // Only the ninth entry loses its amount, so the failure is a KeyError naming 'equityAmount'.
    no_amount[8].erase("equityAmount");
    desk.set_fund_limit(no_amount);
    EXPECT_EQ(failure_of(live, broker.set_capital()), "'equityAmount'");
    // With an authorization the desk does not accept, the fund request is refused and the
    // refusal's text becomes the error.
    desk.set_authorization("someone-else");
    EXPECT_NE(failure_of(live, broker.set_capital()).find("Could not authenticate the user"), std::string::npos);
    EXPECT_EQ(broker.initial_capital, 5);
    EXPECT_EQ(broker.current_capital, 5);
}

// Each failure carries the broker's message, sends the order once and books nothing.
TEST(FyersBroker, FailedOrdersEndInTheBrokersMessageWithNothingBooked) {
    // order_wait bounds how long the broker waits for a fill or a net position. The "never filled"
    // case expects its 2 s to appear in the message.
    LiveRun live(LiveRunOptions{.order_wait = std::chrono::seconds(2)});
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();
    auto sbin = live.equity("SBIN");
    // patient saves the broker's own client so each case can restore it. hasty has a 1 s timeout,
    // shorter than the 2.5 s delay set on ORDERS_SYNC, so that request times out.
    const auto patient = broker.token_manager->http_client;
    const auto hasty = std::make_shared<FyersModel>(LiveRun::TRADING_CLIENT, LiveRun::TRADING_TOKEN,
                                                    live.market.rest_url(), std::chrono::seconds(1));

    // 3 KB whose newline would forge a line of its own where the message is logged.
    const std::string forged = "Margin Shortfall\nerror forged line" + std::string(3000, 'x');
    struct Case { const char* name; std::function<void()> arrange; const char* message; };
    // Each expected text is matched as a substring. For the forged cases, the expected text shows
    // the newline escaped as \n and the message cut short.
    const Case cases[] = {
        {"rejected", [&] { desk.script({.outcome = Outcome::Rejected, .message = "RMS:Margin Shortfall"}); },
         "rejected: RMS:Margin Shortfall"},
        {"cancelled", [&] { desk.script({.outcome = Outcome::Cancelled, .message = "Cancelled by the exchange"}); },
         "cancelled: Cancelled by the exchange"},
        {"refused", [&] { desk.script({.outcome = Outcome::Refused, .message = "Invalid symbol"}); },
         "refused by Fyers: Invalid symbol"},
        {"rejected at length", [&] { desk.script({.outcome = Outcome::Rejected, .message = forged}); },
         "rejected: Margin Shortfall\\nerror forged linexxx"},
        {"refused at length", [&] { desk.script({.outcome = Outcome::Refused, .message = forged}); },
         "refused by Fyers: Margin Shortfall\\nerror forged linexxx"},
        {"never filled", [&] { desk.script({.outcome = Outcome::Pending}); }, "not filled after 2 s (status 6"},
        {"no reply in time",
         [&] {
             desk.delay(FyersOrderDesk::ORDERS_SYNC, std::chrono::milliseconds(2500));
             broker.token_manager->http_client = hasty;
         },
         "Operation timed out"},
    };
    // stdout and stderr are captured for the whole loop so the final check can search everything
    // logged for the token.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t sent_before = desk.placed().size();
        c.arrange();
        const std::string message = failure_of(live, broker.place_order(order_of(sbin, "BUY")));
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;  // one line, cut short
        EXPECT_LT(message.size(), 500u);
        // A failure of the client comes through as the client raised it (naming the URL it could
        // not reach), with no text of the adapter's.
        if (std::string(c.name) == "no reply in time") {
            EXPECT_EQ(message.rfind("cannot reach " + live.market.rest_url(), 0), 0u) << message;
        }
        // The trading token appears in no failure message.
        EXPECT_EQ(message.find(LiveRun::TRADING_TOKEN), std::string::npos) << message;
        // Exactly one order is sent per case, so no failure path retries the placement.
        EXPECT_EQ(desk.placed().size(), sent_before + 1);
        EXPECT_TRUE(broker.orders.empty());
        EXPECT_TRUE(broker.positions.empty());
        EXPECT_EQ(stored(live.algorithm.api->get_orders()), 0u);
        EXPECT_EQ(stored(live.algorithm.api->get_positions()), 0u);
        // The client and the sync delay are restored after every case, so each case starts from
        // the same broker state.
        broker.token_manager->http_client = patient;
        desk.delay(FyersOrderDesk::ORDERS_SYNC, std::chrono::milliseconds(0));
    }
    const std::string logged = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
    EXPECT_EQ(logged.find(LiveRun::TRADING_TOKEN), std::string::npos);
}

TEST(FyersBroker, WaitsForALateFillAndALateNetPosition) {
    LiveRun live;
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();
    auto sbin = live.equity("SBIN");
    // The order first reads as pending and fills on a later read at 799.95. The first net-position
    // read lacks the entry, so the broker reads twice before it books.
    desk.script({.outcome = Outcome::Pending, .price = 799.95, .fill_after_reads = 1, .visible_after_reads = 1});
    live.run(broker.place_order(order_of(sbin, "BUY")));
    EXPECT_EQ(desk.placed().size(), 1u);
    EXPECT_EQ(desk.positions_reads(), 2);  // the first read does not show the entry yet
    ASSERT_EQ(broker.positions.size(), 1u);
    EXPECT_EQ(broker.positions[0]->enter_price, 799.95);
    EXPECT_EQ(broker.orders[0]->price, 799.95);
}

// A filled order whose entry never shows: the order is kept (it was filled at the broker), no
// position is opened, and the wait ends at the setting.
TEST(FyersBroker, AnEntryMissingFromNetPositionsEndsTheWaitAndOpensNothing) {
    LiveRun live(LiveRunOptions{.order_wait = std::chrono::seconds(2)});
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();
    auto sbin = live.equity("SBIN");
    // -1 keeps the entry out of net positions on every read, so the wait runs out at the 2 s
    // setting.
    desk.script({.visible_after_reads = -1});
    const std::string message = failure_of(live, broker.place_order(order_of(sbin, "BUY")));
    EXPECT_NE(message.find("Fyers net positions show no BUY MIS entry of NSE:SBIN-EQ after 2 s"), std::string::npos)
        << message;
    EXPECT_EQ(desk.placed().size(), 1u);
    EXPECT_GE(desk.positions_reads(), 2);
    // The order stays booked and stored because the desk filled it; only the position is missing.
    EXPECT_EQ(broker.orders.size(), 1u);
    EXPECT_EQ(stored(live.algorithm.api->get_orders()), 1u);
    EXPECT_TRUE(broker.positions.empty());
    EXPECT_EQ(stored(live.algorithm.api->get_positions()), 0u);
}

// A filled exit for an id no open position carries: the fill happened at the broker, so its order
// is stored and listed alone, and the bookkeeping's failure is raised.
TEST(FyersBroker, AFilledExitWhosePositionStepFailsKeepsItsOrder) {
    LiveRun live;
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();
    auto sbin = live.equity("SBIN");
    desk.script({.price = 805.5});
    // The desk fills the SELL, but no open position carries the id "gone", so booking the close
    // fails after the fill.
    const std::string message =
        failure_of(live, broker.place_order(order_of(sbin, "SELL", "MIS", "MARKET_ORDER", "gone")));
    EXPECT_EQ(message, "No open position with position_id gone");
    ASSERT_EQ(broker.orders.size(), 1u);
    EXPECT_EQ(broker.orders[0]->position_id, "gone");
    const Record orders = live.algorithm.api->get_orders();
    ASSERT_EQ(stored(orders), 1u);
    EXPECT_EQ(orders[0]["price"], 805.5);
    // The stored record and the in-memory order share the same id, so the stored order is the
    // booked one.
    EXPECT_EQ(orders[0]["id"], broker.orders[0]->order_info["id"]);
    EXPECT_TRUE(broker.trades.empty());
    EXPECT_EQ(stored(live.algorithm.api->get_trades()), 0u);
}

TEST(FyersBroker, EntryInfoTakesTheFirstNetPositionOfTheOrdersSymbolSideAndProduct) {
    LiveRun live;
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();
    auto sbin = live.equity("SBIN");
    // X differs by symbol, Y by side and Z by product (MARGIN, not INTRADAY). A and B both match,
    // and the first, A, is taken. Its netAvg of 2500.12346 rounds to 2500.1235.
    desk.set_net_positions(Record::parse(R"([
        {"symbol": "NSE:TCS-EQ", "side": 1, "productType": "INTRADAY", "netAvg": 1, "id": "X"},
        {"symbol": "NSE:SBIN-EQ", "side": -1, "productType": "INTRADAY", "netAvg": 2, "id": "Y"},
        {"symbol": "NSE:SBIN-EQ", "side": 1, "productType": "MARGIN", "netAvg": 3, "id": "Z"},
        {"symbol": "NSE:SBIN-EQ", "side": 1, "productType": "INTRADAY", "netAvg": 2500.12346, "id": "A"},
        {"symbol": "NSE:SBIN-EQ", "side": 1, "productType": "INTRADAY", "netAvg": 2600, "id": "B"}])"));
    const Record record = {{"order_id", "1"}, {"position_id", nullptr}, {"assetclass", "Cash"},
                           {"fillstyle", "MARKET_ORDER"}, {"marginplan", "MIS"}, {"tradeside", "BUY"},
                           {"quantities", 50}, {"price", 2500.0}};
    auto order = std::make_shared<Order>(record, sbin, &live.algorithm);

    const auto started = std::chrono::steady_clock::now();
    const Record info = live.run(broker.get_enter_position_info(order, nullptr));
    // At least one second passes before the single net-position read.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));  // one wait before the read
    EXPECT_EQ(desk.positions_reads(), 1);
    EXPECT_EQ(info, Record({{"average_price", 2500.1235}, {"position_id", "A"}}));

    const Record exit = live.run(broker.get_exit_position_info(order));
    // Exit info echoes the order's own price and its null position_id, and reads no net positions.
    EXPECT_EQ(exit, Record({{"average_price", 2500.0}, {"position_id", nullptr}}));
    EXPECT_EQ(desk.positions_reads(), 1);
}

TEST(FyersBroker, BadRequestsFailBeforeAnythingIsSent) {
    LiveRun live;
    FyersOrderDesk& desk = live.market.orders();
    FyersBroker& broker = live.build<FyersBroker>();
    auto sbin = live.equity("SBIN");

    // Kind texts must match exactly: a lower-case fillstyle, or an unknown side such as HOLD,
    // fails as a KeyError naming the text before anything is sent.
    EXPECT_EQ(failure_of(live, broker.place_order(order_of(sbin, "BUY", "MIS", "market_order"))), "'market_order'");
    EXPECT_EQ(failure_of(live, broker.place_order(order_of(sbin, "HOLD"))), "'HOLD'");

    // Dropping the HTTP client makes both placement and entry info fail with the same message,
    // before any order is sent or any position read.
    broker.token_manager->http_client.reset();
    EXPECT_EQ(failure_of(live, broker.place_order(order_of(sbin, "BUY"))), "http_client must not be None");
    const Record record = {{"position_id", nullptr}, {"assetclass", "Cash"}, {"fillstyle", "MARKET_ORDER"},
                           {"marginplan", "MIS"},   {"tradeside", "BUY"},   {"quantities", 1}, {"price", 1.0}};
    auto order = std::make_shared<Order>(record, sbin, &live.algorithm);
    EXPECT_EQ(failure_of(live, broker.get_enter_position_info(order, nullptr)), "http_client must not be None");
    EXPECT_TRUE(desk.placed().empty());
    EXPECT_EQ(desk.positions_reads(), 0);
}

TEST(FyersBroker, EachMissingSignInEntryIsNamed) {
    // Each of the six sign-in entries is removed in turn while an unrelated extra entry is added,
    // so only the missing key is named.
    for (const char* key : {"username", "totp_key", "pin", "client_id", "secret_key", "redirect_url"}) {
        Record config = quillbrook_test::fyers_config(LiveRun::TRADING_USER, LiveRun::TRADING_CLIENT);
        config.erase(key);
        config["extra"] = "ignored";
        LiveRun live(LiveRunOptions{.trading_config = config});
        try {
            live.build<FyersBroker>();
            ADD_FAILURE() << key;
        } catch (const KeyError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(key) + "'");
        }
    }
}
