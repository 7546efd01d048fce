/*
 * Implements the broker base that broker classes derive from: it copies the trading account, loads
 * the catalogue of underlyings, resolves and caches instruments, and turns each filled order into
 * an opened or closed position. A fill runs from a subclass's place_order through
 * book_filled_order and manage_position to enter_position or exit_position. Those ask the subclass
 * for the fill's average price and position id, store the order and position record through the
 * Api in one call, then update orders, positions and trades. next and on_after_market_closed walk
 * the open positions, and the set_ methods refill the lists from the store.
 */
#include "quillbrook_core/brokers/deskcore.hpp"

#include <algorithm>

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/feedhub.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/trade.hpp"

namespace quillbrook_core {

// strategyrun_ must not be null: its algorithm is read in the initializer list, before the body
// copies the account.
BaseBroker::BaseBroker(Api* api_, AlgoSession* strategyrun_)
    : api(api_), strategyrun(strategyrun_), algorithm(strategyrun_->algorithm) {
    const Broker& account = strategyrun->project.broker;
    id = account.id;
    broker_uid = account.broker_uid;
    broker_title = account.broker_title;
    broker_name = account.broker_name;
    broker_config = account.broker_config;
    feedhub = std::make_unique<DataManager>(api, strategyrun);
}

BaseBroker::~BaseBroker() = default;

void BaseBroker::initialize() {
    // The catalogue must be a list; any other shape fails before rootmarks is touched.
    const Record catalogue = api->get_rootmarks();
    if (!catalogue.is_array()) throw TypeError("rootmarks must be a list, not " + to_text(catalogue));
    std::map<std::string, BaseSymbol, std::less<>> fresh;
    for (const Record& record : catalogue) {
        // A record without a text "key" fails here, and rootmarks keeps its old contents because
        // only fresh has changed. Example: keys A, B, A give two entries, with A holding the third
        // record.
        std::string key = require_as<std::string>(record, "key");
        fresh.insert_or_assign(std::move(key), BaseSymbol(record));  // a later record of a key wins
    }
    rootmarks = std::move(fresh);
    feedhub->initialize();
}

Task<CodeTable> BaseBroker::get_marginplans() { throw NotImplementedError(); co_return CodeTable{}; }
Task<CodeTable> BaseBroker::get_fillstyles() { throw NotImplementedError(); co_return CodeTable{}; }
Task<CodeTable> BaseBroker::get_tradesides() { throw NotImplementedError(); co_return CodeTable{}; }
Task<void> BaseBroker::set_token_manager() { throw NotImplementedError(); co_return; }
Task<void> BaseBroker::set_capital() { throw NotImplementedError(); co_return; }
Task<Record> BaseBroker::get_enter_position_info(std::shared_ptr<Order>, std::shared_ptr<PositionRecord>) {
    throw NotImplementedError();
    co_return Record{};
}
Task<Record> BaseBroker::get_exit_position_info(std::shared_ptr<Order>) {
    throw NotImplementedError();
    co_return Record{};
}
Task<void> BaseBroker::book_filled_order(const OrderRequest& request, Record order_id, Record price,
                                         FilledAt filled_at) {
    // status is always "completed": only filled orders take this path, and the same payload
    // becomes the order's record if it must be stored alone below.
    Record payload = Record::object();
    payload["order_id"] = std::move(order_id);
    payload["strategyrun_id"] = strategyrun->id;
    payload["instrumark_id"] = request.instrumark->id;
    payload["assetclass"] = request.assetclass;
    payload["marginplan"] = request.marginplan;
    payload["fillstyle"] = request.fillstyle;
    payload["tradeside"] = request.tradeside;
    // An unset position_id is written as null, so the key is present in both the opening and the
    // closing case.
    payload["position_id"] = request.position_id ? Record(*request.position_id) : Record(nullptr);
    payload["quantities"] = request.quantities;
    payload["price"] = std::move(price);
    payload["status"] = "completed";

    // Built from its payload: manage_position stores the order with its position record.
    auto order = std::make_shared<Order>(payload, request.instrumark, algorithm);
    // The failure is held rather than raised from the handler, so a broker fill can still be
    // stored before the failure propagates; on success the function returns at once.
    std::exception_ptr failure;
    try {
        co_await order->initialize();
        co_await manage_position(order);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    // A fill at a broker happened: its order is stored even when its position step failed.
    const bool listed = std::find(orders.begin(), orders.end(), order) != orders.end();
    // A simulated fill that was never listed stores nothing. For a broker fill, create_order's
    // answer becomes the order's stored record.
    if (filled_at == FilledAt::Broker && !listed) list_order(order, api->create_order(payload));
    std::rethrow_exception(failure);
}

void BaseBroker::list_order(const std::shared_ptr<Order>& order, Record stored) {
    order->order_info = std::move(stored);
    orders.push_back(order);
}

Task<void> BaseBroker::place_order(OrderRequest) { throw NotImplementedError(); co_return; }

// ---- instrument resolution

namespace {
Record instrument_lookup(const BaseSymbol& rootmark, const std::string& assetclass,
                         const std::string& instrumentclass) {
    // Every lookup carries the same eight keys, with the four expiry and option keys null by
    // default; add_future and add_option overwrite the ones they know.
    Record lookup = Record::object();
    lookup["rootmark_id"] = rootmark.id;
    lookup["exchange"] = rootmark.exchange;
    lookup["assetclass"] = assetclass;
    lookup["instrumentclass"] = instrumentclass;
    lookup["expiry_period"] = nullptr;
    lookup["expiry_date"] = nullptr;
    lookup["strike_price"] = nullptr;
    lookup["option_type"] = nullptr;
    return lookup;
}
}  // namespace

std::shared_ptr<BrokerSymbol> BaseBroker::add_equity(const BaseSymbol& rootmark, const std::string& assetclass,
                                                     const std::string& instrumentclass) {
    return guarded([&] { return get_symbol(instrument_lookup(rootmark, assetclass, instrumentclass)); });
}

std::shared_ptr<BrokerSymbol> BaseBroker::add_future(const FutureLookup& request) {
    return guarded([&] {
        Record lookup = instrument_lookup(request.rootmark, request.assetclass, request.instrumentclass);
        lookup["expiry_period"] = request.expiry_period;
        lookup["expiry_date"] = request.expiry_date;
        return get_symbol(lookup);
    });
}

std::shared_ptr<BrokerSymbol> BaseBroker::add_option(const OptionLookup& request) {
    return guarded([&] {
        Record lookup = instrument_lookup(request.rootmark, request.assetclass, request.instrumentclass);
        lookup["expiry_period"] = request.expiry_period;
        lookup["expiry_date"] = request.expiry_date;
        lookup["strike_price"] = request.strike_price;
        lookup["option_type"] = request.option_type;
        return get_symbol(lookup);
    });
}

std::shared_ptr<BrokerSymbol> BaseBroker::get_symbol(const Record& instrumark_info) {
    // Only a keyed map can be a lookup or a tradable record; a list or a scalar fails before the
    // cache is consulted.
    if (!instrumark_info.is_object()) {
        throw TypeError("instrumark_info must be a keyed map, not " + to_text(instrumark_info));
    }
    InstrumentKey key = instrument_key(instrumark_info);
    // A hit returns the cached object with no backend call and no check of the rest of the map.
    if (const auto hit = instrumarks.find(key); hit != instrumarks.end()) return hit->second;

    Record answer;
    const Record* tradable = &instrumark_info;  // a record carrying "id" (even null) is complete
    // Without "id" the map is only a lookup: its payload goes to the backend under the broker
    // title, and the answer becomes the tradable record.
    if (!instrumark_info.contains("id")) {
        const Record payload = lookup_payload(instrumark_info);
        // The backend lists a broker's instruments under its title, a text.
        if (!broker_title.is_string()) throw_type_error("broker_title", broker_title);
        answer = api->get_instrumarks(broker_title.get<std::string>(), payload);
        tradable = &answer;
    }
    // Checked on both paths: the caller's own record and the backend's answer must each be a keyed
    // map.
    if (!tradable->is_object()) throw TypeError("tradable record must be a keyed map, not " + to_text(*tradable));
    auto symbol = BrokerSymbol::create(*tradable, *algorithm, *feedhub);
    // The instrument is cached only after create returned, so a failed build leaves no entry and
    // the next call with the same values tries again.
    instrumarks.emplace(std::move(key), symbol);
    return symbol;
}

namespace {
template <class Entry>
bool matches(const Entry& entry, const Record& symbol_name, const std::string& assetclass,
             const std::string& fillstyle, const std::string& marginplan, const std::string& tradeside) {
    // An entry without an instrument never matches. The symbol comparison is between Records,
    // which is why matching wraps the text once before its loop.
    return entry.instrumark && entry.instrumark->symbol_name == symbol_name && entry.assetclass == assetclass &&
           entry.fillstyle == fillstyle && entry.marginplan == marginplan && entry.tradeside == tradeside;
}

template <class Entry>
std::vector<std::shared_ptr<Entry>> matching(const std::vector<std::shared_ptr<Entry>>& list,
                                             const std::string& symbol_name, const std::string& assetclass,
                                             const std::string& fillstyle, const std::string& marginplan,
                                             const std::string& tradeside) {
    const Record wanted(symbol_name);
    std::vector<std::shared_ptr<Entry>> found;
    for (const auto& entry : list) {
        if (matches(*entry, wanted, assetclass, fillstyle, marginplan, tradeside)) found.push_back(entry);
    }
    return found;
}
}  // namespace

std::vector<std::shared_ptr<PositionRecord>> BaseBroker::get_trades(const std::string& symbol_name,
                                                                    const std::string& assetclass,
                                                                    const std::string& fillstyle,
                                                                    const std::string& marginplan,
                                                                    const std::string& tradeside) const {
    return matching(trades, symbol_name, assetclass, fillstyle, marginplan, tradeside);
}

std::vector<std::shared_ptr<Position>> BaseBroker::get_positions(const std::string& symbol_name,
                                                                 const std::string& assetclass,
                                                                 const std::string& fillstyle,
                                                                 const std::string& marginplan,
                                                                 const std::string& tradeside) const {
    return matching(positions, symbol_name, assetclass, fillstyle, marginplan, tradeside);
}

// ---- order-to-position bookkeeping

namespace {
// The two entries of an entry or exit info: the price as a double, the id as text or null.
struct FillInfo {
    double average_price;
    Record position_id;
};
// Both keys must be present; average_price must be a number and position_id a text or null, or
// else a type error names the key. Example: {"average_price": 101.5, "position_id": "P1"} gives
// {101.5, "P1"}.
FillInfo read_info(const Record& info) {
    const Record& price = require(info, "average_price");
    if (!price.is_number()) throw_type_error("average_price", price);
    const double average = price.get<double>();
    Record position_id = require(info, "position_id");
    if (!position_id.is_string() && !position_id.is_null()) throw_type_error("position_id", position_id);
    return {average, std::move(position_id)};
}

// The position record sent to the store, keys in this order (product kind before order kind).
Record position_payload(const Record& position_id, const Record& strategyrun_id, const Record& instrumark_id,
                        const std::string& assetclass, const std::string& marginplan, const std::string& fillstyle,
                        const std::string& tradeside, std::int64_t quantities, double enter_price,
                        const Record& exit_price, const char* status) {
    Record payload = Record::object();
    payload["position_id"] = position_id;
    payload["strategyrun_id"] = strategyrun_id;
    payload["instrumark_id"] = instrumark_id;
    payload["assetclass"] = assetclass;
    payload["marginplan"] = marginplan;
    payload["fillstyle"] = fillstyle;
    payload["tradeside"] = tradeside;
    payload["quantities"] = quantities;
    payload["enter_price"] = enter_price;
    payload["exit_price"] = exit_price;
    payload["status"] = status;
    return payload;
}

// Null matches only a position with no id, and a text matches only an equal held id. read_info has
// already limited wanted to text or null, so get_ref sees no other type.
bool same_id(const std::optional<std::string>& held, const Record& wanted) {
    if (wanted.is_null()) return !held.has_value();
    return held && *held == wanted.get_ref<const std::string&>();
}
}  // namespace

Task<void> BaseBroker::manage_position(std::shared_ptr<Order> order) {
    // The branch rests on truthy: an order whose position id counts as true closes a position, and
    // any other order opens one.
    if (truthy(order->position_id)) {
        co_await guarded(exit_position(order));
    } else {
        co_await guarded(enter_position(order));
    }
}

Task<void> BaseBroker::enter_position(std::shared_ptr<Order> order) {
    // The last closed trade of the same instrument and kinds (what get_trades would end with),
    // searched from the end: the list only grows during a run.
    std::shared_ptr<PositionRecord> last;
    for (auto trade = trades.rbegin(); trade != trades.rend(); ++trade) {
        if (matches(**trade, order->instrumark->symbol_name, order->assetclass, order->fillstyle, order->marginplan,
                    order->tradeside)) {
            last = *trade;
            break;
        }
    }
    const Record info = co_await get_enter_position_info(order, last);
    const FillInfo fill = read_info(info);
    // The open record takes the fill's average price as enter_price and a null exit_price.
    const Record payload = position_payload(fill.position_id, strategyrun->id, order->instrumark->id, order->assetclass,
                                            order->marginplan, order->fillstyle, order->tradeside, order->quantities,
                                            fill.average_price, nullptr, "open");
    // The order record and the open position record go to the store in one call. The Position is
    // built from the position record the store returns, not from payload.
    const Api::BookedOrder booked = api->book_entry(order->order_info, payload);
    // The order is listed before the Position exists, so a failing initialize leaves the order in
    // orders, and book_filled_order then does not store it again.
    list_order(order, booked.order);

    auto position = std::make_shared<Position>(booked.position, order->instrumark, algorithm);
    co_await position->initialize();
    // The position is listed only after initialize succeeds; a failure leaves positions unchanged,
    // although the store already holds the open record.
    positions.push_back(std::move(position));
}

Task<void> BaseBroker::exit_position(std::shared_ptr<Order> order) {
    const Record info = co_await get_exit_position_info(order);
    const FillInfo fill = read_info(info);

    // From here to the end nothing suspends: no other task sees a half-closed position.
    const auto open = std::find_if(positions.begin(), positions.end(),
                                   [&](const auto& p) { return same_id(p->position_id, fill.position_id); });
    if (open == positions.end()) throw Error("No open position with position_id " + to_text(fill.position_id));
    const std::shared_ptr<Position> position = *open;

    // Enter price, kinds and quantity come from the open position, not from the exit order; only
    // the exit price comes from this fill.
    const Record payload =
        position_payload(fill.position_id, strategyrun->id, position->instrumark->id, position->assetclass,
                         position->marginplan, position->fillstyle, position->tradeside, position->quantities,
                         position->enter_price, fill.average_price, "closed");
    // Stored first: a failure here leaves the position open.
    const Api::BookedOrder booked = api->book_exit(order->order_info, payload);
    list_order(order, booked.order);
    position->exit_price = fill.average_price;
    position->status = "closed";
    positions.erase(std::find(positions.begin(), positions.end(), position));
    // The closed object goes to the end of trades, where enter_position's backward search for the
    // same instrument and kinds finds it first.
    trades.push_back(position);
}

// ---- position steps

std::shared_ptr<Position> BaseBroker::next_unstepped(const std::unordered_set<const Position*>& stepped) const {
    // Rescans from the front on every call, so a pass over n positions costs about n²/2 checks;
    // that rescan is what lets the list grow or shrink between steps.
    for (const auto& position : positions) {
        if (!stepped.contains(position.get())) return position;
    }
    return nullptr;
}

Task<void> BaseBroker::next() {
    std::unordered_set<const Position*> stepped;
    std::vector<std::shared_ptr<Position>> held;  // keeps each stepped address unique for the pass
    // Example: with positions A and B, if A's step closes A, the list becomes just B and the next
    // call returns B. A position C opened during B's step is appended and returned after it.
    while (std::shared_ptr<Position> position = next_unstepped(stepped)) {
        stepped.insert(position.get());
        held.push_back(position);
        co_await position->next();
    }
}

Task<void> BaseBroker::on_after_market_closed() {
    std::unordered_set<const Position*> stepped;
    std::vector<std::shared_ptr<Position>> held;
    std::exception_ptr first_failure;
    while (std::shared_ptr<Position> position = next_unstepped(stepped)) {
        stepped.insert(position.get());
        held.push_back(position);
        std::exception_ptr failure;
        try {
            co_await position->on_after_market_closed();
        } catch (...) {
            failure = std::current_exception();
        }
        // A cancellation is not collected: it ends the pass at once and skips the remaining
        // positions, the feed close and the relay disconnect.
        if (is_cancellation(failure)) std::rethrow_exception(failure);
        // Only the first failure is kept; the positions after it still get their step, and later
        // failures are dropped.
        if (failure && !first_failure) first_failure = failure;
    }
    feedhub->close_connection();
    co_await algorithm->alertrelay->disconnect();
    if (first_failure) std::rethrow_exception(first_failure);
}

namespace {

// Builds the records one after another, each finishing before the next starts.
template <class T, class Build>
Task<std::vector<std::shared_ptr<T>>> build_each(const Record& records, Build build) {
    std::vector<std::shared_ptr<T>> built;
    built.reserve(records.size());
    for (const Record& record : records) {
        // Each build is awaited before the next one starts; a failure abandons built, so the
        // caller's list is never assigned.
        std::shared_ptr<T> object = co_await build(record);
        built.push_back(std::move(object));
    }
    co_return built;
}

}  // namespace

Task<std::shared_ptr<Order>> BaseBroker::get_order_info(Record data) {
    // get_symbol resolves the nested instrument first. An uncached one that carries "id" is built
    // from the record itself and cached, with no backend call.
    auto order = std::make_shared<Order>(data, get_symbol(require(data, "instrumark")), algorithm);
    co_await order->initialize();
    co_return order;
}

Task<std::shared_ptr<Trade>> BaseBroker::get_trade_info(Record data) {
    auto trade = std::make_shared<Trade>(data, get_symbol(require(data, "instrumark")), algorithm);
    co_await trade->initialize();
    co_return trade;
}

Task<std::shared_ptr<Position>> BaseBroker::get_position_info(Record data) {
    auto position = std::make_shared<Position>(data, get_symbol(require(data, "instrumark")), algorithm);
    co_await position->initialize();
    co_return position;
}

Task<void> BaseBroker::set_orders() {
    const Record records = api->get_orders();
    auto build = [this](const Record& record) { return get_order_info(record); };
    orders = co_await build_each<Order>(records, build);
}

Task<void> BaseBroker::set_trades() {
    const Record records = api->get_trades();
    auto build = [this](const Record& record) { return get_trade_info(record); };
    auto restored = co_await build_each<Trade>(records, build);
    // Each Trade pointer converts to the PositionRecord pointer the list holds; assign replaces
    // the whole list, dropping any closed positions it had.
    trades.assign(restored.begin(), restored.end());
}

Task<void> BaseBroker::set_positions() {
    const Record records = api->get_positions();
    auto build = [this](const Record& record) { return get_position_info(record); };
    positions = co_await build_each<Position>(records, build);
}

}  // namespace quillbrook_core
