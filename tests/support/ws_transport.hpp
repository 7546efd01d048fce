#pragma once
// The byte stream under the stand-in server's Beast WebSocket stream: TCP, or TLS over TCP.
//
// Its operations take type-erased handlers and buffer lists. Beast's composed operations each
// call the next layer with a handler type of their own; over a plain ssl_stream/tcp_stream that
// instantiates the TLS and TCP operations once per caller and twice over (plain and TLS stream
// types), which made the server the slowest file of the build by far. Here they are
// instantiated once, and the WebSocket stream type is the same for ws:// and wss://.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include <array>
#include <cstddef>
#include <utility>
#include <variant>

namespace quillbrook_test {

// Up to 64 buffers of a buffer sequence, as many as one socket operation passes on (Asio
// ignores the rest). The WebSocket and HTTP layers pass a few.
template <class Buffer>
class BufferList {
public:
    using value_type = Buffer;
    using const_iterator = const Buffer*;

    template <class Buffers>
    explicit BufferList(const Buffers& buffers) {
        auto it = boost::asio::buffer_sequence_begin(buffers);
        const auto end = boost::asio::buffer_sequence_end(buffers);
        for (; it != end && size_ < items_.size(); ++it) items_[size_++] = Buffer(*it);
    }

    const Buffer* begin() const { return items_.data(); }
    const Buffer* end() const { return items_.data() + size_; }

private:
    std::array<Buffer, 64> items_{};
    std::size_t size_ = 0;
};

class Transport {
public:
    using executor_type = boost::asio::any_io_executor;
    using Tcp = boost::beast::tcp_stream;
    using Tls = boost::beast::ssl_stream<Tcp>;
    using ReadBuffers = BufferList<boost::asio::mutable_buffer>;
    using WriteBuffers = BufferList<boost::asio::const_buffer>;
    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

    explicit Transport(Tcp tcp) : stream_(std::in_place_type<Tcp>, std::move(tcp)) {}
    // TLS over `tcp`; the context must outlive the transport.
    Transport(Tcp tcp, boost::asio::ssl::context& context)
        : stream_(std::in_place_type<Tls>, std::move(tcp), context) {}

    executor_type get_executor() { return tcp().get_executor(); }
    Tcp& tcp() {
        if (auto* tls_stream = tls()) return tls_stream->next_layer();
        return std::get<Tcp>(stream_);
    }
    // The TLS stream, or null for plain TCP.
    Tls* tls() { return std::get_if<Tls>(&stream_); }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ReadBuffers& list) {
                executor_type executor = boost::asio::get_associated_executor(handler, get_executor());
                read_some(list, std::move(executor), IoHandler(std::move(handler)));
            },
            token, ReadBuffers(buffers));
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const WriteBuffers& list) {
                executor_type executor = boost::asio::get_associated_executor(handler, get_executor());
                write_some(list, std::move(executor), IoHandler(std::move(handler)));
            },
            token, WriteBuffers(buffers));
    }

    // Each handler is invoked through `executor`, the one its original was associated with
    // (any_completion_handler's own executor cannot be used by Beast's operations).
    void read_some(const ReadBuffers& buffers, executor_type executor, IoHandler handler) {
        auto bound = boost::asio::bind_executor(std::move(executor), std::move(handler));
        if (auto* tls_stream = tls()) tls_stream->async_read_some(buffers, std::move(bound));
        else std::get<Tcp>(stream_).async_read_some(buffers, std::move(bound));
    }

    void write_some(const WriteBuffers& buffers, executor_type executor, IoHandler handler) {
        auto bound = boost::asio::bind_executor(std::move(executor), std::move(handler));
        if (auto* tls_stream = tls()) tls_stream->async_write_some(buffers, std::move(bound));
        else std::get<Tcp>(stream_).async_write_some(buffers, std::move(bound));
    }

    // The end of the closing handshake: TLS shutdown (if any), then the TCP teardown.
    void teardown(boost::beast::role_type role, executor_type executor, TeardownHandler handler) {
        using boost::beast::websocket::async_teardown;
        auto bound = boost::asio::bind_executor(std::move(executor), std::move(handler));
        if (auto* tls_stream = tls()) async_teardown(role, *tls_stream, std::move(bound));
        else async_teardown(role, std::get<Tcp>(stream_), std::move(bound));
    }

private:
    std::variant<Tcp, Tls> stream_;
};

// Beast's customization points, found by argument-dependent lookup.
inline void beast_close_socket(Transport& transport) { boost::beast::close_socket(transport.tcp()); }

template <class Handler>
void async_teardown(boost::beast::role_type role, Transport& transport, Handler&& handler) {
    Transport::executor_type executor = boost::asio::get_associated_executor(handler, transport.get_executor());
    transport.teardown(role, std::move(executor), Transport::TeardownHandler(std::forward<Handler>(handler)));
}

}  // namespace quillbrook_test
