/*
 * Market data for a run from Fyers. A DataManager signs in with the feed vendor's credentials and
 * keeps the token manager's socket and HTTP clients. It turns socket updates into Tick objects for
 * subscribed instruments and fetches quotes and historical bars over HTTP. Subscription files each
 * instrument under its data token in a copy-on-write list, so delivery copies a shared pointer
 * under the lock and calls each instrument's on_tick outside it. A message without a price makes
 * no tick; note_priceless logs it once per symbol and connection.
 */
#include "quillbrook_core/feedhub.hpp"

#include <algorithm>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/platform/fyers/data_socket.hpp"
#include "quillbrook_core/platform/fyers/fyers_data_socket.hpp"
#include "quillbrook_core/platform/fyers/fyers_model.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/token_managers/northkeys.hpp"

namespace quillbrook_core {

using namespace std::chrono_literals;

namespace {

// The Fyers service URLs of the run's settings; the public hosts when the run has none.
FyersHosts fyers_hosts(const AlgoSession& strategyrun) {
    // Each URL the settings leave empty keeps its FyersHosts default.
    FyersHosts hosts;
    if (strategyrun.algorithm == nullptr || !strategyrun.algorithm->args_manager) return hosts;
    const ArgsManager& args = *strategyrun.algorithm->args_manager;
    if (!args.fyers_login_url.empty()) hosts.login = args.fyers_login_url;
    if (!args.fyers_api_url.empty()) hosts.api = args.fyers_api_url;
    if (!args.fyers_socket_url.empty()) hosts.socket = args.fyers_socket_url;
    return hosts;
}

// A number of a feed message or reply row; TypeError for anything else (null included).
double number(const Record& value, const char* what) {
    // Integers and floats both pass and are read as double; booleans, strings and null fail.
    if (!value.is_number()) throw TypeError(std::string(what) + " must be a number, not " + value.type_name());
    return value.get<double>();
}

}  // namespace

// Each credential must be a string, else require_as throws KeyError or TypeError before the token
// manager is made.
std::unique_ptr<FyersTokenManager> fyers_sign_in(const Record& config, const AlgoSession& strategyrun) {
    FyersTokenManager::Credentials credentials;
    credentials.username = require_as<std::string>(config, "username");
    credentials.totp_key = require_as<std::string>(config, "totp_key");
    credentials.pin = require_as<std::string>(config, "pin");
    credentials.client_id = require_as<std::string>(config, "client_id");
    credentials.secret_key = require_as<std::string>(config, "secret_key");
    credentials.redirect_url = require_as<std::string>(config, "redirect_url");
    return std::make_unique<FyersTokenManager>(std::move(credentials), fyers_hosts(strategyrun));
}

// ws_client and http_client are raw pointers taken from token_manager, valid only while it lives.
// resolutions maps each accepted timeframe to the resolution text the history request sends.
DataManager::DataManager(Api* api_, AlgoSession* strategyrun_)
    : api(api_),
      strategyrun(strategyrun_),
      token_manager(fyers_sign_in(strategyrun->project.feedvendor.broker_config, *strategyrun)),
      ws_client(token_manager->ws_client.get()),
      http_client(token_manager->http_client.get()),
      resolutions{{1min, "1"},  {3min, "3"},    {5min, "5"},    {15min, "15"},  {30min, "30"},
                  {1h, "60"},   {2h, "120"},    {3h, "180"},    {4h, "240"},    {24h, "D"}},
      subscribers_() {}

DataManager::~DataManager() {
    // ws_client comes from the token manager and is checked before use here.
    if (ws_client) ws_client->close_connection();
}

void DataManager::initialize() {
    // Connects only when the run reports "market_opened"; otherwise no socket connection is made
    // here.
    if (strategyrun->get_market_status() == "market_opened") start_connection();
}

void DataManager::start_connection() {
    // The decoded messages come straight to the gateway: no record is built for them.
    ws_client->On_update = [this](const fyers::FeedUpdate& update) { on_update(update); };
    ws_client->connect();
}

void DataManager::close_connection() { ws_client->close_connection(); }

void DataManager::subscribe(const std::shared_ptr<BrokerSymbol>& instrumark) {
    std::vector<std::string> symbols{instrumark->data_token};
    // Subscribes on the socket before recording the instrument, and outside the lock.
    ws_client->subscribe(symbols, "SymbolUpdate");
    std::lock_guard lock(subscribers_mutex_);
    subscribers_.push_back(instrumark);
    auto& list = by_token_[instrumark->data_token];
    // Copy-on-write: the old list is copied and extended, never changed, so a deliver already
    // holding it keeps iterating a list no one modifies. Subscribing the same token twice adds it
    // twice, and it then gets each tick twice.
    auto longer = list ? std::make_shared<TokenSubscribers>(*list) : std::make_shared<TokenSubscribers>();
    longer->push_back(instrumark.get());
    list = std::move(longer);
}

void DataManager::on_message(const Record& message) {
    auto type = message.find("type");
    // A message without a string type, or whose type is neither "if" nor "sf", is dropped
    // silently.
    if (type == message.end() || !type->is_string()) return;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind != "if" && kind != "sf") return;

    auto feed_time = message.find("exch_feed_time");
    auto ltp = message.find("ltp");
    auto volume = message.find("vol_traded_today");
    std::optional<std::int64_t> timestamp;
    // A missing field gives no timestamp, a price of 0 or a volume of 0. A field of the wrong type
    // throws TypeError, and a missing symbol throws KeyError.
    if (feed_time != message.end()) timestamp = whole_number(*feed_time, "exch_feed_time");
    const double price = ltp != message.end() ? number(*ltp, "ltp") : 0.0;
    const std::int64_t total_volume = volume != message.end() ? whole_number(*volume, "vol_traded_today") : 0;
    deliver(timestamp, price, total_volume, require_as<std::string>(message, "symbol"));
}

