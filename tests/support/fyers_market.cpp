/*
 * Simulates the Fyers market-data service for tests. An HTTP server answers the symbol-token,
 * quotes and history calls and also carries the order desk's routes, while a WebSocket server
 * speaks the binary feed. Both work on one Impl guarded by a single mutex: add_instrument seeds
 * quotes, and play advances them and pushes updates to each authenticated session subscribed to
 * the instrument's topic. Every HTTP request and every binary client frame is recorded for tests
 * to read back. Feed clients must authenticate with the hsm_key that access_token embeds before
 * subscriptions are honoured. The wait_for_* helpers block on the condition variable that frame
 * and close handling notify.
 */
#include "support/fyers_market.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <climits>
#include <cmath>
#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <thread>

#include "support/tick_candles.hpp"
#include "support/websocket_server.hpp"

namespace quillbrook_test {

namespace {

// Big-endian writers: put_u16 emits the high byte first, so 0x1234 becomes bytes 0x12 0x34, and
// put_u32 is two put_u16 calls.
void put_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
void put_u16(std::string& out, std::uint16_t v) {
    put_u8(out, static_cast<std::uint8_t>(v >> 8));
    put_u8(out, static_cast<std::uint8_t>(v));
}
void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
    put_u16(out, static_cast<std::uint16_t>(v));
}
// Reads a big-endian u16 at `at`; the caller must make sure two bytes remain.
std::uint16_t get_u16(const std::string& in, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(in[at]) << 8) | static_cast<std::uint8_t>(in[at + 1]));
}

// Base64url without padding, the form used for the token's header and claims segments.
std::string base64url(const std::string& data) {
    // EVP_EncodeBlock writes four characters per started 3-byte group plus a terminating NUL,
    // hence the +1; 5 input bytes need 4*((5+2)/3)+1 = 9.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    // n excludes the NUL, so the resize drops it before trailing '=' padding is stripped.
    out.resize(static_cast<std::size_t>(n));
    while (!out.empty() && out.back() == '=') out.pop_back();
    // Maps the standard alphabet onto the URL-safe one.
    for (char& c : out) {
        if (c == '+') c = '-';
        else if (c == '/') c = '_';
    }
    return out;
}

// The fytoken's first four characters choose the segment, and an unlisted prefix throws from at().
// Non-index symbols become "sf|segment|" followed by the fytoken minus its first ten characters.
std::string feed_topic(const std::string& symbol, const std::string& fytoken) {
    static const std::map<std::string, std::string> segments = {{"1010", "nse_cm"}, {"1011", "nse_fo"},
                                                                {"1210", "bse_cm"}};
    static const std::map<std::string, std::string> indices = {{"NSE:NIFTY50-INDEX", "Nifty 50"},
                                                               {"NSE:NIFTYBANK-INDEX", "Nifty Bank"}};
    std::string segment = segments.at(fytoken.substr(0, 4));
    // Symbols ending in -INDEX are indices: listed ones take the table's name, others the text
    // between ':' and the first '-', so NSE:FOO-INDEX gives FOO.
    if (symbol.size() > 6 && symbol.compare(symbol.size() - 6, 6, "-INDEX") == 0) {
        auto known = indices.find(symbol);
        std::string name = known != indices.end() ? known->second
                                                  : symbol.substr(symbol.find(':') + 1,
                                                                  symbol.find('-') - symbol.find(':') - 1);
        return "if|" + segment + "|" + name;
    }
    return "sf|" + segment + "|" + fytoken.substr(10);
}

}  // namespace

// Shared state of both servers. Handlers capture a raw pointer to it, so the destructor stops both
// servers while impl_ still holds it.
struct FyersMarketService::Impl {
    // Per-connection feed state, keyed in `sessions` by the connection's pointer; topic ids count
    // up from 1 per session and are never reused.
    struct FeedSession {
        SessionPtr session;
        bool authenticated = false;
        std::map<std::string, std::uint16_t> topics;  // subscribed topic -> id
        std::uint16_t next_id = 1;
    };
    // The instrument plus the day's open, high and low: open stays at the first price, and high
    // and low widen as ticks are played.
    struct Quote {
        MarketInstrument instrument;
        double open = 0, high = 0, low = 0;
    };

