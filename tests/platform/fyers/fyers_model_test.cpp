/*
 * Checks FyersModel against a local FyersOrderService that answers like the broker's REST API and
 * records each request it gets, in order. Every model call must reach the expected method and path
 * with an Authorization header of client id and token joined by a colon. The broker's JSON reply,
 * error replies included, comes back as a Record rather than as an exception. Only failures with
 * no usable reply throw Error, and none of their messages may contain the token.
 */
#include "quillbrook_core/platform/fyers/fyers_model.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "support/fyers_orders.hpp"

#include <gtest/gtest.h>

using namespace quillbrook_core;
using quillbrook_test::FyersOrderDesk;
using quillbrook_test::FyersOrderService;
using quillbrook_test::OrderScript;

namespace {

// The service is built with the same client:token pair, so a model made with these two is accepted
// and one made with any other token gets an error reply.
const std::string kClient = "APPID01-100";
const std::string kToken = "secret-access-token";

// Built from literal JSON so the key order is fixed; the body check below compares the wire bytes
// with a fresh dump of this request, which needs the model to send it without reordering or adding
// keys.
Record order_request() {
    return Record::parse(R"({"symbol":"NSE:SBIN-EQ","qty":50,"type":2,"side":1,"productType":"INTRADAY",
        "limitPrice":0,"stopPrice":0,"validity":"DAY","disclosedQty":0,"offlineOrder":false,"orderTag":"tag1"})");
}

// Returns the message of the Error the call throws. When nothing is thrown it records a test
// failure and returns an empty string, so the caller's later checks still run. Exceptions of other
// types are not caught here.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        return e.what();
    }
    ADD_FAILURE() << "no failure";
    return "";
}

}  // namespace

TEST(FyersModelOrders, EachCallSendsTheAccountHeaderAndReturnsTheReplyAsSent) {
    FyersOrderService desk(kClient + ":" + kToken);
    // Fills for this symbol happen at this price, which is why the order book and the net position
    // both report 612.35.
    desk.set_price("NSE:SBIN-EQ", 612.35);
    FyersModel model(kClient, kToken, desk.url());

    const Record funds = model.funds();
    EXPECT_EQ(funds["fund_limit"].size(), 10u);
    EXPECT_EQ(funds["fund_limit"][8]["equityAmount"], 9000.0);

    const Record placed = model.place_order(order_request());
    ASSERT_EQ(placed["s"], "ok");
    // The filter takes the id straight from the place_order reply, so a match shows the same order
    // came back.
    const Record book = model.orderbook({{"id", placed["id"]}});
    ASSERT_EQ(book["orderBook"].size(), 1u);
    EXPECT_EQ(book["orderBook"][0]["id"], placed["id"]);
    EXPECT_EQ(book["orderBook"][0]["tradedPrice"], 612.35);
    EXPECT_EQ(book["orderBook"][0]["status"], 2);

    const Record net = model.positions();
    ASSERT_EQ(net["netPositions"].size(), 1u);
    EXPECT_EQ(net["netPositions"][0]["netAvg"], 612.35);

    const auto seen = desk.requests();
    // Exactly four requests, one per model call with nothing extra in between, which is what lets
    // the loop compare by index.
    ASSERT_EQ(seen.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> calls = {{"GET", FyersOrderDesk::FUNDS},
                                                                    {"POST", FyersOrderDesk::ORDERS_SYNC},
                                                                    {"GET", FyersOrderDesk::ORDERS},
                                                                    {"GET", FyersOrderDesk::POSITIONS}};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(seen[i].method, calls[i].first);
        EXPECT_EQ(seen[i].path, calls[i].second);
        EXPECT_EQ(seen[i].header("Authorization"), kClient + ":" + kToken);
    }
    EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[1].body, order_request().dump());  // the request goes out as built, keys in order
    EXPECT_EQ(desk.placed().size(), 1u);
}

TEST(FyersModelOrders, ABaseUrlEndingInASlashGivesTheSamePaths) {
    FyersOrderService desk(kClient + ":" + kToken);
    FyersModel model(kClient, kToken, desk.url() + "/");
    EXPECT_EQ(model.funds()["fund_limit"].size(), 10u);
    ASSERT_EQ(desk.requests().size(), 1u);
    EXPECT_EQ(desk.requests()[0].path, FyersOrderDesk::FUNDS);
}

TEST(FyersModelOrders, BrokerErrorRepliesComeBackUnchanged) {
    FyersOrderService desk(kClient + ":" + kToken);
    // The next order is refused with this message; the model hands the refusal back as data
    // instead of throwing.
    desk.script({.outcome = OrderScript::Outcome::Refused, .message = "Invalid symbol"});
    FyersModel model(kClient, kToken, desk.url());
    const Record refused = model.place_order(order_request());
    EXPECT_EQ(refused["s"], "error");
    EXPECT_EQ(refused["message"], "Invalid symbol");

    // Same client id with a different token: the service replies with an error record carrying
    // code -16, and the model returns it unchanged.
    FyersModel stranger(kClient, "another-token", desk.url());
    const Record unauthorised = stranger.funds();
    EXPECT_EQ(unauthorised["s"], "error");
    EXPECT_EQ(unauthorised["code"], -16);
}

TEST(FyersModelOrders, NoReplyOrNoJsonFailsWithoutTheToken) {
    FyersOrderService desk(kClient + ":" + kToken);
    // Positions answers 502 with an HTML body, and the order POST is held 2.5 s, past the model's
    // 1 s timeout.
    desk.answer(FyersOrderDesk::POSITIONS, 502, "<html>Bad gateway</html>");
    desk.delay(FyersOrderDesk::ORDERS_SYNC, std::chrono::milliseconds(2500));
    FyersModel model(kClient, kToken, desk.url(), std::chrono::seconds(1));

    const std::string no_json = failure_of([&] { model.positions(); });
    EXPECT_NE(no_json.find("502"), std::string::npos) << no_json;

    // The broker took the order but the reply came too late: the call fails and is not repeated.
    const std::string timed_out = failure_of([&] { model.place_order(order_request()); });
    // The search leaves out the first letter so the message matches with either capitalisation.
    EXPECT_NE(timed_out.find("imed out"), std::string::npos) << timed_out;
    // The service did record the order, so a timeout does not mean the order was not placed, and
    // the model does not send it again.
    EXPECT_EQ(desk.placed().size(), 1u);

    FyersModel nowhere(kClient, kToken, "http://127.0.0.1:1");
    const std::string unreachable = failure_of([&] { nowhere.funds(); });
    EXPECT_FALSE(unreachable.empty());

    // Whatever the cause, each failure message must leave the token out.
    for (const std::string& message : {no_json, timed_out, unreachable})
        EXPECT_EQ(message.find(kToken), std::string::npos) << message;
}
