#include "support/websocket_server.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <stdexcept>
#include <thread>

#include "support/ws_transport.hpp"

namespace quillbrook_test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using asio::use_awaitable;

ServerSession::~ServerSession() = default;

namespace {

// A self-signed EC certificate for localhost and 127.0.0.1: {certificate PEM, key PEM}.
std::pair<std::string, std::string> make_certificate() {
    // fail throws, so the unique_ptrs free the key and the certificate on every failure path.
    auto fail = [](const char* what) { throw std::runtime_error(std::string("certificate: ") + what); };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!key) fail("key");
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    // Version value 2 means X.509 v3, which the extensions below need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Valid from an hour before now to 30 days ahead. The subject also becomes the issuer, and the
    // certificate is signed with its own key below.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                               -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        if (!ext) fail("extension");
        X509_add_ext(cert.get(), ext, -1);
        // X509_add_ext stores its own copy, so the local extension is freed on each pass.
        X509_EXTENSION_free(ext);
    }
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) fail("sign");
    // Writes into a memory BIO and copies its bytes into a string before the BIO is freed.
    auto to_pem = [&](auto write) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        if (!write(bio.get())) fail("pem");
        char* data = nullptr;
        long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<std::size_t>(size));
    };
    std::string cert_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()); });
    std::string key_pem = to_pem(
        [&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return {cert_pem, key_pem};
}

}  // namespace

// Shared by the server object and, through raw pointers, by the accept loop and every session.
// refusing and accepted are atomics because the test thread sets and reads them; after
// construction, the server thread alone touches stalled and the sessions' state.
struct WebSocketServer::Impl {
    ServerHandlers handlers;
    bool tls = false;
    std::string cert_pem;
    std::unique_ptr<ssl::context> tls_context;
    std::uint16_t port = 0;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread thread;
    std::atomic<bool> refusing{false};
    std::atomic<int> accepted{0};
    bool stalled = false;  // server thread only
    // Never expires by itself. while_stalled waits on it, and cancelling it in stall(false) wakes
    // every waiter with an ignored error.
    asio::steady_timer resume{io, asio::steady_timer::time_point::max()};

    asio::awaitable<void> while_stalled() {
        // The flag is rechecked after each wake, because a stall may have begun again before the
        // waiter ran.
        while (stalled) {
            boost::system::error_code ignored;
            co_await resume.async_wait(asio::redirect_error(use_awaitable, ignored));
        }
    }

    template <class F, class... Args>
    void call(const F& handler, Args&&... args) {
        if (!handler) return;
        try {
            handler(std::forward<Args>(args)...);
        } catch (...) {
            // a failing test handler must not take the server down
        }
    }
};

namespace {

enum class OutKind { frame, close, drop };
struct Outgoing {
    OutKind kind = OutKind::frame;
    bool binary = false;
    std::string payload;
};

// Keeps itself alive through shared_from_this in serve, in each posted enqueue and in the writer.
// outbox_, open_ and writing_ change only on the server thread.
class Session final : public ServerSession, public std::enable_shared_from_this<Session> {
public:
    Session(WebSocketServer::Impl* server, Transport transport) : server_(server), stream_(std::move(transport)) {}

    const std::string& target() const override { return target_; }
    void send(bool binary, std::string payload) override { enqueue({OutKind::frame, binary, std::move(payload)}); }
    void close() override { enqueue({OutKind::close, false, {}}); }
    void drop() override { enqueue({OutKind::drop, false, {}}); }

    asio::awaitable<void> serve() {
        auto self = this->shared_from_this();
        try {
            // The stall check comes before the TLS and HTTP reads, so opening handshakes also wait
            // while stalled.
            co_await server_->while_stalled();
            if (auto* tls = stream_.next_layer().tls()) {
                co_await tls->async_handshake(ssl::stream_base::server, use_awaitable);
            }
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            co_await http::async_read(stream_.next_layer(), buffer, request, use_awaitable);
            target_ = std::string(request.target());
            bool accepted = ws::is_upgrade(request);
            // The accept handler is asked only about upgrade requests. A plain request, or one the
            // handler refuses, gets 404 and a socket shutdown without reaching on_open.
            if (accepted && server_->handlers.accept) accepted = server_->handlers.accept(target_);
            if (!accepted) {
                http::response<http::string_body> response{http::status::not_found, request.version()};
                response.set(http::field::content_type, "text/plain");
                response.body() = "not found";
                response.prepare_payload();
                co_await http::async_write(stream_.next_layer(), response, use_awaitable);
                beast::error_code ignored;
                stream_.next_layer().tcp().socket().shutdown(tcp::socket::shutdown_both, ignored);
                co_return;
            }
            // Beast's suggested server timeouts bound the handshake and idle time; when one
            // expires, the read below fails and the session ends.
            stream_.set_option(ws::stream_base::timeout::suggested(beast::role_type::server));
            co_await stream_.async_accept(request, use_awaitable);
            open_ = true;
            server_->call(server_->handlers.on_open, SessionPtr(self));
            // Items enqueued before the handshake finished waited because open_ was false, and
            // on_open may have queued more; the writer for them starts here.
            if (!outbox_.empty() && !writing_) start_writer();
            for (;;) {
                co_await server_->while_stalled();
                beast::flat_buffer frame;
                // Any read error, including the client's close, throws and leaves the loop.
                co_await stream_.async_read(frame, use_awaitable);
                std::string payload = beast::buffers_to_string(frame.data());
                server_->call(server_->handlers.on_frame, SessionPtr(self), stream_.got_binary(), payload);
            }
        } catch (...) {
        }
        // on_close runs once, and only for a session that reached on_open.
        if (open_) {
            open_ = false;
            server_->call(server_->handlers.on_close, SessionPtr(self));
        }
    }

private:
    void enqueue(Outgoing item) {
        // Posting keeps the outbox and flags on the server thread, whatever thread the test calls
        // from.
        asio::post(server_->io, [self = this->shared_from_this(), item = std::move(item)]() mutable {
            self->outbox_.push_back(std::move(item));
            if (self->open_ && !self->writing_) self->start_writer();
        });
    }