    // Key that feed clients must present; access_token also writes it into the token's claims.
    std::string hsm_key;
    std::int64_t issued_at = 0;  // tokens expire relative to the service's start
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, Quote> instruments;  // by symbol
    std::map<ServerSession*, FeedSession> sessions;
    // Every binary frame received from clients, returned by client_frames().
    std::vector<std::string> frames;
    std::vector<nlohmann::json> token_requests;
    std::vector<nlohmann::json> data_requests;
    // Canned candle rows by symbol; without an entry, history is built from `ticks`.
    std::map<std::string, nlohmann::json> candles;
    std::map<std::string, std::vector<ScriptedTick>> ticks;  // by symbol, in arrival order
    // When set, sent verbatim in place of the computed reply; the request is still recorded.
    std::optional<nlohmann::json> quotes_reply;
    std::optional<nlohmann::json> history_reply;
    // Sent back in the optional second field of the authentication reply.
    std::uint32_t ack_count = 0;
    // While set, authentication fails even with the right key and the reply status is `refusal`
    // instead of "K".
    bool refuse = false;
    std::string refusal = "Invalid token";
    int authentications = 0;
    int closed_sessions = 0;
    // Data-frame sequence number shared by all sessions and incremented before each send, so the
    // first data frame is numbered 1.
    std::uint32_t message_number = 0;

    FyersOrderDesk orders;  // served by `http` beside the data calls
    httplib::Server http;
    int http_port = 0;
    std::thread http_thread;
    std::unique_ptr<WebSocketServer> feed;

    // Scales a price to the feed's integer form, price × 10^precision × multiplier, rounded;
    // 101.25 with precision 2 and multiplier 1 gives 10125.
    static std::int32_t raw(const MarketInstrument& i, double price) {
        return static_cast<std::int32_t>(std::llround(price * std::pow(10.0, i.precision) * i.multiplier));
    }
    static bool is_index(const MarketInstrument& i) { return i.topic.rfind("if|", 0) == 0; }

    // An index carries six values, and any other instrument carries 21 with only the filled
    // positions non-zero. Feed time goes in as a plain integer, unscaled.
    static std::vector<std::int32_t> values(const Quote& q) {
        const auto& i = q.instrument;
        if (is_index(i)) {
            return {raw(i, i.ltp), raw(i, i.prev_close), static_cast<std::int32_t>(i.feed_time),
                    raw(i, q.high), raw(i, q.low), raw(i, q.open)};
        }
        std::vector<std::int32_t> v(21, 0);
        v[0] = raw(i, i.ltp);
        v[1] = static_cast<std::int32_t>(i.volume);
        v[2] = v[3] = static_cast<std::int32_t>(i.feed_time);
        v[6] = v[7] = v[11] = raw(i, i.ltp);
        v[13] = raw(i, q.low);
        v[14] = raw(i, q.high);
        v[19] = raw(i, q.open);
        v[20] = raw(i, i.prev_close);
        return v;
    }

    // Called on the feed server's thread.
    void on_frame(const SessionPtr& session, bool binary, const std::string& payload) {
        std::unique_lock lock(mutex);
        if (binary) frames.push_back(payload);
        changed.notify_all();
        if (!binary || payload.size() < 3) return;
        // operator[] creates the entry if on_open has not, and the stored pointer is refreshed so
        // later sends reach this session.
        auto& state = sessions[session.get()];
        state.session = session;
        // The third byte selects the request type; the first two bytes are not read.
        std::uint8_t type = static_cast<std::uint8_t>(payload[2]);
        if (type == 1 && payload.size() >= 7) {
            // The key length is the big-endian u16 at offset 5 and the key starts at offset 7;
            // substr clamps a length that overruns the payload.
            std::string key = payload.substr(7, get_u16(payload, 5));
            // Every attempt is counted, successful or not, and a later failed attempt sets an
            // authenticated session back to unauthenticated.
            bool ok = !refuse && key == hsm_key;
            ++authentications;
            state.authenticated = ok;
            changed.notify_all();
            session->send(true, reply_frame(1, ok ? "K" : refusal, ack_count));
        } else if (type == 12 && state.authenticated) {
            // Answered with "K" only once authenticated; before that the frame is ignored.
            session->send(true, reply_frame(12, "K", std::nullopt));
        } else if (type == 4 && state.authenticated && payload.size() >= 9) {
            // The subscribe payload holds a u16 topic count at offset 7, then each topic as a
            // one-byte length and its text. The loop also stops at the payload's end, so an
            // overstated count just ends early.
            std::size_t at = 7;
            std::uint16_t count = get_u16(payload, at);
            at += 2;
            std::vector<std::string> items;
            for (std::uint16_t n = 0; n < count && at < payload.size(); ++n) {
                std::size_t len = static_cast<std::uint8_t>(payload[at++]);
                std::string topic = payload.substr(at, len);
                at += len;
                // An already-subscribed topic gets no new id and no second snapshot.
                if (state.topics.count(topic)) continue;
                std::uint16_t id = state.next_id++;
                state.topics[topic] = id;
                // Every instrument whose topic matches gets a snapshot item under the new id; a
                // topic with no instrument still takes an id but yields no item.
                for (const auto& [symbol, quote] : instruments) {
                    if (quote.instrument.topic != topic) continue;
                    items.push_back(snapshot_item(id, topic, values(quote),
                                                  static_cast<std::uint16_t>(quote.instrument.multiplier),
                                                  static_cast<std::uint8_t>(quote.instrument.precision)));
                }
            }
            // The acknowledgement goes first, then at most one data frame with all new snapshots;
            // subscribing two known topics sends an ack and one frame of two items.
            session->send(true, reply_frame(4, "K", std::nullopt));
            if (!items.empty()) session->send(true, data_frame(++message_number, items));
            changed.notify_all();
        }
    }
};

