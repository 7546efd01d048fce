// The road of one feed message: the gateway builds its Tick and hands it to each subscribed
// instrument's on_tick, which keeps it and queues its price on the relay. With 1, 100 or 1000
// subscribed instruments (one matching per message): from the decoded update (the feed's own
// road), from its record (on_message), and from the raw frame (decode, then the road). The
// floors: the simplest fan-out of the same messages over plain structs, and for the raw frame
// the plainest decode of the same bytes followed by that fan-out.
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

#include "bare_feed.hpp"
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

// For each of `count` instruments in turn, data frames of one update whose price moves each time.
std::vector<std::string> road_frames(int count) {
    constexpr int moves = 8;
    std::vector<std::string> frames;
    for (int move = 1; move <= moves; ++move) {
        for (int i = 0; i < count; ++i) {
            frames.push_back(FyersMarketService::data_frame(
                2, {FyersMarketService::update_item(static_cast<std::uint16_t>(i), feed_values(i, move))}));
        }
    }
    return frames;
}

// A run with `count` subscribed instruments; the feed itself is not connected.
struct Run {
    explicit Run(int count) : frames(road_frames(count)) {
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
    std::vector<std::string> frames;         // road_frames(count)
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

// The simplest fan-out: each message's symbol found in a hash map, the price kept by each of its
// instruments under a lock, and the topic's pending price set in a guarded table.
struct BareInstrument {
    std::mutex mutex;
    double ltp = 0.0;
    std::int64_t timestamp = 0;
    std::size_t topic = 0;
};

class BareFanOut {
public:
    explicit BareFanOut(int count) : pending_(count) {
        for (int i = 0; i < count; ++i) {
            instruments_.push_back(std::make_unique<BareInstrument>());
            instruments_.back()->topic = i;
            symbols_.push_back("NSE:S" + std::to_string(i) + "-EQ");
            by_symbol_[symbols_.back()].push_back(instruments_.back().get());
        }
    }

    // The subscribed symbols, in subscription order.
    const std::vector<std::string>& symbols() const { return symbols_; }

    void deliver(const std::string& symbol, double ltp, std::int64_t timestamp) {
        auto found = by_symbol_.find(symbol);
        if (found == by_symbol_.end()) return;
        for (BareInstrument* instrument : found->second) {
            {
                std::lock_guard lock(instrument->mutex);
                instrument->ltp = ltp;
                instrument->timestamp = timestamp;
            }
            std::lock_guard lock(pending_mutex_);
            pending_[instrument->topic] = ltp;
        }
    }

private:
    std::vector<std::unique_ptr<BareInstrument>> instruments_;
    std::vector<std::string> symbols_;
    std::unordered_map<std::string, std::vector<BareInstrument*>> by_symbol_;
    std::mutex pending_mutex_;
    std::vector<double> pending_;
};

// Floor of the decoded road: the simplest fan-out of one message per call.
void BM_FloorFanOut(benchmark::State& state) {
    BareFanOut fan_out(static_cast<int>(state.range(0)));
    std::vector<std::pair<std::string, double>> messages;
    for (std::size_t i = 0; i < fan_out.symbols().size(); ++i) messages.emplace_back(fan_out.symbols()[i], 800.0 + i);
    std::size_t i = 0;
    measure_batched(state, [&] {
        const auto& [symbol, ltp] = messages[i++ % messages.size()];
        fan_out.deliver(symbol, ltp, 1772600000);
    });
}
BENCHMARK(BM_FloorFanOut)->Arg(1)->Arg(100)->Arg(1000);

// Floor of the raw-frame road: the plainest decode of the same frames, then the simplest fan-out
// of each update it gives, in one call.
void BM_FloorFromRawBytes(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<std::string> frames = road_frames(count);
    BareFanOut fan_out(count);
    std::vector<BareTopic> topics(static_cast<std::size_t>(count));
    for (int t = 0; t < count; ++t) topics[static_cast<std::size_t>(t)] = {.bound = true, .symbol = &fan_out.symbols()[t]};
    std::vector<BareTopic> updates;
    std::size_t i = 0;
    const std::size_t n = frames.size();
    measure_batched(state, [&] {
        updates.clear();
        bare_decode(frames[i++ % n], topics, updates);
        for (const BareTopic& update : updates) fan_out.deliver(*update.symbol, update.values[0] / 100.0, update.values[3]);
        return updates.size();
    });
}
BENCHMARK(BM_FloorFromRawBytes)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
