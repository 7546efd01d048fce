// Decoded feed messages through DataManager.on_message to each instrument's on_tick and the
// relay's queue, with 1, 100 or 1000 subscribed instruments (one matching per message).
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/platform/fyers/data_socket.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/fyers_market.hpp"
#include "support/market_run.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

using namespace quillbrook_core;
using namespace std::chrono;
using quillbrook_test::FyersMarketService;

namespace {

Record run_record() {
    const Record config = {{"username", "XA12345"},      {"totp_key", "JBSWY3DPEHPK3PXP"}, {"pin", "4321"},
                           {"client_id", "APPID01-100"}, {"secret_key", "s"},              {"redirect_url", "https://x/cb"}};
    const Record account = {{"id", 1},          {"broker_uid", "XA12345"},  {"broker_title", "Fyers"},
                            {"broker_name", "fyers"}, {"broker_config", config}};
    return {{"id", 7}, {"key", "run42"}, {"secret", "s"}, {"mode", "Paper"}, {"tz", "Asia/Kolkata"},
            {"project", {{"broker", account}, {"feedvendor", account}}}};
}

Record instrument_record(int i) {
    return {{"id", i},
            {"assetclass", "Cash"},
            {"instrumentclass", "Equity"},
            {"expiry_period", nullptr},
            {"expiry_date", nullptr},
            {"strike_price", nullptr},
            {"option_type", nullptr},
            {"symbol_name", "S" + std::to_string(i)},
            {"symbol_token", std::to_string(i)},
            {"exchange_token", 10000 + i},
            {"data_token", "NSE:S" + std::to_string(i) + "-EQ"},
            {"rootmark",
             {{"id", 1}, {"exchange", "NSE"}, {"key", "S"}, {"type", "Stock"}, {"lot_size", 1}, {"strike_size", 1},
              {"weekly_expiry_day", ""}, {"monthly_expiry_day", "Thursday"}}}};
}

// A run with `count` subscribed instruments; the feed itself is not connected.
struct Run {
    explicit Run(int count) {
        for (int i = 0; i < count; ++i) {
            market.add_instrument({.symbol = "NSE:S" + std::to_string(i) + "-EQ",
                                   .fytoken = "1010000000" + std::to_string(10000 + i)});
        }
        quillbrook_test::write_market_token(market, home);
        algorithm.args_manager = quillbrook_test::market_settings(market, "ws://127.0.0.1:1");
        const LocalSeconds start = local_days{frame::parse_date("2026-03-04").time_since_epoch()} + hours{10};
        algorithm.strategyrun = std::make_shared<AlgoSession>(
            run_record(), &algorithm, AlgoSessionOptions{.clock_start = start, .data_dir = data.path()});
        algorithm.alertrelay = std::make_shared<NotificationManager>("ws://127.0.0.1:1", "run42");
        gateway = std::make_unique<DataManager>(nullptr, algorithm.strategyrun.get());
        logger().set_level(spdlog::level::err);  // the quote log lines are not what is measured
        for (int i = 0; i < count; ++i) instruments.push_back(BrokerSymbol::create(instrument_record(i), algorithm, *gateway));
        logger().set_level(spdlog::level::debug);

        // Messages as the feed decodes them, one per instrument, prices moving.
        fyers::FeedDecoder decoder;
        std::vector<Record> decoded;
        for (int i = 0; i < count; ++i) {
            const std::string topic = "sf|nse_cm|" + std::to_string(10000 + i);
            decoder.watch(topic, "NSE:S" + std::to_string(i) + "-EQ");
            std::vector<std::int32_t> values(21, 0);
            values[0] = 80000 + i;
            values[1] = 1000;
            values[2] = values[3] = 1772600000;
            values[20] = 79000;
            decoder.decode(FyersMarketService::data_frame(
                               1, {FyersMarketService::snapshot_item(static_cast<std::uint16_t>(i), topic, values, 1, 2)}),
                           decoded);
        }
        messages = std::move(decoded);
    }

    quillbrook_test::TempHome home;
    quillbrook_test::ScratchDir data;
    FyersMarketService market;
    Algorithm algorithm{Algorithm::Bare{}};
    std::unique_ptr<DataManager> gateway;
    std::vector<std::shared_ptr<BrokerSymbol>> instruments;
    std::vector<Record> messages;
};

void BM_OnMessage(benchmark::State& state) {
    Run run(static_cast<int>(state.range(0)));
    std::vector<double> ns;
    ns.reserve(1 << 22);
    std::size_t i = 0;
    const std::size_t n = run.messages.size();
    for (auto _ : state) {
        const Record& message = run.messages[i++ % n];
        const auto t0 = steady_clock::now();
        run.gateway->on_message(message);
        ns.push_back(duration<double, std::nano>(steady_clock::now() - t0).count());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[std::min(ns.size() - 1, ns.size() * 99 / 100)];
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnMessage)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
