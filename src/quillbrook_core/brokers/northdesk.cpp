/*
 * Trades against a live Fyers account through the token manager's HTTP client. set_capital reads
 * the account's funds. place_order sends an order once, then polls the order book until the broker
 * reports it filled, and get_enter_position_info polls net positions for the entry price and id.
 * Every REST call goes through reach, which turns a reply whose "s" is "error" into Error. Both
 * polls are bounded by order_wait, taken from the run's args manager or its default, and sleep one
 * second between reads.
 */
#include "quillbrook_core/brokers/northdesk.hpp"

#include <variant>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/numeric.hpp"
#include "quillbrook_core/common/outside_json.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/platform/fyers/fyers_model.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/token_managers/northkeys.hpp"

namespace quillbrook_core {

using namespace std::chrono_literals;

namespace {

// Order-book status codes.
constexpr int kCancelled = 1;
// Each status is compared as a record against these codes; any code outside the four is treated as
// still open.
constexpr int kFilled = 2;
constexpr int kRejected = 5;
constexpr int kExpired = 7;

std::chrono::seconds order_wait_of(const AlgoSession& strategyrun) {
    const Algorithm* algorithm = strategyrun.algorithm;
    // With no algorithm or no args manager, the wait is ArgsManager::default_order_wait.
    if (algorithm == nullptr || !algorithm->args_manager) return ArgsManager::default_order_wait;
    return algorithm->args_manager->order_wait;
}

Record code_value(const CodeKey& code) {
    // Whatever alternative the CodeKey holds becomes the record that is sent in the order or
    // matched against positions.
    return std::visit([](const auto& value) { return Record(value); }, code);
}

// A price rounded to 4 decimals; a whole number stays as it is.
Record price4(const Record& price) {
    // Whole prices pass through untouched and a non-number is a TypeError, so only floating prices
    // reach round_to.
    if (price.is_number_integer()) return price;
    if (!price.is_number()) throw TypeError("price must be a number, not " + outside_text(price));
    return round_to(price.get<double>(), 4);
}

// One REST call. A failure of the client passes unchanged (its message never carries the
// account's token); a reply whose "s" is "error" fails with the broker's message.
template <class Call>
Record reach(const std::string& what, Call call) {
    const Record reply = call();
    // Only an object reply is checked; the error gives the broker's message, or its code when the
    // message is empty or missing.
    if (reply.is_object() && value_or_null(reply, "s") == "error") {
        const Record message = value_or_null(reply, "message");
        throw Error(what + " refused by Fyers: " +
                    (truthy(message) ? outside_text(message) : "code " + outside_text(value_or_null(reply, "code"))));
    }
    return reply;
}

std::string seconds_text(std::chrono::seconds s) { return std::to_string(s.count()) + " s"; }

}  // namespace

FyersBroker::FyersBroker(Api* api_, AlgoSession* strategyrun_)
    : BaseBroker(api_, strategyrun_), order_wait(order_wait_of(*strategyrun_)) {
    // order_wait has already been set from the session in the initialiser list when this sign-in
    // runs.
    token_manager = fyers_sign_in(strategyrun->project.broker.broker_config, *strategyrun);
}

FyersBroker::~FyersBroker() = default;

Task<CodeTable> FyersBroker::get_fillstyles() { co_return fillstyle_codes(); }
Task<CodeTable> FyersBroker::get_tradesides() { co_return tradeside_codes(); }
Task<CodeTable> FyersBroker::get_marginplans() { co_return marginplan_codes(); }

Task<void> FyersBroker::set_capital() {
    // A local copy of the client pointer keeps the client alive for the whole request.
    const std::shared_ptr<FyersModel> client = token_manager->http_client;
    ensure(client != nullptr, "http_client must not be None");
    const Record funds = reach("Fyers funds request", [&] { return client->funds(); });
    const Record& fund_limit = require(funds, "fund_limit");
    // An empty or non-array fund_limit falls back to the session's initial and current capitals.
    if (fund_limit.is_array() && !fund_limit.empty()) {
        if (fund_limit.size() < 9)
            throw IndexError("fund_limit lists " + std::to_string(fund_limit.size()) + " entries, not 10");
        // Initial capital is the equityAmount at index 8, and current capital is the one at index
        // 0.
        initial_capital = require_as<double>(fund_limit[8], "equityAmount");
        current_capital = require_as<double>(fund_limit[0], "equityAmount");
    } else {
        initial_capital = static_cast<double>(strategyrun->initial_capital);
        current_capital = static_cast<double>(strategyrun->current_capital);
    }
    co_return;
}

Task<void> FyersBroker::place_order(OrderRequest request) {
    const std::shared_ptr<FyersModel> client = token_manager->http_client;
    ensure(client != nullptr, "http_client must not be None");
    if (!request.instrumark) throw Error("instrumark is required");
    // The code tables are read before anything is sent, so an unknown fillstyle, tradeside or
    // marginplan fails in at() and no order goes out.
    const CodeTable fillstyles = co_await get_fillstyles();
    const CodeTable tradesides = co_await get_tradesides();
    const CodeTable marginplans = co_await get_marginplans();

    Record data = Record::object();
    data["symbol"] = request.instrumark->symbol_name;
    data["qty"] = request.quantities;
    data["type"] = code_value(fillstyles.at(CodeKey(request.fillstyle)));
    data["side"] = code_value(tradesides.at(CodeKey(request.tradeside)));
    data["productType"] = code_value(marginplans.at(CodeKey(request.marginplan)));
    // Limit and stop prices, disclosed quantity, validity, the offline flag and the tag are fixed
    // values for every order.
    data["limitPrice"] = 0;
    data["stopPrice"] = 0;
    data["validity"] = "DAY";
    data["disclosedQty"] = 0;
    data["offlineOrder"] = false;
    data["orderTag"] = "tag1";

    // Sent once: whatever happens next, the order is never sent again.
    const Record placed = reach("Fyers order request", [&] { return client->place_order(data); });
    // The broker's id for the order filters every order-book read below and names the order in
    // each error.
    const Record order_id = require(placed, "id");
    const std::string order_name = "Fyers order " + outside_text(order_id);

    // Booked only once filled: read the order book at once, then once a second while it is open.
    const auto deadline = std::chrono::steady_clock::now() + order_wait;
    Record entry;
    for (;;) {
        const Record query = {{"id", order_id}};
        const Record book = reach(order_name + " book read", [&] { return client->orderbook(query); });
        const Record& items = require(book, "orderBook");
        if (!items.is_array() || items.empty()) throw Error(order_name + " is not in the order book");
        // The first listed entry is taken as this order's, since the query filtered by its id.
        entry = items[0];
        const Record status = require(entry, "status");
        if (status == kFilled) break;
        const Record message = value_or_null(entry, "message");
        const std::string reason = truthy(message) ? ": " + outside_text(message) : std::string();
        if (status == kRejected) throw Error(order_name + " rejected" + reason);
        if (status == kCancelled) throw Error(order_name + " cancelled" + reason);
        if (status == kExpired) throw Error(order_name + " expired" + reason);
        // The deadline is checked after each read, so at least one read happens; with order_wait
        // at 10 s, an open order is read about eleven times before this fails.
        if (std::chrono::steady_clock::now() >= deadline)
            throw Error(order_name + " not filled after " + seconds_text(order_wait) + " (status " +
                        outside_text(status) + reason + "); it is still open at the broker and nothing was booked");
        co_await sleep_for(1000ms);
    }

    // The id and traded price come from the filled book entry, and book_filled_order records the
    // order as a broker fill.
    Record filled_id = require(entry, "id");
    Record price = price4(require(entry, "tradedPrice"));
    co_await book_filled_order(request, std::move(filled_id), std::move(price), FilledAt::Broker);
}

Task<Record> FyersBroker::get_enter_position_info(std::shared_ptr<Order> order, std::shared_ptr<PositionRecord>) {
    const std::shared_ptr<FyersModel> client = token_manager->http_client;
    ensure(client != nullptr, "http_client must not be None");
    const CodeTable tradesides = co_await get_tradesides();
    const CodeTable marginplans = co_await get_marginplans();
    const Record side = code_value(tradesides.at(CodeKey(order->tradeside)));
    const Record product = code_value(marginplans.at(CodeKey(order->marginplan)));
    // The symbol is held as a record so it compares directly with each position's symbol.
    const Record symbol = order->instrumark->symbol_name;

    const auto deadline = std::chrono::steady_clock::now() + order_wait;
    for (;;) {
        // Because the sleep comes first, an order_wait of 10 s allows about ten reads.
        co_await sleep_for(1000ms);
        const Record reply = reach("Fyers net positions read", [&] { return client->positions(); });
        // The first net position matching symbol, side and product wins; its netAvg is rounded the
        // same way as an order price.
        for (const Record& position : require(reply, "netPositions")) {
            if (require(position, "symbol") != symbol) continue;
            if (require(position, "side") != side) continue;
            if (require(position, "productType") != product) continue;
            Record info = Record::object();
            info["average_price"] = price4(require(position, "netAvg"));
            info["position_id"] = require(position, "id");
            co_return info;
        }
        // This is reached only after a full scan finds no match; the message names the stored
        // order_id, which the filled order already carries.
        if (std::chrono::steady_clock::now() >= deadline)
            throw Error("Fyers net positions show no " + order->tradeside + " " + order->marginplan + " entry of " +
                        to_text(symbol) + " after " + seconds_text(order_wait) + "; order " +
                        outside_text(value_or_null(order->order_info, "order_id")) +
                        " is filled and stored, no position was opened");
    }
}

Task<Record> FyersBroker::get_exit_position_info(std::shared_ptr<Order> order) {
    Record info = Record::object();
    info["average_price"] = order->price;
    // An order without a position id gives a null position_id.
    info["position_id"] = order->position_id ? Record(*order->position_id) : Record(nullptr);
    co_return info;
}

}  // namespace quillbrook_core
