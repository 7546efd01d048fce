#pragma once
// Coroutine helpers over one Asio io_context on the main thread.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

template <class T = void>
using Task = boost::asio::awaitable<T>;

// Timed sleep; a zero-length sleep still yields once to the loop.
Task<void> sleep_for(std::chrono::milliseconds duration);

// Awaits `task`; any failure is raised again as a generic Error with the same message.
// Cancellation and interruption pass unchanged.
template <class T>
Task<T> guarded(Task<T> task) {
    std::exception_ptr failure;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            co_return;
        } else {
            co_return co_await std::move(task);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

namespace detail {
struct GatherState {
    explicit GatherState(boost::asio::any_io_executor ex, std::size_t count)
        : wake(ex, boost::asio::steady_timer::time_point::max()), remaining(count) {}
    boost::asio::steady_timer wake;
    std::size_t remaining;
    std::exception_ptr first_failure;
    bool waiting = true;
};
}  // namespace detail

// Runs the tasks concurrently: each starts, in creation order, at the loop's next turn.
// The first failure ends the wait at once and is raised; the other tasks keep running
// and their later failures are dropped. Nothing is cancelled.
inline Task<void> gather(std::vector<Task<void>> tasks) {
    auto ex = co_await boost::asio::this_coro::executor;
    if (tasks.empty()) co_return;
    auto state = std::make_shared<detail::GatherState>(ex, tasks.size());
    // The tasks start at the next turn, after the handlers already queued.
    co_await boost::asio::post(ex, boost::asio::use_awaitable);
    for (auto& task : tasks) {
        boost::asio::co_spawn(ex, std::move(task), [state](std::exception_ptr failure) {
            --state->remaining;
            if (!state->waiting) return;
            if (failure && !state->first_failure) state->first_failure = failure;
            if (state->first_failure || state->remaining == 0) state->wake.cancel();
        });
    }
    while (state->remaining > 0 && !state->first_failure) {
        boost::system::error_code ec;
        co_await state->wake.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    state->waiting = false;
    if (state->first_failure) std::rethrow_exception(state->first_failure);
}

// Runs `task` on `io` until it completes and returns its result (or raises its failure).
// The context is stopped when the task ends, so leftover tasks never keep run() alive.
template <class T>
T run_until_complete(boost::asio::io_context& io, Task<T> task) {
    std::exception_ptr failure;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    bool done = false;
    if constexpr (std::is_void_v<T>) {
        boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
            failure = e;
            done = true;
            io.stop();
        });
    } else {
        boost::asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
            failure = e;
            if (!e) result.emplace(std::move(value));
            done = true;
            io.stop();
        });
    }
    io.restart();
    io.run();
    if (!done) throw Error("event loop stopped before the task completed");
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace quillbrook_core
