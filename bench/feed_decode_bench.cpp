// Cost of turning one binary feed update into what the feed hands out: the decoded update the
// gateway reads, and the "sf" message a record callback receives. Each measured call includes
// everything a call costs, releasing what the previous call left. The floor reads the same
// bytes with the plainest code that does the same work.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bare_feed.hpp"
#include "latency.hpp"
#include "quillbrook_core/platform/fyers/data_socket.hpp"
#include "support/fyers_market.hpp"

using namespace quillbrook_core;
using quillbrook_test::FyersMarketService;

namespace {

std::vector<std::int32_t> values(std::int32_t ltp) {
    std::vector<std::int32_t> v(21, 0);
    v[0] = ltp;
    v[1] = 1000;
    v[2] = v[3] = 1700000000;
    v[20] = 80000;
    return v;
}

// A decoder bound to one topic and two data frames, each one full update of it; their prices
// differ, so every decode of the next frame emits.
struct Feed {
    Feed() {
        decoder.watch("sf|nse_cm|3045", "NSE:SBIN-EQ");
        std::vector<fyers::FeedUpdate> first;
        decoder.decode(FyersMarketService::data_frame(
                           1, {FyersMarketService::snapshot_item(3, "sf|nse_cm|3045", values(81000), 1, 2)}),
                       first);
    }
    const std::string& next() { return frames[i++ & 1]; }

    fyers::FeedDecoder decoder;
    const std::string frames[2] = {
        FyersMarketService::data_frame(2, {FyersMarketService::update_item(3, values(81005))}),
        FyersMarketService::data_frame(3, {FyersMarketService::update_item(3, values(81010))}),
    };
    std::size_t i = 0;
};

void BM_DecodeOneUpdate(benchmark::State& state) {
    Feed feed;
    std::vector<fyers::FeedUpdate> updates;
    measure_batched(state, [&] {
        updates.clear();
        feed.decoder.decode(feed.next(), updates);
        return updates.size();
    });
}
BENCHMARK(BM_DecodeOneUpdate);

// The same update as the message a record callback (On_message) receives, freed after use.
void BM_DecodeOneUpdateToRecord(benchmark::State& state) {
    Feed feed;
    std::vector<Record> messages;
    measure_batched(state, [&] {
        messages.clear();
        feed.decoder.decode(feed.next(), messages);
        return messages.size();
    });
}
BENCHMARK(BM_DecodeOneUpdateToRecord);

// Floor: the plainest decode of the same bytes.
void BM_FloorBareDecode(benchmark::State& state) {
    Feed feed;
    const std::string symbol = "NSE:SBIN-EQ";
    std::vector<BareTopic> topics(8);
    topics[3] = {.bound = true, .symbol = &symbol};
    std::vector<BareTopic> out;
    measure_batched(state, [&] {
        out.clear();
        bare_decode(feed.next(), topics, out);
        return out.size();
    });
}
BENCHMARK(BM_FloorBareDecode);

}  // namespace

BENCHMARK_MAIN();
