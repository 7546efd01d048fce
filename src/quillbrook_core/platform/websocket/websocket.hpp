#pragma once
// WebSocket client connection (ws:// and wss://). All Beast code stays in websocket.cpp.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "quillbrook_core/common/async.hpp"

namespace quillbrook_core::websocket {

// One received message.
struct Frame {
    bool binary = false;
    std::string payload;
};

struct Options {
    // Named in failures: "cannot connect to the notification service at ws://...: Connection refused".
    std::string service = "the WebSocket service";
    // Bound on connecting and on the opening handshake; a peer silent this long (pinged at
    // half of it) is dropped.
    std::chrono::milliseconds timeout{30000};
};

// A client connection bound to the executor it was opened on. Every operation runs on that
// executor's thread: at most one send and one read may be pending at a time. A thread that
// wants to block runs these coroutines on an io_context of its own.
class Connection {
public:
    // Opens `url` (ws:// or wss://) and completes the opening handshake. For wss:// the
    // server's certificate chain and host name are verified against the default trust store
    // (OpenSSL honours SSL_CERT_FILE / SSL_CERT_DIR). A failure is an Error naming the service,
    // the URL and the reason; cancellation passes unchanged.
    static Task<std::unique_ptr<Connection>> open(std::string url, Options options);
    // With the default options (no default argument: g++ 12 would destroy that temporary twice
    // inside a co_await).
    static Task<std::unique_ptr<Connection>> open(std::string url);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Task<void> send_text(std::string_view text);
    Task<void> send_binary(std::string_view bytes);
    // The next message; fails when the connection closes (websocket::error::closed on a clean close).
    Task<Frame> read();
    // Close handshake with code "normal".
    Task<void> close();
    // Drops the transport at once; pending operations complete with an error.
    void shutdown() noexcept;

    struct Impl;

private:
    explicit Connection(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quillbrook_core::websocket
