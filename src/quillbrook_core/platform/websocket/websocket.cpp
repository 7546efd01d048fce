/*
 * Opens WebSocket client connections over plain TCP or TLS with Boost.Beast coroutines and hides
 * the stream type behind `Connection::Impl`. `Connection::open` parses the URL into an Endpoint.
 * `open_impl` then resolves the host, connects under a deadline, runs the TLS handshake for wss
 * and finally the WebSocket handshake; after that the stream's own timeouts and keep-alive pings
 * apply. Each Connection method forwards to the Impl.
 */
#include "quillbrook_core/platform/websocket/websocket.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <chrono>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

namespace {

struct Endpoint {
    bool tls = false;
    std::string host;
    std::string port;
    std::string host_header;
    std::string target;
};

Endpoint parse_endpoint(const std::string& text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) throw Error("Invalid WebSocket URL: " + text);
    Endpoint endpoint;
    const std::string scheme(parsed->scheme());
    if (scheme == "wss") endpoint.tls = true;
    else if (scheme != "ws") throw Error("Invalid WebSocket URL: " + text);
    endpoint.host = std::string(parsed->encoded_host());
    if (endpoint.host.empty()) throw Error("Invalid WebSocket URL: " + text);
    endpoint.port = parsed->has_port() ? std::string(parsed->port()) : (endpoint.tls ? "443" : "80");
    endpoint.host_header = parsed->has_port() ? endpoint.host + ":" + endpoint.port : endpoint.host;
    endpoint.target = std::string(parsed->encoded_path());
    if (endpoint.target.empty()) endpoint.target = "/";
    if (parsed->has_query()) endpoint.target += "?" + std::string(parsed->encoded_query());
    return endpoint;
}

// The opening handshake is bounded; a silent peer is detected by keep-alive pings.
ws::stream_base::timeout client_timeouts(std::chrono::milliseconds timeout) {
    auto timeouts = ws::stream_base::timeout::suggested(beast::role_type::client);
    timeouts.handshake_timeout = timeout;
    // With pings on, Beast pings once half the idle time passes without traffic and drops the
    // connection if nothing arrives by the full time. So `timeout` also bounds how long a dead
    // peer goes unnoticed.
    timeouts.idle_timeout = timeout;
    timeouts.keep_alive_pings = true;
    return timeouts;
}

}  // namespace

// Both stream kinds expose the same four operations, so Connection holds one pointer whatever the
// scheme.
struct Connection::Impl {
    virtual ~Impl() = default;
    virtual Task<void> write(std::string_view data, bool binary) = 0;
    virtual Task<Frame> read() = 0;
    virtual Task<void> close() = 0;
    virtual void shutdown() noexcept = 0;
};

namespace {

template <class Stream>
struct StreamImpl final : Connection::Impl {
    template <class... Args>
    explicit StreamImpl(Args&&... args) : stream(std::forward<Args>(args)...) {}

    Task<void> write(std::string_view data, bool binary) override {
        stream.binary(binary);
        co_await stream.async_write(asio::buffer(data.data(), data.size()), use_awaitable);
    }

    Task<Frame> read() override {
        // async_read gathers a whole message into the buffer; clearing it first keeps each Frame
        // to that message alone.
        buffer.clear();
        co_await stream.async_read(buffer, use_awaitable);
        Frame frame;
        frame.binary = stream.got_binary();
        frame.payload = beast::buffers_to_string(buffer.data());
        co_return frame;
    }

    Task<void> close() override {
        co_await stream.async_close(ws::close_code::normal, use_awaitable);
    }

    // Closes the TCP socket without a close frame and ignores any error; operations still pending
    // on the stream then complete with an error.
    void shutdown() noexcept override {
        beast::error_code ignored;
        beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream).socket().close(ignored);
    }

    ws::stream<Stream> stream;
    beast::flat_buffer buffer;
};

using PlainImpl = StreamImpl<beast::tcp_stream>;

