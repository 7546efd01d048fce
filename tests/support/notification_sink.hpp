#pragma once
// Stand-in notification service: accepts WebSocket connections on 127.0.0.1 and records every
// frame it receives, with the request target and the arrival time.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace quillbrook_test {

struct SinkFrame {
    std::string target;
    bool binary = false;
    std::string payload;
    std::chrono::steady_clock::time_point at;
};

class NotificationSink {
public:
    NotificationSink();
    ~NotificationSink();
    NotificationSink(const NotificationSink&) = delete;
    NotificationSink& operator=(const NotificationSink&) = delete;

    std::string url() const;  // ws://127.0.0.1:<port>
    // Refuse the next handshakes with HTTP 404.
    void refuse(bool refuse);
    // Close every open connection with a close handshake.
    void close_connections();
    // Stop reading (frames, pings and opening handshakes wait), or read again.
    void stall(bool stall);

    std::vector<SinkFrame> frames() const;
    std::vector<std::string> targets() const;  // of every accepted connection
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const;
    bool wait_for_connections(std::size_t count, std::chrono::milliseconds timeout) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillbrook_test
