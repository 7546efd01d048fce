// The road of one feed message: the gateway builds its Tick and hands it to each subscribed
// instrument's on_tick, which keeps it and queues its price on the relay. With 1, 100 or 1000
// subscribed instruments (one matching per message): from the decoded update (the feed's own
// road), from its record (on_message), and from the raw frame (decode, then the road). The
// floor is the simplest fan-out of the same messages over plain structs.
#include <benchmark/benchmark.h>
#include <spdlog/logger.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "latency.hpp"
#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/platform/fyers/data_socket.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "quillbrook_core/platform/http/session.hpp"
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

std::string topic_of(int i) { return "sf|nse_cm|" + std::to_string(10000 + i); }

std::vector<std::int32_t> feed_values(int i, int move) {
    std::vector<std::int32_t> values(21, 0);
    values[0] = 80000 + i + move;
    values[1] = 1000 + move;
    values[2] = values[3] = 1772600000 + move;
    values[20] = 79000;
    return values;
}

// A run with `count` subscribed instruments; the feed itself is not connected. `frames` hold,
// for each instrument in turn, data frames of one update whose price moves each time.
struct Run {
    static constexpr int moves = 8;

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

        for (int i = 0; i < count; ++i) {
            decoder.watch(topic_of(i), "NSE:S" + std::to_string(i) + "-EQ");
            decoder.decode(FyersMarketService::data_frame(1, {FyersMarketService::snapshot_item(
                                                                 static_cast<std::uint16_t>(i), topic_of(i),
                                                                 feed_values(i, 0), 1, 2)}),
                           updates);
        }
        messages.clear();
        for (const auto& update : updates) messages.push_back(fyers::to_record(update));
        for (int move = 1; move <= moves; ++move) {
            for (int i = 0; i < count; ++i) {
                frames.push_back(FyersMarketService::data_frame(
                    2, {FyersMarketService::update_item(static_cast<std::uint16_t>(i), feed_values(i, move))}));
            }
        }
    }

    quillbrook_test::TempHome home;
    quillbrook_test::ScratchDir data;
    FyersMarketService market;
    Algorithm algorithm{Algorithm::Bare{}};
    std::unique_ptr<DataManager> gateway;
    std::vector<std::shared_ptr<BrokerSymbol>> instruments;
    fyers::FeedDecoder decoder;
    std::vector<fyers::FeedUpdate> updates;  // one per instrument, as decoded
    std::vector<Record> messages;            // the same, as records
    std::vector<std::string> frames;
};

void BM_OnUpdate(benchmark::State& state) {
    Run run(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    const std::size_t n = run.updates.size();
    measure_batched(state, [&] { run.gateway->on_update(run.updates[i++ % n]); });
}
BENCHMARK(BM_OnUpdate)->Arg(1)->Arg(100)->Arg(1000);

void BM_OnMessage(benchmark::State& state) {
    Run run(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    const std::size_t n = run.messages.size();
    measure_batched(state, [&] { run.gateway->on_message(run.messages[i++ % n]); });
}
BENCHMARK(BM_OnMessage)->Arg(1)->Arg(100)->Arg(1000);

// Subscribing the Nth instrument: a second gateway holds the first N - 1 instruments; the time
// is that of subscribing the Nth there, the feed's symbol-token call to the local market included.
void BM_SubscribeNth(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    static std::unique_ptr<Run> run;
    if (!run || static_cast<int>(run->instruments.size()) != count) {
        run.reset();
        run = std::make_unique<Run>(count);
    }
    std::vector<double> ns;
    for (auto _ : state) {
        DataManager gateway(nullptr, run->algorithm.strategyrun.get());
        for (int i = 0; i + 1 < count; ++i) gateway.subscribe(run->instruments[i]);
        const auto t0 = steady_clock::now();
        gateway.subscribe(run->instruments.back());
        const duration<double> took = steady_clock::now() - t0;
        state.SetIterationTime(took.count());
        ns.push_back(duration<double, std::nano>(took).count());
    }
    std::sort(ns.begin(), ns.end());
    state.counters["median_ns"] = ns[ns.size() / 2];
}
BENCHMARK(BM_SubscribeNth)->Arg(100)->Arg(1000)->Arg(5000)->UseManualTime()->Iterations(5)->Unit(benchmark::kMicrosecond);

// Floor of a subscription: the feed's symbol-token call for one symbol alone, to the same market.
void BM_FloorSymbolTokenCall(benchmark::State& state) {
    FyersMarketService market;
    market.add_instrument({.symbol = "NSE:S0-EQ", .fytoken = "101000000010000"});
    Record body = {{"symbols", {"NSE:S0-EQ"}}};
    const std::string url = market.rest_url() + "/data/symbol-token";
    const HttpHeaders headers{{"Authorization", market.access_token()}};
    measure(state, [&] { return Record::parse(http_session().post_json(url, body, headers).body).size(); });
}
BENCHMARK(BM_FloorSymbolTokenCall)->Iterations(200)->Unit(benchmark::kMicrosecond);

// From the raw frame: decode it, then the road of each update it gives.
void BM_FromRawBytes(benchmark::State& state) {
    Run run(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    const std::size_t n = run.frames.size();
    std::vector<fyers::FeedUpdate> updates;
    measure_batched(state, [&] {
        updates.clear();
        run.decoder.decode(run.frames[i++ % n], updates);
        for (const auto& update : updates) run.gateway->on_update(update);
        return updates.size();
    });
}
BENCHMARK(BM_FromRawBytes)->Arg(1)->Arg(100)->Arg(1000);

// Floor: each message's symbol found in a hash map, the price kept by each of its instruments
// under a lock, and the topic's pending price set in a guarded table.
struct BareInstrument {
    std::mutex mutex;
    double ltp = 0.0;
    std::int64_t timestamp = 0;
    std::size_t topic = 0;
};
struct BareRelay {
    std::mutex mutex;
    std::vector<double> pending;
};

void BM_FloorFanOut(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<BareInstrument>> instruments;
    std::unordered_map<std::string, std::vector<BareInstrument*>> by_symbol;
    std::vector<std::pair<std::string, double>> messages;
    BareRelay relay;
    relay.pending.resize(count);
    for (int i = 0; i < count; ++i) {
        instruments.push_back(std::make_unique<BareInstrument>());
        instruments.back()->topic = i;
        const std::string symbol = "NSE:S" + std::to_string(i) + "-EQ";
        by_symbol[symbol].push_back(instruments.back().get());
        messages.emplace_back(symbol, 800.0 + i);
    }
    std::size_t i = 0;
    measure_batched(state, [&] {
        const auto& [symbol, ltp] = messages[i++ % messages.size()];
        auto found = by_symbol.find(symbol);
        if (found == by_symbol.end()) return;
        for (BareInstrument* instrument : found->second) {
            {
                std::lock_guard lock(instrument->mutex);
                instrument->ltp = ltp;
                instrument->timestamp = 1772600000;
            }
            std::lock_guard lock(relay.mutex);
            relay.pending[instrument->topic] = ltp;
        }
    });
}
BENCHMARK(BM_FloorFanOut)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
