#pragma once
// Simulated Fyers order desk: funds, order placement, the order book and net positions, playing
// each order out as scripted (filled at a price, rejected or cancelled with a message, left
// pending, or refused at placement) and showing a fill in net positions at once, late or never.
// The desk installs its routes on any cpp-httplib server; FyersOrderService serves it alone.
#include "support/standin_server.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quillbrook_test {

struct OrderScript {
    enum class Outcome { Filled, Rejected, Cancelled, Pending, Refused };
    Outcome outcome = Outcome::Filled;
    std::optional<double> price{};  // fill price; unset: the symbol's price (set_price, else 100)
    std::string message{};          // the broker's reason for a rejected, cancelled or refused order
    int fill_after_reads = -1;    // Pending: order-book reads of the order before it fills; -1 never
    int visible_after_reads = 0;  // net-position reads that do not show the fill yet; -1 never
};

class FyersOrderDesk {
public:
    static constexpr const char* FUNDS = "/api/v3/funds";
    static constexpr const char* ORDERS_SYNC = "/api/v3/orders/sync";
    static constexpr const char* ORDERS = "/api/v3/orders";
    static constexpr const char* POSITIONS = "/api/v3/positions";

    // Every call must carry "Authorization: <authorization>"; others get the broker's 401 reply
    // (all of them while none is set).
    explicit FyersOrderDesk(std::string authorization = "");
    void set_authorization(std::string authorization);

    void install(httplib::Server& server);

    void set_price(const std::string& symbol, double price);
    // The outcome of the next orders, in order; an order without a script fills at the price.
    void script(OrderScript next);
    // "fund_limit" of the funds reply (default: ids 1..10 with equityAmount 1000..10000).
    void set_fund_limit(nlohmann::json fund_limit);
    // Replaces "netPositions" of every later positions reply; null restores the computed list.
    void set_net_positions(nlohmann::json net_positions);
    // Holds each reply of `path` this long before answering (after the desk has acted on it).
    void delay(const std::string& path, std::chrono::milliseconds pause);

    // Order requests received at placement, in order (refused ones included).
    std::vector<nlohmann::ordered_json> placed() const;
    int positions_reads() const;
    // The order book entry of an order id, as the next read would show it (without counting it).
    nlohmann::json order(const std::string& id) const;

private:
    struct Entry {
        nlohmann::json order;  // the order-book item
        int fill_after_reads = -1;
        int visible_after_reads = 0;
        double fill_price = 0.0;
        bool filled = false;
    };

    bool authorized(const httplib::Request& request, httplib::Response& response) const;
    void hold(const std::string& path) const;
    void fill(Entry& entry);
    nlohmann::json net_positions();
    nlohmann::json place(const nlohmann::ordered_json& request);

    std::string authorization_;
    mutable std::mutex mutex_;
    std::map<std::string, double> prices_;
    std::deque<OrderScript> scripts_;
    nlohmann::json fund_limit_;
    nlohmann::json net_positions_override_;
    std::map<std::string, std::chrono::milliseconds> delays_;
    std::vector<nlohmann::ordered_json> placed_;
    std::vector<Entry> book_;  // placement order
    int positions_reads_ = 0;
    long next_id_ = 26121400001;
};

// The desk is built before the server and outlives it, so no handler runs on a destroyed desk.
class FyersOrderService : public FyersOrderDesk, public StandInServer {
public:
    explicit FyersOrderService(std::string authorization);
};

}  // namespace quillbrook_test
