#pragma once
// A live run assembled piece by piece on a real store file: the demo document loaded with a
// trading-broker account of the chosen kind, the simulated Fyers service (market data and the
// order desk on one server), both Fyers accounts signed in from their token files of the day,
// the session clock pinned before the open (the feed stays unconnected) and the relay built but
// never connected. Coroutines run on the fixture's own io_context.
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/record.hpp"
#include "support/fyers_market.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace quillbrook_core {
class BrokerSymbol;
}  // namespace quillbrook_core

namespace quillbrook_test {

// The six Fyers sign-in entries of an account.
quillbrook_core::Record fyers_config(const std::string& username, const std::string& client_id);

struct LiveRunOptions {
    std::chrono::sys_days day{std::chrono::year{2026} / 12 / 15};
    std::string broker_name = "Fyers";
    // broker_config of the trading-broker record; null: the Fyers trading account below.
    quillbrook_core::Record trading_config = nullptr;
    // Extra settings ("--angelone-url=...").
    std::vector<std::string> settings{};
    std::chrono::seconds order_wait{3};
};

class LiveRun {
public:
    static constexpr const char* TRADING_USER = "XT54321";
    static constexpr const char* TRADING_CLIENT = "TRADE01-100";
    static constexpr const char* TRADING_TOKEN = "trading-access-token";
    static constexpr const char* FEED_USER = "XA12345";
    static constexpr const char* FEED_CLIENT = "APPID01-100";

    explicit LiveRun(LiveRunOptions options = {});
    ~LiveRun();
    LiveRun(const LiveRun&) = delete;
    LiveRun& operator=(const LiveRun&) = delete;

    // Builds the run's broker (the class given) and initializes it.
    template <class Broker>
    Broker& build() {
        auto broker = std::make_shared<Broker>(algorithm.api.get(), algorithm.strategyrun.get());
        Broker& ref = *broker;
        algorithm.dealerhub = std::move(broker);
        algorithm.dealerhub->initialize();
        return ref;
    }

    // The cash instrument of an underlying of the catalogue, through the broker's resolution.
    std::shared_ptr<quillbrook_core::BrokerSymbol> equity(const std::string& key);

    template <class T>
    T run(quillbrook_core::Task<T> task) {
        return quillbrook_core::run_until_complete(io, std::move(task));
    }

    TempHome home;
    ScratchDir dir;
    FyersMarketService market;
    std::filesystem::path database;
    quillbrook_core::Record document;
    boost::asio::io_context io;
    quillbrook_core::Algorithm algorithm{quillbrook_core::Algorithm::Bare{}};
};

}  // namespace quillbrook_test