FyersMarketService::FyersMarketService(std::string hsm_key) : impl_(std::make_shared<Impl>()) {
    impl_->hsm_key = std::move(hsm_key);
    // issued_at is fixed at construction, so access_token(id, 3600) always expires an hour after
    // the service started, whenever it is called.
    impl_->issued_at =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    Impl* impl = impl_.get();

    // Each request is recorded before it is checked, so failed ones appear in token_requests too.
    // A missing Authorization header, or a body without "symbols", gets 401 -16. Otherwise each
    // symbol lands in validSymbol, mapped to its fytoken, or in invalidSymbol.
    impl->http.Post("/data/symbol-token", [impl](const httplib::Request& request, httplib::Response& response) {
        nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
        std::lock_guard lock(impl->mutex);
        impl->token_requests.push_back(
            {{"body", body}, {"authorization", request.get_header_value("Authorization")}});
        if (request.get_header_value("Authorization").empty() || !body.is_object() || !body.contains("symbols")) {
            response.status = 401;
            response.set_content(R"({"s":"error","code":-16,"message":"Could not authenticate the user"})",
                                 "application/json");
            return;
        }
        nlohmann::json valid = nlohmann::json::object();
        nlohmann::json invalid = nlohmann::json::array();
        for (const auto& symbol : body["symbols"]) {
            auto found = impl->instruments.find(symbol.get<std::string>());
            if (found == impl->instruments.end()) invalid.push_back(symbol);
            else valid[symbol.get<std::string>()] = found->second.instrument.fytoken;
        }
        nlohmann::json reply = {{"s", "ok"}, {"code", 200}, {"message", ""},
                                {"validSymbol", valid}, {"invalidSymbol", invalid}};
        response.set_content(reply.dump(), "application/json");
    });
    // Records a data request; false (with a 401 reply) when it carries no Authorization.
    auto record = [impl](const httplib::Request& request, httplib::Response& response) {
        // Runs with impl->mutex already held by the route that calls it. Query parameters flatten
        // into one object, and for a repeated key the last value wins.
        nlohmann::json params = nlohmann::json::object();
        for (const auto& [key, value] : request.params) params[key] = value;
        impl->data_requests.push_back(
            {{"path", request.path}, {"params", params}, {"authorization", request.get_header_value("Authorization")}});
        if (!request.get_header_value("Authorization").empty()) return true;
        response.status = 401;
        response.set_content(R"({"s":"error","code":-16,"message":"Could not authenticate the user"})",
                             "application/json");
        return false;
    };
    impl->http.Get("/data/quotes", [impl, record](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(impl->mutex);
        if (!record(request, response)) return;
        if (impl->quotes_reply) {
            response.set_content(impl->quotes_reply->dump(), "application/json");
            return;
        }
        nlohmann::json items = nlohmann::json::array();
        std::string symbols = request.get_param_value("symbols");
        // `<=` makes an empty piece still get looked up: "A,,B" yields A, an empty symbol reported
        // invalid, then B, and an empty parameter yields one invalid empty symbol.
        for (std::size_t start = 0; start <= symbols.size();) {
            auto end = symbols.find(',', start);
            if (end == std::string::npos) end = symbols.size();
            std::string symbol = symbols.substr(start, end - start);
            start = end + 1;
            auto found = impl->instruments.find(symbol);
            if (found == impl->instruments.end()) {
                items.push_back({{"n", symbol}, {"s", "error"}, {"v", {{"errmsg", "invalid symbol"}}}});
                continue;
            }
            const auto& q = found->second;
            const auto& i = q.instrument;
            // The minute candle starts at feed_time rounded down to a minute, so 1000 gives 960;
            // its open, high, low and close are all the last price.
            std::int64_t minute = i.feed_time - i.feed_time % 60;
            items.push_back({{"n", symbol},
                             {"s", "ok"},
                             {"v",
                              {{"ch", i.ltp - i.prev_close}, {"lp", i.ltp}, {"open_price", q.open},
                               {"high_price", q.high}, {"low_price", q.low}, {"prev_close_price", i.prev_close},
                               {"volume", i.volume}, {"short_name", symbol}, {"fyToken", i.fytoken},
                               {"tt", i.feed_time},
                               {"cmd", {{"t", minute}, {"o", i.ltp}, {"h", i.ltp}, {"l", i.ltp}, {"c", i.ltp},
                                        {"v", i.volume}, {"tf", "09:15"}}}}}});
        }
        nlohmann::json reply = {{"s", "ok"}, {"code", 200}, {"d", items}};
        response.set_content(reply.dump(), "application/json");
    });
    impl->http.Get("/data/history", [impl, record](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(impl->mutex);
        if (!record(request, response)) return;
        if (impl->history_reply) {
            response.set_content(impl->history_reply->dump(), "application/json");
            return;
        }
        const std::string symbol = request.get_param_value("symbol");
        nlohmann::json rows;
        // Canned rows for the symbol come first. Otherwise candles are built from played and past
        // ticks, and any exception while building, such as stoll on a missing range, becomes 400
        // -300 with its message.
        if (auto found = impl->candles.find(symbol); found != impl->candles.end()) {
            rows = found->second;
        } else {
            try {
                rows = candles_from_ticks(impl->ticks[symbol], request.get_param_value("resolution"),
                                          std::stoll(request.get_param_value("range_from")),
                                          std::stoll(request.get_param_value("range_to")));
            } catch (const std::exception& e) {
                response.status = 400;
                response.set_content(nlohmann::json{{"s", "error"}, {"code", -300}, {"message", e.what()}}.dump(),
                                     "application/json");
                return;
            }
        }
        nlohmann::json reply = {{"s", "ok"}, {"candles", rows}};
        response.set_content(reply.dump(), "application/json");
    });
    // The order desk's routes share this server and its port.
    impl->orders.install(impl->http);
    // Binding to a free port before the listen thread starts lets rest_url report the port at
    // once.
    impl->http_port = impl->http.bind_to_any_port("127.0.0.1");
    impl->http_thread = std::thread([impl] { impl->http.listen_after_bind(); });
    // stop() is a no-op until the loop runs, so a service dropped at once would never end.
    while (!impl->http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    ServerHandlers handlers;
    // Only the feed path is accepted, and feed_url appends that same path.
    handlers.accept = [](const std::string& target) { return target == "/hsm/v1-5/prod"; };
    // Registers the session as unauthenticated with no topics.
    handlers.on_open = [impl](const SessionPtr& session) {
        std::lock_guard lock(impl->mutex);
        impl->sessions[session.get()].session = session;
    };
    handlers.on_frame = [impl](const SessionPtr& session, bool binary, const std::string& payload) {
        impl->on_frame(session, binary, payload);
    };
    // Erasing the session stops play and send_raw from sending to it; the count feeds
    // wait_for_closed_sessions.
    handlers.on_close = [impl](const SessionPtr& session) {
        std::lock_guard lock(impl->mutex);
        impl->sessions.erase(session.get());
        ++impl->closed_sessions;
        impl->changed.notify_all();
    };
    impl->feed = std::make_unique<WebSocketServer>(std::move(handlers));
}

// The feed server goes first, then the HTTP loop, whose thread is joined before Impl can be
// released.
FyersMarketService::~FyersMarketService() {
    impl_->feed->stop();
    impl_->sessions.clear();
    impl_->feed.reset();
    impl_->http.stop();
    if (impl_->http_thread.joinable()) impl_->http_thread.join();
}

FyersOrderDesk& FyersMarketService::orders() { return impl_->orders; }

void FyersMarketService::add_instrument(MarketInstrument instrument) {
    // An empty topic is derived from the symbol and fytoken; a preset topic is kept as given.
    if (instrument.topic.empty()) instrument.topic = feed_topic(instrument.symbol, instrument.fytoken);
    std::lock_guard lock(impl_->mutex);
    // Open, high and low all start at the initial price, and adding the same symbol again resets
    // them.
    Impl::Quote quote{instrument, instrument.ltp, instrument.ltp, instrument.ltp};
    impl_->instruments[instrument.symbol] = quote;
}

std::string FyersMarketService::feed_url() const { return impl_->feed->url() + "/hsm/v1-5/prod"; }

std::string FyersMarketService::rest_url() const { return "http://127.0.0.1:" + std::to_string(impl_->http_port); }

// Shaped as "client_id:header.claims.signature", with a fixed signature segment; the claims carry
// hsm_key and an exp of issued_at + expires_in.
std::string FyersMarketService::access_token(const std::string& client_id, std::int64_t expires_in) const {
    nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    nlohmann::json claims = {{"fy_id", "XY00001"}, {"exp", impl_->issued_at + expires_in}, {"hsm_key", impl_->hsm_key}};
    return client_id + ":" + base64url(header.dump()) + "." + base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

void FyersMarketService::set_candles(const std::string& symbol, nlohmann::json candles) {
    std::lock_guard lock(impl_->mutex);
    impl_->candles[symbol] = std::move(candles);
}

void FyersMarketService::set_quotes_reply(nlohmann::json reply) {
    std::lock_guard lock(impl_->mutex);
    // A null reply clears the override and computed replies resume.
    if (reply.is_null()) impl_->quotes_reply.reset();
    else impl_->quotes_reply = std::move(reply);
}

void FyersMarketService::set_history_reply(nlohmann::json reply) {
    std::lock_guard lock(impl_->mutex);
    if (reply.is_null()) impl_->history_reply.reset();
    else impl_->history_reply = std::move(reply);
}

std::vector<nlohmann::json> FyersMarketService::data_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->data_requests;
}

void FyersMarketService::set_ack_count(std::uint32_t count) {
    std::lock_guard lock(impl_->mutex);
    impl_->ack_count = count;
}

void FyersMarketService::refuse_authentication(bool refuse, std::string status) {
    std::lock_guard lock(impl_->mutex);
    impl_->refuse = refuse;
    impl_->refusal = std::move(status);
}

// Feeds only the history: these ticks neither move quotes nor reach feed clients.
void FyersMarketService::add_past_ticks(const std::vector<ScriptedTick>& ticks) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& tick : ticks) impl_->ticks[tick.symbol].push_back(tick);
}

