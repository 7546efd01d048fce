/*
 * Runs the Fyers live feed on a private io_context thread and hands decoded updates to the user's
 * callbacks. connect spawns run, which opens one session after another with backoff, and blocks
 * until the first session authenticates or fails. A session opens the socket and authenticates. It
 * then queues the mode and subscribe frames for a writer coroutine, starts a pinger, and reads
 * frames through the FeedDecoder until the link fails. subscribe resolves fyTokens over HTTP on
 * the caller's thread, records the topics under the mutex for later sessions, and posts the
 * sending to the feed thread. close_connection marks the feed as closing, posts a bounded close
 * and joins the thread.
 */
#include "quillbrook_core/platform/fyers/fyers_data_socket.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/common/outside_json.hpp"
#include "quillbrook_core/common/url.hpp"
#include "quillbrook_core/platform/fyers/data_socket.hpp"
#include "quillbrook_core/platform/http/session.hpp"
#include "quillbrook_core/platform/websocket/websocket.hpp"

namespace quillbrook_core {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using namespace fyers;

namespace {

// Subscriptions larger than this are split over several frames by chunk_frames.
constexpr std::size_t topics_per_frame = 1500;
// Counts distinct topics over the whole feed, not per call; the error text in subscribe repeats
// this number.
constexpr std::size_t topic_limit = 5000;
constexpr auto ping_interval = 10s;
// A session whose authentication gets no reply within this time is stopped.
constexpr auto auth_deadline = 30s;

using MessageHandler = std::function<void(const Record&)>;
using UpdateHandler = std::function<void(const FeedUpdate&)>;

// Runs one callback; a failure is logged and the feed goes on.
template <class Call>
void guarded_callback(Call&& call) {
    // Catching here keeps a throwing handler from ending the session coroutine, which would
    // otherwise drop the socket and reconnect.
    try {
        call();
    } catch (const std::exception& e) {
        logger().error("feed message handler failed: {}", e.what());
    } catch (...) {
        logger().error("feed message handler failed");
    }
}

// The symbol-token call: each valid symbol's fyToken ("validSymbol").
std::map<std::string, std::string> symbol_tokens(const FyersHosts& hosts, const std::string& access_token,
                                                 const std::vector<std::string>& symbols) {
    Record body = Record::object();
    body["symbols"] = symbols;
    HttpResponse response =
        http_session().post_json(join_url(hosts.api, "/data/symbol-token"), body, {{"Authorization", access_token}});
    Record reply = read_json_reply(response, "Fyers symbol-token");
    // An HTTP 200 and an s of "ok" are both required; the server's message text is used for the
    // error when it sent one.
    if (response.status != 200 || value_or_null(reply, "s") != "ok") {
        if (reply.is_object() && reply.contains("message")) throw Error(outside_text(reply["message"]));
        throw Error("Symbol-token call refused with status " + std::to_string(response.status));
    }
    std::map<std::string, std::string> tokens;
    const Record& valid = require(reply, "validSymbol");
    for (const auto& symbol : symbols) {  // only what was asked: the reply's other names are never read
        auto fytoken = valid.find(symbol);
        // A symbol without an entry is left out of the map; subscribe then reports it as invalid.
        if (fytoken == valid.end()) continue;
        if (!fytoken->is_string())
            throw TypeError("the fyToken of " + symbol + " must be a text, not " + fytoken->type_name());
        tokens[symbol] = fytoken->get<std::string>();
    }
    return tokens;
}

// One open socket: its writer queue and ping timer. Lives on the feed thread.
struct Link {
    // wake is set to expire at the end of time, so a wait on it returns only when push or stop
    // cancels it.
    explicit Link(asio::any_io_executor ex) : wake(ex, asio::steady_timer::time_point::max()), ping(ex) {}

