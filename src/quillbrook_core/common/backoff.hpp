#pragma once
// Waits between attempts to reach a lost service again: doubling from `first`, never above `cap`,
// and attempts never end.
#include <algorithm>
#include <chrono>

namespace quillbrook_core {

struct Backoff {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds cap{10000};

    // The wait before retry `attempt` (0 for the first).
    std::chrono::milliseconds delay(int attempt) const {
        auto wait = first;
        for (int i = 0; i < attempt && wait < cap && wait.count() > 0; ++i) wait *= 2;
        return std::min(wait, cap);
    }
};

}  // namespace quillbrook_core
