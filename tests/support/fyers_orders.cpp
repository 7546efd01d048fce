/*
 * Serves the broker's funds, order placement, order book and net-position calls on a cpp-httplib
 * server, with every answer drawn from state kept under one mutex. Each handler first checks the
 * Authorization header, then reads or changes the state under the lock, then sleeps for any delay
 * set for its path outside the lock, and only then sends. Placement takes the next queued script
 * and appends an entry to the book. Order-book reads count pending fills down, and positions reads
 * count down when fills become visible, so the number of reads decides what a test sees.
 * FyersOrderService installs the routes on its own server before starting it.
 */
#include "support/fyers_orders.hpp"

#include <cmath>
#include <thread>

namespace quillbrook_test {

using nlohmann::json;

namespace {

// Status codes written into order-book items; a new order carries kPending until a script or a
// read changes it.
constexpr int kCancelled = 1;
constexpr int kFilled = 2;
constexpr int kRejected = 5;
constexpr int kPending = 6;

// Ten entries with ids 1..10 and equityAmount 1000 times the id, e.g. id 3 "Clear Balance" holds
// 3000.0.
json default_fund_limit() {
    static const char* titles[] = {"Total Balance",   "Utilized Amount", "Clear Balance", "Realized Profit and Loss",
                                   "Collaterals",     "Fund Transfer",   "Receivables",   "Adhoc Limit",
                                   "Limit at start of the day", "Available Balance"};
    json list = json::array();
    for (int i = 0; i < 10; ++i)
        list.push_back({{"id", i + 1}, {"title", titles[i]}, {"equityAmount", 1000.0 * (i + 1)}, {"commodityAmount", 0}});
    return list;
}

// Every reply, error or not, goes out as a JSON body with the given HTTP status.
void send(httplib::Response& response, int status, const json& body) {
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

}  // namespace

FyersOrderDesk::FyersOrderDesk(std::string authorization)
    : authorization_(std::move(authorization)), fund_limit_(default_fund_limit()) {}

void FyersOrderDesk::install(httplib::Server& server) {
    // The reply is built under the lock before the delay, so a delayed answer shows the state as
    // it was when the request arrived.
    server.Get(FUNDS, [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        json reply;
        {
            std::lock_guard lock(mutex_);
            reply = {{"s", "ok"}, {"code", 200}, {"message", ""}, {"fund_limit", fund_limit_}};
        }
        hold(FUNDS);
        send(response, 200, reply);
    });
    server.Post(ORDERS_SYNC, [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        // Parsing does not throw; ordered_json keeps the client's key order for placed().
        auto body = nlohmann::ordered_json::parse(request.body, nullptr, false);
        if (body.is_discarded() || !body.is_object()) {
            send(response, 400, {{"s", "error"}, {"code", -50}, {"message", "Invalid request body"}});
            return;
        }
        json reply = place(body);
        hold(ORDERS_SYNC);
        // Only a refused script yields "s":"error" (code -50), sent as 400; booked orders, even
        // rejected or cancelled ones, answer 200.
        send(response, reply["s"] == "ok" ? 200 : 400, reply);
    });
    server.Get(ORDERS, [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        // With an "id" parameter only the matching entry is returned, and only its countdown moves
        // on this read.
        const bool one = request.has_param("id");
        const std::string id = one ? request.get_param_value("id") : std::string();
        json items = json::array();
        {
            std::lock_guard lock(mutex_);
            for (Entry& entry : book_) {
                if (one && entry.order["id"] != id) continue;
                // Each read of a pending order with fill_after_reads >= 0 counts it down, and the
                // read that finds it at zero fills it and shows it filled. E.g. 2: the first two
                // reads show it pending (2→1→0), the third shows it filled. At -1 it never fills.
                if (!entry.filled && entry.order["status"] == kPending && entry.fill_after_reads >= 0) {
                    if (entry.fill_after_reads == 0) fill(entry);
                    else --entry.fill_after_reads;
                }
                items.push_back(entry.order);
            }
        }
        hold(ORDERS);
        send(response, 200, {{"s", "ok"}, {"code", 200}, {"message", ""}, {"orderBook", items}});
    });
    server.Get(POSITIONS, [this](const httplib::Request& request, httplib::Response& response) {
        if (!authorized(request, response)) return;
        json reply;
        {
            std::lock_guard lock(mutex_);
            // The read is counted, and net_positions() still runs so visibility countdowns
            // advance, even while an override replaces the list.
            ++positions_reads_;
            json list = net_positions();
            if (!net_positions_override_.is_null()) list = net_positions_override_;
            reply = {{"s", "ok"}, {"code", 200}, {"message", ""}, {"netPositions", list}, {"overall", json::object()}};
        }
        hold(POSITIONS);
        send(response, 200, reply);
    });
}

void FyersOrderDesk::set_authorization(std::string authorization) {
    std::lock_guard lock(mutex_);
    authorization_ = std::move(authorization);
}

// While no authorization is set every request is refused, including one that carries no header at
// all.
bool FyersOrderDesk::authorized(const httplib::Request& request, httplib::Response& response) const {
    bool ok = false;
    {
        std::lock_guard lock(mutex_);
        ok = !authorization_.empty() && request.get_header_value("Authorization") == authorization_;
    }
    if (ok) return true;
    send(response, 401, {{"s", "error"}, {"code", -16}, {"message", "Could not authenticate the user"}});
    return false;
}

// The sleep happens outside the lock, so other routes keep answering during a delay.
void FyersOrderDesk::hold(const std::string& path) const {
    std::chrono::milliseconds pause{0};
    {
        std::lock_guard lock(mutex_);
        if (auto it = delays_.find(path); it != delays_.end()) pause = it->second;
    }
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

// The traded price is the one fixed at placement, not the symbol's price at fill time.
void FyersOrderDesk::fill(Entry& entry) {
    entry.filled = true;
    entry.order["status"] = kFilled;
    entry.order["filledQty"] = entry.order["qty"];
    entry.order["remainingQuantity"] = 0;
    entry.order["tradedPrice"] = entry.fill_price;
    entry.order["message"] = "TRADE CONFIRMED";
}

// The request is recorded first, so refused orders still appear in placed().
json FyersOrderDesk::place(const nlohmann::ordered_json& sent) {
    std::lock_guard lock(mutex_);
    placed_.push_back(sent);
    // A plain json copy is used for the lookups. value(..., json()) turns any missing field into
    // null in the book item.
    const json request = json::parse(sent.dump());
    OrderScript script;
    // With no script queued, a default OrderScript applies: filled at the symbol's price and
    // visible at once.
    if (!scripts_.empty()) {
        script = scripts_.front();
        scripts_.pop_front();
    }
    // A refused order consumes its script but takes no id and adds no book entry.
    if (script.outcome == OrderScript::Outcome::Refused)
        return {{"s", "error"}, {"code", -50}, {"message", script.message}};

    const std::string symbol = request.value("symbol", "");
    // Ids count up from 26121400001, and the exchange order id is "11000" followed by the id.
    const std::string id = std::to_string(next_id_++);
    Entry entry;
    entry.fill_after_reads = script.fill_after_reads;
    entry.visible_after_reads = script.visible_after_reads;
    auto price = prices_.find(symbol);
    // The fill price is the script's price if set, else the symbol's set_price, else 100.0.
    entry.fill_price = script.price ? *script.price : price != prices_.end() ? price->second : 100.0;
    entry.order = {{"id", id},
                   {"exchOrdId", "11000" + id},
                   {"symbol", symbol},
                   {"type", request.value("type", json())},
                   {"side", request.value("side", json())},
                   {"productType", request.value("productType", json())},
                   {"orderValidity", request.value("validity", json())},
                   {"offlineOrder", request.value("offlineOrder", json())},
                   {"qty", request.value("qty", json())},
                   {"filledQty", 0},
                   {"remainingQuantity", request.value("qty", json())},
                   {"limitPrice", request.value("limitPrice", json())},
                   {"stopPrice", request.value("stopPrice", json())},
                   {"tradedPrice", 0},
                   {"status", kPending},
                   {"message", ""},
                   {"orderTag", request.value("orderTag", json())},
                   {"source", "API"}};
    // Pending leaves the status at kPending; only Filled marks the entry filled at placement.
    switch (script.outcome) {
        case OrderScript::Outcome::Filled: fill(entry); break;
        case OrderScript::Outcome::Rejected:
            entry.order["status"] = kRejected;
            entry.order["message"] = script.message;
            break;
        case OrderScript::Outcome::Cancelled:
            entry.order["status"] = kCancelled;
            entry.order["message"] = script.message;
            break;
        default: break;
    }
    book_.push_back(std::move(entry));
    return {{"s", "ok"}, {"code", 1101}, {"message", "Order submitted successfully. Your Order Ref. No." + id}, {"id", id}};
}

// One entry per symbol and product, in order of first fill, from the fills shown so far.
json FyersOrderDesk::net_positions() {
    struct Net {
        json symbol, product;
        double buy_qty = 0, buy_val = 0, sell_qty = 0, sell_val = 0;
    };
    std::vector<Net> nets;
    for (Entry& entry : book_) {
        // Unfilled entries are skipped. A filled entry with visible_after_reads > 0 is skipped and
        // counted down on this call, so 1 hides it from the first positions read and shows it on
        // the second. At -1 it stays hidden.
        if (!entry.filled || entry.visible_after_reads != 0) {
            if (entry.filled && entry.visible_after_reads > 0) --entry.visible_after_reads;
            continue;
        }
        const json& o = entry.order;
        Net* net = nullptr;
        // Entries are grouped by the pair of symbol and productType, each pair in order of its
        // first visible fill.
        for (Net& n : nets)
            if (n.symbol == o["symbol"] && n.product == o["productType"]) net = &n;
        if (net == nullptr) net = &nets.emplace_back(Net{o["symbol"], o["productType"]});
        const double qty = o["qty"].get<double>();
        // Side 1 counts as a buy; any other side value counts as a sell.
        if (o["side"] == 1) {
            net->buy_qty += qty;
            net->buy_val += qty * entry.fill_price;
        } else {
            net->sell_qty += qty;
            net->sell_val += qty * entry.fill_price;
        }
    }
    json list = json::array();
    for (const Net& n : nets) {
        // An average is 0 when that side has no quantity.
        const double buy_avg = n.buy_qty > 0 ? n.buy_val / n.buy_qty : 0.0;
        const double sell_avg = n.sell_qty > 0 ? n.sell_val / n.sell_qty : 0.0;
        const double net_qty = n.buy_qty - n.sell_qty;
        const int side = net_qty > 0 ? 1 : net_qty < 0 ? -1 : 0;
        // Realized profit covers the closed quantity only. E.g. buy 10 at 100 and sell 4 at 110:
        // netQty 6, side 1, netAvg 100, closed 4, realized_profit 40.
        const double closed = std::min(n.buy_qty, n.sell_qty);
        list.push_back({{"symbol", n.symbol},
                        {"id", n.symbol.get<std::string>() + "-" + n.product.get<std::string>()},
                        {"productType", n.product},
                        {"netQty", static_cast<long long>(net_qty)},
                        {"qty", static_cast<long long>(std::fabs(net_qty))},
                        {"netAvg", side > 0 ? buy_avg : side < 0 ? sell_avg : 0.0},
                        {"side", side},
                        {"buyQty", static_cast<long long>(n.buy_qty)},
                        {"buyAvg", buy_avg},
                        {"buyVal", n.buy_val},
                        {"sellQty", static_cast<long long>(n.sell_qty)},
                        {"sellAvg", sell_avg},
                        {"sellVal", n.sell_val},
                        {"realized_profit", closed * (sell_avg - buy_avg)},
                        {"unrealized_profit", 0.0}});
    }
    return list;
}

void FyersOrderDesk::set_price(const std::string& symbol, double price) {
    std::lock_guard lock(mutex_);
    // Only later placements use the new price; booked entries keep their fill_price.
    prices_[symbol] = price;
}

// Scripts are used first in, first out, one per placement, refused ones included.
void FyersOrderDesk::script(OrderScript next) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(next));
}

void FyersOrderDesk::set_fund_limit(json fund_limit) {
    std::lock_guard lock(mutex_);
    fund_limit_ = std::move(fund_limit);
}

void FyersOrderDesk::set_net_positions(json net_positions) {
    std::lock_guard lock(mutex_);
    // Setting null makes later replies use the computed list again.
    net_positions_override_ = std::move(net_positions);
}

void FyersOrderDesk::delay(const std::string& path, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    delays_[path] = pause;
}

std::vector<nlohmann::ordered_json> FyersOrderDesk::placed() const {
    std::lock_guard lock(mutex_);
    return placed_;
}

int FyersOrderDesk::positions_reads() const {
    std::lock_guard lock(mutex_);
    return positions_reads_;
}

// Countdowns are not advanced here; an unknown id gives a null json.
json FyersOrderDesk::order(const std::string& id) const {
    std::lock_guard lock(mutex_);
    for (const Entry& entry : book_)
        if (entry.order["id"] == id) return entry.order;
    return nullptr;
}

// Routes are installed before the server starts, so no request meets a server without them.
FyersOrderService::FyersOrderService(std::string authorization) : FyersOrderDesk(std::move(authorization)) {
    install(server());
    start();
}

}  // namespace quillbrook_test