// Each tick is kept for history even when its symbol is unknown. A known symbol's price, volume
// and time are updated and its high and low widened, then one update frame goes to each
// authenticated session subscribed to its topic. All of this happens under the mutex, in tick
// order.
void FyersMarketService::play(const std::vector<ScriptedTick>& ticks) {
    std::lock_guard lock(impl_->mutex);
    for (const auto& tick : ticks) {
        impl_->ticks[tick.symbol].push_back(tick);
        auto found = impl_->instruments.find(tick.symbol);
        if (found == impl_->instruments.end()) continue;
        auto& quote = found->second;
        quote.instrument.ltp = tick.ltp;
        quote.instrument.volume = tick.volume;
        quote.instrument.feed_time = tick.feed_time;
        quote.high = std::max(quote.high, tick.ltp);
        quote.low = std::min(quote.low, tick.ltp);
        for (auto& [key, session] : impl_->sessions) {
            auto id = session.topics.find(quote.instrument.topic);
            if (!session.authenticated || id == session.topics.end()) continue;
            session.session->send(true, data_frame(++impl_->message_number,
                                                   {update_item(id->second, Impl::values(quote))}));
        }
    }
}

// The bytes go unchanged to every authenticated session, whatever it has subscribed.
void FyersMarketService::send_raw(const std::string& bytes) {
    std::lock_guard lock(impl_->mutex);
    for (auto& [key, session] : impl_->sessions) {
        if (session.authenticated) session.session->send(true, bytes);
    }
}

