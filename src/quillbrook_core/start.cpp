#include "quillbrook_core/start.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <exception>
#include <optional>

#include "quillbrook_core/application.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/platform/dotenv/dotenv.hpp"

namespace quillbrook_core {

namespace {

// Ends the process by `signal` with its default action, as if nothing had caught it.
[[noreturn]] void end_by_signal(int signal) {
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace

bool start() {
    // The loop outlives the application, whose sockets and timers were made on it.
    boost::asio::io_context io;
    std::optional<Application> application;
    int interrupted_by = 0;
    try {
        load_dotenv(ArgsManager::env_file(), true);
        // Built before the loop runs: the constructor may block until the open, and an interrupt
        // meanwhile ends the process by the signal's default action.
        application.emplace();
        // While the loop runs, SIGINT and SIGTERM stop it; the run then ends unlogged.
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([&](const boost::system::error_code& error, int signal) {
            if (error) return;
            interrupted_by = signal;
            io.stop();
        });
        try {
            run_until_complete(io, application->start());
        } catch (...) {
            if (interrupted_by != 0) end_by_signal(interrupted_by);
            throw;
        }
        signals.cancel();
        return true;
    } catch (const Interrupted&) {
        end_by_signal(interrupted_by != 0 ? interrupted_by : SIGINT);
    } catch (...) {
        logger().debug("{}", error_message(std::current_exception()));
        return false;
    }
}

}  // namespace quillbrook_core