    // Only the writer coroutine drains outbox, and cancelling wake rouses it while it waits. If it
    // is sending at that moment the cancel does nothing, but its inner loop checks outbox again
    // after each send, so the frame is still sent.
    void push(std::string frame) {
        outbox.push_back(std::move(frame));
        wake.cancel();
    }
    // Ends the writer and the pinger and shuts the transport down, which makes the session's
    // pending read fail.
    void stop() {
        open = false;
        wake.cancel();
        ping.cancel();
        if (connection) connection->shutdown();
    }

    std::unique_ptr<websocket::Connection> connection;
    std::deque<std::string> outbox;
    asio::steady_timer wake;
    asio::steady_timer ping;
    // Cleared by stop or close_connection; the writer and the pinger exit once they see it false.
    bool open = true;
    // Set once the auth reply is "K"; subscribe and close_connection only send on a link that has
    // it.
    bool authenticated = false;
};

// Sends frames in the order they were pushed, which is how the mode frame goes out before the
// subscribe frames.
Task<void> write_frames(std::shared_ptr<Link> link) {
    try {
        while (link->open) {
            while (link->open && !link->outbox.empty()) {
                std::string frame = std::move(link->outbox.front());
                link->outbox.pop_front();
                co_await link->connection->send_binary(frame);
            }
            if (!link->open) break;
            boost::system::error_code ignored;
            co_await link->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
    } catch (...) {
        link->stop();  // the reader then fails and the session ends
    }
}

Task<void> send_pings(std::shared_ptr<Link> link) {
    while (link->open) {
        link->ping.expires_after(ping_interval);
        boost::system::error_code ec;
        co_await link->ping.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // ec is set when stop cancels the timer, which ends the loop.
        if (ec || !link->open) break;
        link->push(ping_frame());
    }
}

// Splits the topics in order: 3200 topics give three frames of 1500, 1500 and 200 topics; no
// topics give no frames.
std::vector<std::string> chunk_frames(const std::vector<std::string>& topics) {
    std::vector<std::string> frames;
    for (std::size_t start = 0; start < topics.size(); start += topics_per_frame) {
        auto end = std::min(topics.size(), start + topics_per_frame);
        frames.push_back(subscribe_frame(std::vector<std::string>(topics.begin() + start, topics.begin() + end)));
    }
    return frames;
}

}  // namespace

struct FyersDataSocket::State {
    std::string access_token;
    bool litemode = false;
    bool reconnect = true;
    FyersHosts hosts;
    Backoff backoff;
    websocket::Options socket_options{.service = "the Fyers feed"};
    // Counts authenticated sessions; it is atomic because connections() reads it from other
    // threads.
    std::atomic<std::uint64_t> connections{0};

    // Copied from On_message and On_update by connect before it starts the feed thread, and
    // never changed while that thread runs: the thread reads them without a lock.
    MessageHandler on_message;
    UpdateHandler on_update;

    std::mutex mutex;  // guards the fields up to `closing`
    std::vector<std::pair<std::string, std::string>> topics;  // (topic, symbol), subscription order
    std::unordered_set<std::string> known_topics;              // the topics above
    bool closing = false;
    // Set by connect under the mutex and cleared again if the first connection fails, so only one
    // connect can proceed at a time.
    bool started = false;

    asio::io_context io;
    // Feed thread only:
    FeedDecoder decoder;
    std::shared_ptr<Link> link;
    // Waits between reconnects; close_connection cancels it.
    asio::steady_timer retry_timer{io};
    // Bounds the close handshake in close_connection.
    asio::steady_timer close_timer{io};
    asio::cancellation_signal abort;  // ends a connection attempt at close
    std::thread thread;

    bool is_closing() {
        std::lock_guard lock(mutex);
        return closing;
    }
    std::vector<std::pair<std::string, std::string>> topic_list() {
        std::lock_guard lock(mutex);
        return topics;
    }
    // Each update goes to the update handler and then, as a record, to the message handler; a
    // failing handler stops neither the other handler nor later updates.
    void deliver(const std::vector<FeedUpdate>& updates) {
        for (const auto& update : updates) {
            if (on_update) guarded_callback([&] { on_update(update); });
            if (on_message) guarded_callback([&] { on_message(to_record(update)); });
        }
    }

