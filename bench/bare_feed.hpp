#pragma once
// The plainest decode of binary feed data frames, for the floors beside the feed's figures: the
// frame and item headers checked, the topic's state found by its id in a flat table, the values
// read big-endian, compared, stored, and the changed state copied out.
#include <array>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

struct BareTopic {
    bool bound = false;
    const std::string* symbol = nullptr;
    std::array<std::int32_t, 21> values{};
};

inline std::uint32_t be32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

inline bool bare_decode(const std::string& frame, std::vector<BareTopic>& topics, std::vector<BareTopic>& out) {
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