// The TLS context must outlive the stream that refers to it.
struct TlsImpl final : Connection::Impl {
    TlsImpl(asio::any_io_executor ex, std::unique_ptr<ssl::context> ctx)
        : context(std::move(ctx)), inner(ex, *context) {}
    Task<void> write(std::string_view data, bool binary) override { return inner.write(data, binary); }
    Task<Frame> read() override { return inner.read(); }
    Task<void> close() override { return inner.close(); }
    void shutdown() noexcept override { inner.shutdown(); }

    std::unique_ptr<ssl::context> context;
    StreamImpl<beast::ssl_stream<beast::tcp_stream>> inner;
};

template <class WsStream>
Task<void> finish_handshake(WsStream& stream, const Endpoint& endpoint, std::chrono::milliseconds timeout) {
    // Otherwise the connect deadline would keep running under the WebSocket layer. From here on
    // only the handshake and idle timeouts set next apply.
    beast::get_lowest_layer(stream).expires_never();
    stream.set_option(client_timeouts(timeout));
    co_await stream.async_handshake(endpoint.host_header, endpoint.target, use_awaitable);
}

Task<std::unique_ptr<Connection::Impl>> open_impl(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    auto results = co_await resolver.async_resolve(endpoint.host, endpoint.port, use_awaitable);

    std::unique_ptr<Connection::Impl> result;
    if (!endpoint.tls) {
        auto impl = std::make_unique<PlainImpl>(ex);
        auto& lowest = beast::get_lowest_layer(impl->stream);
        lowest.expires_after(timeout);
        co_await lowest.async_connect(results, use_awaitable);
        co_await finish_handshake(impl->stream, endpoint, timeout);
        result = std::move(impl);
        co_return std::move(result);
    }

    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    // Certificates are checked against the system's default CA store; the host name check is added
    // once the SSL object exists.
    context->set_default_verify_paths();
    context->set_verify_mode(ssl::verify_peer);
    auto impl = std::make_unique<TlsImpl>(ex, std::move(context));
    auto& tls = impl->inner.stream.next_layer();
    auto& lowest = beast::get_lowest_layer(impl->inner.stream);
    // Sets SNI so the server can choose the certificate for this host. A failure becomes a
    // system_error, which `open` turns into its connect error.
    if (!SSL_set_tlsext_host_name(tls.native_handle(), endpoint.host.c_str())) {
        throw boost::system::system_error(
            beast::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
    }
    tls.set_verify_callback(ssl::host_name_verification(endpoint.host));
    // One deadline covers the TCP connect and the TLS handshake, since nothing resets it before
    // finish_handshake.
    lowest.expires_after(timeout);
    co_await lowest.async_connect(results, use_awaitable);
    co_await tls.async_handshake(ssl::stream_base::client, use_awaitable);
    co_await finish_handshake(impl->inner.stream, endpoint, timeout);
    result = std::move(impl);
    co_return std::move(result);
}

}  // namespace

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

Task<std::unique_ptr<Connection>> Connection::open(std::string url, Options options) {
    // A malformed URL fails here, outside the try, with the parse error rather than a connect
    // error.
    const Endpoint endpoint = parse_endpoint(url);
    std::string reason;
    try {
        auto impl = co_await open_impl(endpoint, options.timeout);
        co_return std::unique_ptr<Connection>(new Connection(std::move(impl)));
    } catch (const boost::system::system_error& e) {
        // Cancellation passes through unchanged, so callers can tell an aborted open from a failed
        // one. Other system errors become one Error naming the service, URL and reason.
        if (e.code() == asio::error::operation_aborted) throw;
        reason = e.code().message();
    }
    throw Error("cannot connect to " + options.service + " at " + url + ": " + reason);
}

Task<std::unique_ptr<Connection>> Connection::open(std::string url) { return open(std::move(url), Options()); }

Task<void> Connection::send_text(std::string_view text) { return impl_->write(text, false); }
Task<void> Connection::send_binary(std::string_view bytes) { return impl_->write(bytes, true); }
Task<Frame> Connection::read() { return impl_->read(); }
Task<void> Connection::close() { return impl_->close(); }
void Connection::shutdown() noexcept { impl_->shutdown(); }

}  // namespace quillbrook_core::websocket
