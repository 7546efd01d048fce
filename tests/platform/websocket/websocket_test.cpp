/*
 * Checks websocket::Connection against a local WebSocketServer. It covers a text and a binary
 * round trip with the request target passed through untouched, TLS verification driven by
 * SSL_CERT_FILE and SSL_CERT_DIR, a handshake timeout, and how failures to open are reported. Each
 * test runs a coroutine to completion with run_until_complete on its own io_context. error_of
 * yields the thrown message, which must name the service, the URL and the reason.
 */
#include "quillbrook_core/platform/websocket/websocket.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "quillbrook_core/common/errors.hpp"
#include "support/error_of.hpp"
#include "support/websocket_server.hpp"

using namespace quillbrook_core;
using quillbrook_test::error_of;
using quillbrook_test::ServerHandlers;
using quillbrook_test::SessionPtr;
using quillbrook_test::WebSocketServer;

namespace {

// Echo server recording the request target; binary frames are echoed reversed.
struct EchoServer {
    // The handlers come from a lambda invoked in the initializer so they can capture this. server
    // is declared last, so mutex and targets exist before it is built and it is destroyed before
    // them.
    explicit EchoServer(bool tls = false)
        : server(
              [this] {
                  ServerHandlers handlers;
                  handlers.on_open = [this](const SessionPtr& session) {
                      // on_open runs on the server's side while the test may read targets, so both
                      // sides take the lock.
                      std::lock_guard lock(mutex);
                      targets.push_back(session->target());
                  };
                  handlers.on_frame = [](const SessionPtr& session, bool binary, const std::string& payload) {
                      // Replies differ from what was sent, reversed for binary and prefixed for
                      // text, so an echo cannot pass for the original.
                      session->send(binary, binary ? std::string(payload.rbegin(), payload.rend()) : "echo:" + payload);
                  };
                  return handlers;
              }(),
              tls) {}
    std::mutex mutex;
    std::vector<std::string> targets;
    WebSocketServer server;
};

// Sends one text frame and one binary frame, reading the reply to each before sending the next,
// then closes; the frames are returned in that order.
Task<std::vector<websocket::Frame>> exchange(std::string url) {
    auto connection = co_await websocket::Connection::open(url);
    std::vector<websocket::Frame> frames;
    co_await connection->send_text("hello");
    frames.push_back(co_await connection->read());
    // The length is given so the embedded zero byte stays in the payload; a plain C string would
    // end there.
    std::string bytes("\x01\x02\x00\x03", 4);
    co_await connection->send_binary(bytes);
    frames.push_back(co_await connection->read());
    co_await connection->close();
    co_return frames;
}

}  // namespace

TEST(WebSocketConnection, ExchangesTextAndBinaryFramesAndSendsTheTarget) {
    EchoServer echo;
    boost::asio::io_context io;
    // The target has a percent escape and a query, and the server must see both exactly as
    // written.
    auto frames = run_until_complete(io, exchange(echo.server.url() + "/chats/run%201?x=1"));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].binary);
    EXPECT_EQ(frames[0].payload, "echo:hello");
    EXPECT_TRUE(frames[1].binary);
    EXPECT_EQ(frames[1].payload, std::string("\x03\x00\x02\x01", 4));
    std::lock_guard lock(echo.mutex);
    EXPECT_EQ(echo.targets, std::vector<std::string>{"/chats/run%201?x=1"});
}

TEST(WebSocketConnection, SecureConnectionVerifiesTheServerCertificate) {
    EchoServer echo(/*tls=*/true);
    boost::asio::io_context io;
    // Not in the trust store: refused.
    auto empty = std::filesystem::temp_directory_path() / ("qb-empty-ca-" + std::to_string(::getpid()) + ".pem");
    std::ofstream(empty) << "";
    ::setenv("SSL_CERT_FILE", empty.c_str(), 1);
    ::setenv("SSL_CERT_DIR", empty.c_str(), 1);
    const std::string untrusted = error_of([&] { run_until_complete(io, exchange(echo.server.url() + "/x")); });
    // rfind at position 0 tests only the prefix; the reason after it comes from the TLS layer.
    EXPECT_EQ(untrusted.rfind("cannot connect to the WebSocket service at " + echo.server.url() + "/x: ", 0), 0u)
        << untrusted;

    // Trusted: the exchange works over TLS, by IP address and by host name.
    auto trusted = std::filesystem::temp_directory_path() / ("qb-test-ca-" + std::to_string(::getpid()) + ".pem");
    // Writing the server's own certificate as the bundle makes it trusted, and the exchange must
    // then succeed both at url() and under the name localhost.
    std::ofstream(trusted) << echo.server.certificate_pem();
    ::setenv("SSL_CERT_FILE", trusted.c_str(), 1);
    auto frames = run_until_complete(io, exchange(echo.server.url() + "/x"));
    EXPECT_EQ(frames.at(0).payload, "echo:hello");
    auto by_name = "wss://localhost:" + std::to_string(echo.server.port()) + "/x";
    EXPECT_EQ(run_until_complete(io, exchange(by_name)).at(0).payload, "echo:hello");
    ::unsetenv("SSL_CERT_FILE");
    ::unsetenv("SSL_CERT_DIR");
    std::filesystem::remove(empty);
    std::filesystem::remove(trusted);
}

TEST(WebSocketConnection, ASilentServerIsDroppedAfterTheTimeout) {
    WebSocketServer server(ServerHandlers{});
    server.stall(true);  // no opening handshake is answered
    boost::asio::io_context io;
    std::string url = server.url() + "/x";
    // The service name and the 200 ms timeout both show up in the expected message below.
    websocket::Options options{.service = "the silent service", .timeout = std::chrono::milliseconds(200)};
    EXPECT_EQ(error_of([&] { run_until_complete(io, websocket::Connection::open(url, options)); }),
              "cannot connect to the silent service at " + url + ": The socket was closed due to a timeout");
    server.stall(false);
}

TEST(WebSocketConnection, FailuresToOpenAreRaised) {
    ServerHandlers refusing;
    refusing.accept = [](const std::string&) { return false; };
    WebSocketServer server(refusing);
    boost::asio::io_context io;
    // Refused handshake, closed port: the service, its URL and the reason, without the source
    // location a system error carries.
    EXPECT_EQ(error_of([&] { run_until_complete(io, exchange(server.url() + "/chats/k")); }),
              "cannot connect to the WebSocket service at " + server.url() +
                  "/chats/k: The WebSocket handshake was declined by the remote peer");
    EXPECT_EQ(error_of([&] { run_until_complete(io, exchange("ws://127.0.0.1:1/x")); }),
              "cannot connect to the WebSocket service at ws://127.0.0.1:1/x: Connection refused");
    // Not a WebSocket URL.
    for (std::string url : {"http://127.0.0.1:80/x", "ws//127.0.0.1/x", "not a url", "ws:///path"}) {
        EXPECT_THROW(run_until_complete(io, exchange(url)), Error) << url;
    }
}
