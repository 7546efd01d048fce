#pragma once
// The broker of a run that trades at a live Fyers account: capital from the account's funds,
// orders sent once and booked only when the broker reports them filled, and the entry price
// read from the account's net positions.
#include <chrono>
#include <memory>

#include "quillbrook_core/brokers/deskcore.hpp"

namespace quillbrook_core {

class FyersTokenManager;

class FyersBroker : public BaseBroker {
public:
    // The base first (market-data sign-in), then the trading account's sign-in with the six
    // entries of the trading-broker record's broker_config; a missing entry fails with KeyError.
    FyersBroker(Api* api, AlgoSession* strategyrun);
    ~FyersBroker() override;

    Task<CodeTable> get_fillstyles() override;
    Task<CodeTable> get_tradesides() override;
    Task<CodeTable> get_marginplans() override;
    // Available balance (the ninth fund entry) and total balance (the first); the session's
    // capitals when the account lists no funds.
    Task<void> set_capital() override;
    // Sends the order once, then reads the order book at once and once a second until the
    // broker reports it filled; rejected, cancelled or expired orders fail with the broker's
    // message, and an order still open after `order_wait` fails. Only a filled order is stored,
    // listed and booked.
    Task<void> place_order(OrderRequest request) override;
    // The net average and id of the account's net position of the order's symbol, side and
    // product, read once a second, the first read after one second; fails after `order_wait`.
    Task<Record> get_enter_position_info(std::shared_ptr<Order> order, std::shared_ptr<PositionRecord> trade) override;
    // The order's own price and position id; no broker call.
    Task<Record> get_exit_position_info(std::shared_ptr<Order> order) override;

    std::unique_ptr<FyersTokenManager> token_manager;
    // Bound of the fill wait and of the net-position wait (the run's order_wait setting).
    std::chrono::seconds order_wait;
};

}  // namespace quillbrook_core