void FyersMarketService::drop_connections() {
    std::lock_guard lock(impl_->mutex);
    // Entries are not erased here; only on_close removes a session from the map.
    for (auto& [key, session] : impl_->sessions) session.session->drop();
}

void FyersMarketService::refuse_connections(bool refuse) { impl_->feed->refuse_connections(refuse); }

void FyersMarketService::stall(bool stall) { impl_->feed->stall(stall); }

int FyersMarketService::connection_attempts() const { return impl_->feed->connections(); }

namespace {
template <class Pred>
bool wait_on(std::mutex& mutex, std::condition_variable& cv, std::chrono::milliseconds timeout, Pred pred) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, pred);
}
}  // namespace

// True once any open session has subscribed the topic; a closed session is erased, so its topics
// stop counting.
bool FyersMarketService::wait_for_subscription(const std::string& topic, std::chrono::milliseconds timeout) {
    return wait_on(impl_->mutex, impl_->changed, timeout, [&] {
        for (const auto& [key, session] : impl_->sessions) {
            if (session.topics.count(topic)) return true;
        }
        return false;
    });
}

bool FyersMarketService::wait_for_authentications(int count, std::chrono::milliseconds timeout) {
    // Counts attempts, refused ones included.
    return wait_on(impl_->mutex, impl_->changed, timeout, [&] { return impl_->authentications >= count; });
}

