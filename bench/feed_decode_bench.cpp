// Cost of turning one binary feed update into what the feed hands out: the decoded update the
// gateway reads, and the "sf" message a record callback receives. Each measured call includes
// everything a call costs, releasing what the previous call left. The floor reads the same
// bytes with the plainest code that does the same work.
#include <benchmark/benchmark.h>

#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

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

// Floor: the frame and item headers checked, the topic's state found by its id in a flat table,
// the values read big-endian, compared, stored, and the changed state copied out.
struct BareTopic {
    bool bound = false;
    std::array<std::int32_t, 21> values{};
};

std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

bool bare_decode(const std::string& frame, std::vector<BareTopic>& topics, std::vector<BareTopic>& out) {
    const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
    const auto* end = p + frame.size();
    if (end - p < 9 || p[2] != 6) return false;
    unsigned count = unsigned{p[7]} << 8 | p[8];
    p += 9;
    for (unsigned item = 0; item < count; ++item) {
        if (end - p < 4 || p[0] != 85) return false;
        const unsigned id = unsigned{p[1]} << 8 | p[2];
        const unsigned nfields = p[3];
        p += 4;
        if (static_cast<unsigned>(end - p) < 4 * nfields) return false;
        if (id >= topics.size() || !topics[id].bound) {
            p += 4 * nfields;
            continue;
        }
        BareTopic& topic = topics[id];
        bool changed = false;
        for (unsigned i = 0; i < nfields; ++i, p += 4) {
            const auto value = static_cast<std::int32_t>(be32(p));
            if (value == INT32_MIN || i >= topic.values.size() || topic.values[i] == value) continue;
            topic.values[i] = value;
            changed = true;
        }
        if (changed) out.push_back(topic);
    }
    return true;
}

void BM_FloorBareDecode(benchmark::State& state) {
    Feed feed;
    std::vector<BareTopic> topics(8);
    topics[3].bound = true;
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