void DataManager::on_update(const fyers::FeedUpdate& update) {
    // Absent fields become 0 as in on_message, so both paths reach the same no-price rule in
    // deliver.
    deliver(update.exch_feed_time(), update.ltp().value_or(0.0), update.vol_traded_today().value_or(0),
            *update.symbol);
}

void DataManager::deliver(std::optional<std::int64_t> feed_time, double ltp, std::int64_t total_volume,
                          const std::string& symbol) {
    // No price: a tick at 0 would fill paper orders at 0 and fire stops, so the latest tick stays.
    if (ltp == 0.0) {
        note_priceless(symbol);
        return;
    }
    // A message without a feed time takes the run's current time.
    auto tick = std::make_shared<const Tick>(Tick::Fields{
        .timestamp = feed_time ? *feed_time : strategyrun->current_timestamp(),
        .ltp = ltp,
        .total_volume = total_volume,
        .symbol = symbol,
    });

    // Only the shared list pointer is taken under the lock; a symbol with no subscriber is dropped
    // after its tick is built.
    std::shared_ptr<const TokenSubscribers> matches;
    {
        std::lock_guard lock(subscribers_mutex_);
        auto found = by_token_.find(tick->symbol);
        if (found == by_token_.end()) return;
        matches = found->second;
    }
    // Every subscriber gets the same immutable tick; on_tick runs without the lock held, so it can
    // call subscribe without blocking on this mutex.
    for (BrokerSymbol* subscriber : *matches) subscriber->on_tick(tick);
}

std::optional<Tick> DataManager::fetch_quotes(const BrokerSymbol& instrumark) {
    return guarded([&] {
        logger().debug("fetching quotes {}", instrumark.data_token);
        Record data = Record::object();
        // Asks for one symbol; only the first row of the reply's "d" is read.
        data["symbols"] = instrumark.data_token;
        Record reply = http_client->quotes(data);
        if (!reply.is_object() || !reply.contains("d")) throw Error("Error fetching quotes");
        const Record& items = reply["d"];
        if (!items.is_array() || items.empty()) throw IndexError("list index out of range");
        // The price and volume sit at d[0].v.cmd as "c" and "v"; a missing v or cmd throws
        // KeyError.
        const Record& cmd = require(require(items[0], "v"), "cmd");
        const auto close = cmd.find("c");
        const double price = close != cmd.end() ? number(*close, "c") : 0.0;
        const std::int64_t volume = whole_number(require(cmd, "v"), "v");
        // A contract that has not traded quotes no price (none, or 0): a tick at 0 would fill
        // paper orders at 0 and fire stops, so there is no tick until the feed brings a price.
        if (price == 0.0) {
            logger().error("quote without a price for {}; it has no price until a tick brings one",
                           instrumark.data_token);
            return std::optional<Tick>();
        }
        return std::optional<Tick>(Tick::Fields{
            .timestamp = strategyrun->current_timestamp(),
            .ltp = price,
            .total_volume = volume,
            .symbol = instrumark.data_token,
        });
    });
}

std::vector<Bar> DataManager::fetch_bars(const BrokerSymbol& instrumark, std::chrono::seconds timeframe,
                                         std::int64_t fetch_from, std::int64_t fetch_to) {
    return guarded([&] {
        // Only the ten listed timeframes are accepted: 1h sends resolution "60", and 2 minutes
        // fails with "Invalid timeframe".
        auto resolution = std::find_if(resolutions.begin(), resolutions.end(),
                                       [&](const auto& row) { return row.first == timeframe; });
        if (resolution == resolutions.end()) throw Error("Invalid timeframe");
        Record data = Record::object();
        data["symbol"] = instrumark.data_token;
        data["resolution"] = resolution->second;
        data["date_format"] = "0";
        data["range_from"] = fetch_from;
        data["range_to"] = fetch_to;
        data["cont_flag"] = "1";
        Record reply = http_client->history(data);
        if (!reply.is_object() || !reply.contains("candles")) throw Error("Error fetching candles");
        std::vector<Bar> bars;
        // Each candle is read as time, open, high, low, close and volume; extra columns are
        // ignored, and a row shorter than 6 throws IndexError.
        for (const Record& row : reply["candles"]) {
            if (!row.is_array() || row.size() < 6) throw IndexError("list index out of range");
            bars.emplace_back(Bar::Fields{
                .instrumark = &instrumark,
                .timestamp = whole_number(row[0], "candle time"),
                .open = number(row[1], "open"),
                .high = number(row[2], "high"),
                .low = number(row[3], "low"),
                .close = number(row[4], "close"),
                .volume = number(row[5], "volume"),
            });
        }
        return bars;
    });
}

void DataManager::note_priceless(const std::string& symbol) {
    // The socket's connection count separates one connection from the next, so a symbol still
    // without a price after a reconnect is logged again. Without a socket the count is 0.
    const std::uint64_t connection = ws_client != nullptr ? ws_client->connections() : 0;
    {
        std::lock_guard lock(priceless_mutex_);
        // try_emplace records the first sighting; a later one within the same connection returns
        // early and logs nothing.
        auto [logged, first] = priceless_logged_.try_emplace(symbol, connection);
        if (!first && logged->second == connection) return;
        logged->second = connection;
    }
    // Logged after the lock is released.
    logger().error("feed message without a price for {}; its latest tick is kept", symbol);
}

std::vector<std::shared_ptr<BrokerSymbol>> DataManager::subscribers() const {
    std::lock_guard lock(subscribers_mutex_);
    // Returns a copy made under the lock, so the caller can iterate it while other threads
    // subscribe.
    return subscribers_;
}

}  // namespace quillbrook_core
