/*
 * Builds the process logger once, on first call, through a thread-safe static. It uses a
 * multithreaded stderr sink, a bare message pattern and a debug threshold, and flushes every
 * message.
 */
#include "quillbrook_core/common/logger.hpp"

#include <spdlog/sinks/stdout_sinks.h>

#include <memory>

namespace quillbrook_core {

spdlog::logger& logger() {
    static const std::shared_ptr<spdlog::logger> instance = [] {
        auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        auto log = std::make_shared<spdlog::logger>("quillbrook", sink);
        log->set_pattern("%v");
        log->set_level(spdlog::level::debug);
        log->flush_on(spdlog::level::debug);
        return log;
    }();
    return *instance;
}

}  // namespace quillbrook_core