    void start_writer() {
        // writing_ lets only one writer coroutine run, so frames go out in queue order and writes
        // never overlap on the stream.
        writing_ = true;
        asio::co_spawn(server_->io, write_all(this->shared_from_this()), asio::detached);
    }

    // Drains the outbox in order. A drop or close ends the drain and leaves any later items
    // queued. writing_ is cleared even after a failed write.
    static asio::awaitable<void> write_all(std::shared_ptr<Session> self) {
        try {
            while (!self->outbox_.empty()) {
                Outgoing item = std::move(self->outbox_.front());
                self->outbox_.pop_front();
                if (item.kind == OutKind::drop) {
                    beast::error_code ignored;
                    auto& socket = self->stream_.next_layer().tcp().socket();
                    socket.shutdown(tcp::socket::shutdown_both, ignored);
                    socket.close(ignored);
                    break;
                }
                if (item.kind == OutKind::close) {
                    co_await self->stream_.async_close(ws::close_code::normal, use_awaitable);
                    break;
                }
                // The frame type is set per item, just before its write.
                self->stream_.binary(item.binary);
                co_await self->stream_.async_write(asio::buffer(item.payload), use_awaitable);
            }
        } catch (...) {
        }
        self->writing_ = false;
    }

    WebSocketServer::Impl* server_;
    ws::stream<Transport> stream_;
    std::string target_;
    std::deque<Outgoing> outbox_;
    bool open_ = false;
    bool writing_ = false;
};

asio::awaitable<void> accept_loop(WebSocketServer::Impl* server) {
    for (;;) {
        tcp::socket socket = co_await server->acceptor.async_accept(use_awaitable);
        // Every accepted socket is counted, refused ones included, before the refusal check.
        ++server->accepted;
        if (server->refusing) {
            beast::error_code ignored;
            // Linger with a zero timeout makes close send a reset instead of an orderly FIN.
            socket.set_option(tcp::socket::linger(true, 0), ignored);  // a reset, not an orderly close
            socket.close(ignored);
            continue;
        }
        Transport::Tcp stream(std::move(socket));
        auto session = std::make_shared<Session>(
            server, server->tls ? Transport(std::move(stream), *server->tls_context) : Transport(std::move(stream)));
        asio::co_spawn(server->io, session->serve(), asio::detached);
    }
}

}  // namespace

WebSocketServer::WebSocketServer(ServerHandlers handlers, bool tls) : impl_(std::make_shared<Impl>()) {
    impl_->handlers = std::move(handlers);
    impl_->tls = tls;
    if (tls) {
        // The certificate and key are made before listening, and the PEM certificate is kept for
        // certificate_pem().
        auto [cert_pem, key_pem] = make_certificate();
        impl_->cert_pem = cert_pem;
        impl_->tls_context = std::make_unique<ssl::context>(ssl::context::tls_server);
        impl_->tls_context->use_certificate_chain(asio::buffer(cert_pem));
        impl_->tls_context->use_private_key(asio::buffer(key_pem), ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, which is read back after listen.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    // The accept loop is spawned before the thread starts, so io.run() has work and does not
    // return at once.
    asio::co_spawn(impl_->io, accept_loop(impl_.get()), asio::detached);
    impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

WebSocketServer::~WebSocketServer() { stop(); }

void WebSocketServer::stop() {
    // Stopping the io_context leaves pending coroutines unfinished. The join makes a second call,
    // such as the one from the destructor, do nothing.
    impl_->io.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void WebSocketServer::refuse_connections(bool refuse) { impl_->refusing = refuse; }

int WebSocketServer::connections() const { return impl_->accepted; }

void WebSocketServer::stall(bool stall) {
    // Posting writes stalled on the server thread only. The lambda holds impl_ by shared pointer,
    // so Impl stays alive until it runs.
    asio::post(impl_->io, [impl = impl_, stall] {
        impl->stalled = stall;
        if (!stall) impl->resume.cancel();
    });
}

std::uint16_t WebSocketServer::port() const { return impl_->port; }

std::string WebSocketServer::url() const {
    return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(impl_->port);
}

// Empty for a server made without TLS.
const std::string& WebSocketServer::certificate_pem() const { return impl_->cert_pem; }

}  // namespace quillbrook_test
