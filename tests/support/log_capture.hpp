#pragma once
// Collects the process logger's lines for the life of the object. The lines may be read while
// other threads (a feed's) still log.
#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "quillbrook_core/common/logger.hpp"

namespace quillbrook_test {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        sink_->set_pattern("%l %v");
        quillbrook_core::logger().sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = quillbrook_core::logger().sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each line as "<level> <text>", e.g. "error Stoploss is required".
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(sink_->text());
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
    long count(const std::string& line) const {
        const auto all = lines();
        return std::count(all.begin(), all.end(), line);
    }

private:
    // Formats under the sink's own lock, and is read under it.
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(message, formatted);
            text_.append(formatted.data(), formatted.size());
        }
        void flush_() override {}

    private:
        std::string text_;
    };

    std::shared_ptr<Sink> sink_;
};

}  // namespace quillbrook_test
