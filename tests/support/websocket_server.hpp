#pragma once
// A WebSocket server on 127.0.0.1 for the local stand-ins (ws:// or wss:// with a
// self-signed certificate made at start). It runs on its own thread; handlers are called
// there. All Beast server code lives in websocket_server.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quillbrook_test {

class WebSocketServer;

// One accepted connection. Its methods may be called from any thread.
class ServerSession {
public:
    virtual ~ServerSession();
    virtual const std::string& target() const = 0;
    virtual void send(bool binary, std::string payload) = 0;
    // Close handshake (code "normal").
    virtual void close() = 0;
    // Drops the TCP connection without a close handshake.
    virtual void drop() = 0;
};
using SessionPtr = std::shared_ptr<ServerSession>;

struct ServerHandlers {
    // Decides from the request target whether to upgrade; a refused request gets HTTP 404.
    std::function<bool(const std::string& target)> accept;
    std::function<void(const SessionPtr&)> on_open;
    std::function<void(const SessionPtr&, bool binary, const std::string& payload)> on_frame;
    std::function<void(const SessionPtr&)> on_close;
};

class WebSocketServer {
public:
    explicit WebSocketServer(ServerHandlers handlers, bool tls = false);
    ~WebSocketServer();
    WebSocketServer(const WebSocketServer&) = delete;
    WebSocketServer& operator=(const WebSocketServer&) = delete;

    // Stops serving and joins the server thread; sessions still held elsewhere must be
    // released after this and before the server is destroyed.
    void stop();

    // While refusing, every new TCP connection is reset at once.
    void refuse_connections(bool refuse);
    // TCP connections accepted so far, refused ones included.
    int connections() const;
    // While stalled, no session starts a read (opening handshakes and frames wait), so the
    // clients' pings go unanswered; a read already waiting still takes one frame. Reading
    // resumes when the stall ends.
    void stall(bool stall);

    std::uint16_t port() const;
    // "ws://127.0.0.1:<port>" or "wss://127.0.0.1:<port>".
    std::string url() const;
    // The self-signed certificate (PEM) of a TLS server, for a client's trust store.
    const std::string& certificate_pem() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace quillbrook_test