    Task<void> session(std::function<void()> on_authenticated);
    Task<void> run(std::shared_ptr<std::promise<void>> first);
};

Task<void> FyersDataSocket::State::session(std::function<void()> on_authenticated) {
    auto ex = co_await asio::this_coro::executor;
    // The key is derived before any connection is made, so an expired or malformed token fails the
    // session without opening a socket.
    const std::string hsm_key = hsm_key_from_access_token(access_token);
    auto link = std::make_shared<Link>(ex);
    // Runs on every exit from the session, whether thrown or returned: it stops the link, and
    // clears state->link only if no later session has replaced it.
    struct Cleanup {
        State* state;
        std::shared_ptr<Link> link;
        ~Cleanup() {
            link->stop();
            if (state->link == link) state->link.reset();
        }
    } cleanup{this, link};

    std::string url = hosts.socket;
    link->connection = co_await websocket::Connection::open(url, socket_options);
    this->link = link;
    // closing can be set from another thread while the socket opens; ending here leaves the link
    // to the cleanup.
    if (is_closing()) co_return;

    // A server that never answers the authentication is dropped after a while.
    asio::steady_timer deadline(ex, auth_deadline);
    // The handler holds its own reference to the link, so the link stays valid after the session
    // ends; a cancelled wait (ec set) does nothing.
    deadline.async_wait([link](boost::system::error_code ec) {
        if (!ec && !link->authenticated) link->stop();
    });
    std::string auth = auth_frame(hsm_key);
    co_await link->connection->send_binary(auth);
    std::uint32_t ack_count = 0;
    std::vector<FeedUpdate> messages;
    // Until the auth reply arrives, other frames are still decoded but their updates are dropped.
    for (;;) {
        websocket::Frame frame = co_await link->connection->read();
        if (!frame.binary) continue;
        auto outcome = decoder.decode(frame.payload, messages);
        messages.clear();
        if (!outcome.reply || outcome.reply->type != 1) continue;
        // A refused authentication throws; on the first connection, connect rethrows it.
        if (outcome.reply->status != "K")
            throw Error("Fyers feed authentication failed: " + outside_line(outcome.reply->status));
        ack_count = outcome.reply->ack_count;
        break;
    }
    link->authenticated = true;
    deadline.cancel();

    // Ids bound on an earlier connection mean nothing on this one, so they are forgotten and every
    // recorded topic is watched again.
    decoder.reset_bindings();
    std::vector<std::string> topics;
    for (const auto& [topic, symbol] : topic_list()) {
        decoder.watch(topic, symbol);
        topics.push_back(topic);
    }
    // Queued before the writer starts, so the writer finds them waiting and sends the mode frame
    // first.
    link->push(mode_frame(litemode));
    for (auto& frame : chunk_frames(topics)) link->push(std::move(frame));
    asio::co_spawn(ex, write_frames(link), asio::detached);
    asio::co_spawn(ex, send_pings(link), asio::detached);
    // Runs only after authentication, so connect returns only once the subscriptions are queued.
    on_authenticated();

    std::uint64_t data_frames = 0;
    for (;;) {
        websocket::Frame frame = co_await link->connection->read();
        if (!frame.binary) continue;
        auto outcome = decoder.decode(frame.payload, messages);
        if (outcome.data_message) {
            ++data_frames;
            // Every ack_count-th data frame is acknowledged with its own number: with ack_count 5,
            // frames 5, 10, 15 and so on; an ack_count of 0 sends none.
            if (ack_count > 0 && data_frames % ack_count == 0) link->push(ack_frame(*outcome.data_message));
        } else if (outcome.reply && outcome.reply->status != "K") {
            logger().error("Fyers feed request {} refused: {}", outcome.reply->type,
                           outside_line(outcome.reply->status));
        }
        // Handlers run on the feed thread, between reads.
        deliver(messages);
        messages.clear();
    }
}

Task<void> FyersDataSocket::State::run(std::shared_ptr<std::promise<void>> first) {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> down_since;  // while the feed is lost
    int attempts = 0;
    for (;;) {
        std::exception_ptr failure;
        try {
            // Runs inside session once it has authenticated. It resets the attempt count,
            // completes connect's wait on the first connection, and logs the length of the outage
            // on later ones.
            std::function<void()> on_authenticated = [&] {
                connections.fetch_add(1);
                attempts = 0;
                if (first) {
                    first->set_value();
                    first.reset();
                }
                if (down_since) {
                    const std::chrono::duration<double> down = Clock::now() - *down_since;
                    logger().info("Fyers feed back after {:.1f} s", down.count());
                    down_since.reset();
                }
            };
            co_await session(on_authenticated);
        } catch (...) {
            failure = std::current_exception();
        }
        if (first) {  // the first connection failed: connect() raises it
            first->set_exception(failure ? failure : std::make_exception_ptr(Error("Fyers feed closed")));
            co_return;
        }
        // A session ended by close_connection is neither retried nor logged.
        if (is_closing()) co_return;
        // A session that returned without an error is reported as closed.
        const std::string reason = failure ? error_message(failure) : "closed";
        if (!reconnect) {
            logger().error("Fyers feed lost: {}", reason);
            co_return;
        }
        if (!down_since) {
            down_since = Clock::now();
            logger().error("Fyers feed lost: {}; reconnecting to {}", reason, hosts.socket);
        } else {
            logger().debug("Fyers feed still down: {}", reason);
        }
        // The delay grows with consecutive failed attempts; attempts goes back to 0 on each
        // successful authentication.
        retry_timer.expires_after(backoff.delay(attempts++));
        boost::system::error_code ec;
        co_await retry_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The wait ends early when close_connection cancels the timer.
        if (is_closing()) co_return;
    }
}

FyersDataSocket::FyersDataSocket(std::string access_token, bool litemode, bool reconnect, FyersHosts hosts,
                                 Backoff backoff)
    : state_(std::make_shared<State>()) {
    state_->access_token = std::move(access_token);
    state_->litemode = litemode;
    state_->reconnect = reconnect;
    state_->hosts = std::move(hosts);
    state_->backoff = backoff;
}

// Destruction closes the feed and, unless it runs on the feed thread, joins that thread.
FyersDataSocket::~FyersDataSocket() { close_connection(); }

const std::string& FyersDataSocket::access_token() const { return state_->access_token; }
bool FyersDataSocket::litemode() const { return state_->litemode; }
bool FyersDataSocket::reconnect() const { return state_->reconnect; }
std::uint64_t FyersDataSocket::connections() const { return state_->connections.load(); }

void FyersDataSocket::connect() {
    State* state = state_.get();
    {
        std::lock_guard lock(state->mutex);
        if (state->closing) throw Error("Fyers feed is closed");
        if (state->started) throw Error("Fyers feed is already connected");
        state->started = true;
        // The handlers are copied under the lock before the thread starts; later changes to
        // On_message and On_update do not reach this feed.
        state->on_message = On_message;
        state->on_update = On_update;
    }
    auto first = std::make_shared<std::promise<void>>();
    auto outcome = first->get_future();
    // abort's slot lets close_connection cancel run while it is still connecting; whenever run
    // ends, for any reason, the completion handler stops io so the thread exits.
    asio::co_spawn(state->io, state->run(first),
                   asio::bind_cancellation_slot(state->abort.slot(), [state](std::exception_ptr) { state->io.stop(); }));
    state->thread = std::thread([state] { state->io.run(); });
    try {
        // Blocks until the first authentication or the failure of the first session.
        outcome.get();
    } catch (...) {
        // run has completed and stopped io, so the join returns; restart lets a later connect run
        // the context again.
        state->thread.join();
        std::lock_guard lock(state->mutex);
        state->started = false;  // a later connect may try again
        state->io.restart();
        throw;
    }
}

void FyersDataSocket::subscribe(const std::vector<std::string>& symbols, const std::string& data_type) {
    if (data_type != "SymbolUpdate") throw Error("Unsupported data_type: " + data_type);
    if (symbols.empty()) return;
    // The HTTP call is made on the caller's thread, outside the mutex.
    std::map<std::string, std::string> tokens = symbol_tokens(state_->hosts, state_->access_token, symbols);
    std::vector<std::pair<std::string, std::string>> added;
    std::string invalid;
    for (const auto& symbol : symbols) {
        auto found = tokens.find(symbol);
        if (found == tokens.end()) {
            invalid += (invalid.empty() ? "" : ", ") + symbol;
            continue;
        }
        added.emplace_back(topic_of(symbol, found->second), symbol);
    }
    // Any invalid symbol rejects the whole call before any topic is recorded.
    if (!invalid.empty()) throw Error("Invalid symbols: " + invalid);
    {
        std::lock_guard lock(state_->mutex);
        std::vector<std::pair<std::string, std::string>> fresh;
        for (auto& entry : added) {
            // Topics already recorded are neither counted toward the limit nor recorded twice.
            if (!state_->known_topics.contains(entry.first)) fresh.push_back(entry);
        }
        if (state_->topics.size() + fresh.size() > topic_limit)
            throw Error("Fyers feed subscription limit of 5000 topics reached");
        for (auto& entry : fresh) state_->known_topics.insert(entry.first);
        state_->topics.insert(state_->topics.end(), fresh.begin(), fresh.end());
    }
    // Sent by the feed thread; before the first connection the session sends every topic.
    asio::post(state_->io, [state = state_.get(), added] {
        // Runs on the feed thread, which owns the decoder and the link. Without an authenticated,
        // open link it does nothing, because the next session subscribes every recorded topic
        // itself.
        auto link = state->link;
        if (!link || !link->authenticated || !link->open) return;
        std::vector<std::string> topics;
        // Topics that were already known are sent again as well; watch only rewrites their symbol.
        for (const auto& [topic, symbol] : added) {
            state->decoder.watch(topic, symbol);
            topics.push_back(topic);
        }
        for (auto& frame : chunk_frames(topics)) link->push(std::move(frame));
    });
}

void FyersDataSocket::close_connection() {
    State* state = state_.get();
    {
        std::lock_guard lock(state->mutex);
        state->closing = true;
        // If the feed never started there is no thread to stop; closing stays set, so a later
        // connect is refused.
        if (!state->started) return;
    }
    asio::post(state->io, [state] {
        state->retry_timer.cancel();
        auto link = state->link;
        if (!link || !link->authenticated) {  // between connections, or still connecting
            // A terminal cancellation ends run's current wait or connection attempt; run then
            // completes, and its completion handler stops io.
            state->abort.emit(asio::cancellation_type::terminal);
            return;
        }
        // The writer and the pinger stop, so no frames are queued behind the close.
        link->open = false;
        link->wake.cancel();
        link->ping.cancel();
        // A close handshake, bounded: the transport is dropped if the server does not answer.
        state->close_timer.expires_after(2s);
        state->close_timer.async_wait([link](boost::system::error_code ec) {
            if (!ec) link->stop();
        });
        asio::co_spawn(
            state->io,
            [link]() -> Task<void> {
                if (link->connection) co_await link->connection->close();
            },
            [state, link](std::exception_ptr) {
                // When the close finishes or fails, the timer is cancelled and the link stopped,
                // which ends the session's read and lets run return.
                state->close_timer.cancel();
                link->stop();
            });
    });
    // When called from a handler on the feed thread, the thread cannot join itself; it ends on its
    // own once run returns.
    if (std::this_thread::get_id() == state->thread.get_id()) return;
    // Waits until run has ended and io has stopped.
    if (state->thread.joinable()) state->thread.join();
}

}  // namespace quillbrook_core
