/*
 * Implements the timed coroutine sleep on the calling coroutine's own executor.
 */
#include "quillbrook_core/common/async.hpp"

namespace quillbrook_core {

Task<void> sleep_for(std::chrono::milliseconds duration) {
    auto ex = co_await boost::asio::this_coro::executor;
    // A zero or negative duration posts once, so the caller still yields to the loop.
    if (duration <= std::chrono::milliseconds::zero()) {
        co_await boost::asio::post(ex, boost::asio::use_awaitable);
        co_return;
    }
    boost::asio::steady_timer timer(ex, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace quillbrook_core
