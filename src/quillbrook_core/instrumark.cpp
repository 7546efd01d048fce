/*
 * Turns a backend instrument record into a BrokerSymbol and keeps its latest price. create seeds
 * the tick from a quote snapshot before subscribing to the feed, so the feed's first tick always
 * arrives on an instrument that already holds any price the quote gave. Each feed tick then
 * replaces the stored tick and is forwarded to the run's relay. It goes by a pre-resolved topic
 * handle when the relay still matches the one seen at construction, else as a record message.
 */
#include "quillbrook_core/instrumark.hpp"

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/protocols/enums/instrumentclass.hpp"
#include "quillbrook_core/strategyrun.hpp"

namespace quillbrook_core {

namespace {

// The record's entries, checked in field order before anything else is read.
void require_keys(const Record& info) {
    for (const char* key : {"id", "assetclass", "instrumentclass", "expiry_period", "expiry_date", "strike_price",
                            "option_type", "symbol_name", "symbol_token", "exchange_token", "data_token"}) {
        // Checking every key up front makes the KeyError name the first missing key in field
        // order, instead of an error from the at() calls below.
        require(info, key);
    }
}

const Record& checked(const Record& info) {
    require_keys(info);
    return info;
}

}  // namespace

// id is the first member declared, so checked runs before every other initializer reads the
// record. exchange_token is declared before price_topic_, so the topic text sees its value.
BrokerSymbol::BrokerSymbol(const Record& instrumark_info, Algorithm& hub)
    : id(checked(instrumark_info).at("id")),
      assetclass(instrumark_info.at("assetclass")),
      instrumentclass(instrumark_info.at("instrumentclass")),
      expiry_period(instrumark_info.at("expiry_period")),
      expiry_date(instrumark_info.at("expiry_date")),
      strike_price(instrumark_info.at("strike_price")),
      option_type(instrumark_info.at("option_type")),
      symbol_name(instrumark_info.at("symbol_name")),
      symbol_token(instrumark_info.at("symbol_token")),
      exchange_token(instrumark_info.at("exchange_token")),
      rootmark(require(instrumark_info, "rootmark")),
      algorithm(&hub),
      price_topic_("topic_" + hub.strategyrun->key + "_ltp_" + to_text(exchange_token)) {
    // Every key is present by now; the data token is used from here on.
    data_token = require_as<std::string>(instrumark_info, "data_token");
    if (hub.alertrelay) {
        relay_topic_ = hub.alertrelay->price_topic(price_topic_);
        // relay_ stays null when the relay has no handle for the topic, which sends every tick
        // down the record path in on_tick.
        if (relay_topic_ != NotificationManager::no_price_topic) relay_ = hub.alertrelay.get();
    }
}

std::shared_ptr<BrokerSymbol> BrokerSymbol::create(const Record& instrumark_info, Algorithm& algorithm,
                                                   DataManager& feedhub) {
    // Built with new because the constructor is private and std::make_shared cannot reach it.
    std::shared_ptr<BrokerSymbol> instrument(new BrokerSymbol(instrumark_info, algorithm));
    if (std::optional<Tick> quote = feedhub.fetch_quotes(*instrument)) {
        instrument->set_tick(std::make_shared<const Tick>(std::move(*quote)));
    }
    // Subscribing last means a failed quote throws before the feed knows the instrument.
    feedhub.subscribe(instrument);
    return instrument;
}

bool BrokerSymbol::can_trade() const {
    // Only the Equity segment is checked against the underlying's type. Every other
    // instrumentclass value is tradable.
    if (instrumentclass == value(SegmentType::Equity)) return rootmark.type != "Index";
    return true;
}

std::shared_ptr<const Tick> BrokerSymbol::tick() const {
    std::lock_guard lock(tick_mutex_);
    return tick_;
}

double BrokerSymbol::ltp() const {
    const std::shared_ptr<const Tick> latest = tick();
    if (!latest) throw Error("No price for " + data_token + " yet");
    return latest->ltp;
}

void BrokerSymbol::set_tick(std::shared_ptr<const Tick> tick) {
    std::lock_guard lock(tick_mutex_);
    tick_.swap(tick);  // the previous tick is released after the lock
}

void BrokerSymbol::on_tick(const std::shared_ptr<const Tick>& tick) {
    set_tick(tick);
    NotificationManager& relay = *algorithm->alertrelay;
    // The address comparison catches a relay replaced after construction. A stale handle is then
    // never used on a different relay.
    if (&relay == relay_) {
        relay.send_price(relay_topic_, tick->ltp, tick->symbol);  // no record built, no topic looked up
        return;
    }
    Record data = Record::object();
    data["ltp"] = tick->ltp;
    data["symbol"] = tick->symbol;
    relay.send_message(price_topic_, std::move(data));
}

}  // namespace quillbrook_core