bool FyersMarketService::wait_for_closed_sessions(int count, std::chrono::milliseconds timeout) {
    return wait_on(impl_->mutex, impl_->changed, timeout, [&] { return impl_->closed_sessions >= count; });
}

int FyersMarketService::authentications() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->authentications;
}

std::vector<std::string> FyersMarketService::client_frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

std::vector<nlohmann::json> FyersMarketService::token_requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->token_requests;
}

// A frame is a u16 body length, then a body of byte 6, the u32 message number, a u16 item count
// and the items back to back. One 10-byte item gives a 17-byte body, so the frame starts 0x00
// 0x11.
std::string FyersMarketService::data_frame(std::uint32_t number, const std::vector<std::string>& items) {
    std::string body;
    put_u8(body, 6);
    put_u32(body, number);
    put_u16(body, static_cast<std::uint16_t>(items.size()));
    for (const auto& item : items) body += item;
    std::string frame;
    put_u16(frame, static_cast<std::uint16_t>(body.size()));
    return frame + body;
}

// A snapshot item holds a marker byte, the topic id, the length-prefixed topic, a one-byte value
// count and each value as a u32. A zero u16, the multiplier and the precision follow, then three
// fixed length-prefixed strings.
std::string FyersMarketService::snapshot_item(std::uint16_t topic_id, const std::string& topic,
                                              const std::vector<std::int32_t>& values, std::uint16_t multiplier,
                                              std::uint8_t precision) {
    std::string item;
    put_u8(item, 83);
    put_u16(item, topic_id);
    put_u8(item, static_cast<std::uint8_t>(topic.size()));
    item += topic;
    put_u8(item, static_cast<std::uint8_t>(values.size()));
    // The unsigned cast keeps a negative value's two's-complement bits.
    for (auto v : values) put_u32(item, static_cast<std::uint32_t>(v));
    put_u16(item, 0);
    put_u16(item, multiplier);
    put_u8(item, precision);
    for (const char* text : {"NSE", "3045", "SBIN-EQ"}) {
        put_u8(item, static_cast<std::uint8_t>(std::string(text).size()));
        item += text;
    }
    return item;
}

// Carries only the id and values, so the receiver must already know the topic from an earlier
// snapshot.
std::string FyersMarketService::update_item(std::uint16_t topic_id, const std::vector<std::int32_t>& values) {
    std::string item;
    put_u8(item, 85);
    put_u16(item, topic_id);
    put_u8(item, static_cast<std::uint8_t>(values.size()));
    for (auto v : values) put_u32(item, static_cast<std::uint32_t>(v));
    return item;
}

// Carries just the topic id and one raw price.
std::string FyersMarketService::lite_item(std::uint16_t topic_id, std::int32_t ltp) {
    std::string item;
    put_u8(item, 76);
    put_u16(item, topic_id);
    put_u32(item, static_cast<std::uint32_t>(ltp));
    return item;
}

// The body is the request type, a field count of 2 with ack_count or 1 without, byte 1 with a
// u16-length status, then optionally byte 2, length 4 and the u32 count. Type 1, status "K" and
// ack 5 give 1+1+1+2+1+1+2+4 = 13 bytes.
std::string FyersMarketService::reply_frame(std::uint8_t type, const std::string& status,
                                            std::optional<std::uint32_t> ack_count) {
    std::string body;
    put_u8(body, type);
    put_u8(body, ack_count ? 2 : 1);
    put_u8(body, 1);
    put_u16(body, static_cast<std::uint16_t>(status.size()));
    body += status;
    if (ack_count) {
        put_u8(body, 2);
        put_u16(body, 4);
        put_u32(body, *ack_count);
    }
    std::string frame;
    put_u16(frame, static_cast<std::uint16_t>(body.size()));
    return frame + body;
}

}  // namespace quillbrook_test
