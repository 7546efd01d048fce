/*
 * Builds the run's collaborators in the constructor (arguments, API client, session, notification
 * manager, broker manager, chart manager) and drives the loaded strategy through them. boot loads
 * the strategy class; run connects notifications, then initialize loads capital, orders, trades
 * and positions before the strategy and its signal managers initialize, and next repeats a cycle
 * while the session reports the market open: charts, signal managers, strategy, broker manager,
 * then a pause. The order helpers validate a request and hand it to the broker manager; the symbol
 * helpers resolve expiry and strike before looking the instrument up. Most entry points pass their
 * failures through guarded or rethrow_generic.
 */
#include "quillbrook_core/algorithm.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/candlebook.hpp"
#include "quillbrook_core/chart.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/common/numeric.hpp"
#include "quillbrook_core/dealerhub.hpp"
#include "quillbrook_core/get_strike_price.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/cuesteward.hpp"
#include "quillbrook_core/protocols/enums/instrumentclass.hpp"
#include "quillbrook_core/protocols/holdingsteward.hpp"
#include "quillbrook_core/protocols/strategy.hpp"
#include "quillbrook_core/strategy_loader.hpp"
#include "quillbrook_core/strategyrun.hpp"

namespace quillbrook_core {

using namespace std::chrono;

namespace {

AlgoSessionOptions session_options(const ArgsManager& args) {
    AlgoSessionOptions options;
    // The optional clock start keeps its time_since_epoch, reinterpreted as local seconds.
    if (args.clock_start) options.clock_start = LocalSeconds{args.clock_start->time_since_epoch()};
    options.data_dir = args.data_dir;
    options.holidays_file = args.holidays_file;
    return options;
}

// A signal manager's step holds its manager until it ends: set_symbols may replace the manager
// (or a sibling's) meanwhile, which drops the run's reference to it.
Task<void> holding([[maybe_unused]] std::shared_ptr<SignalManagerProtocol> manager, Task<void> step) {
    co_await std::move(step);
}

// One task per signal manager, created before any of them runs, gathered.
Task<void> gather_signals(const std::vector<std::pair<std::string, std::shared_ptr<SignalManagerProtocol>>>& signals,
                          Task<void> (SignalManagerProtocol::*step)()) {
    std::vector<Task<void>> tasks;
    for (const auto& entry : signals) {
        const std::shared_ptr<SignalManagerProtocol>& manager = entry.second;
        // Calls initialize or next through the member pointer, and passes a copy of the manager's
        // pointer into holding.
        tasks.push_back(holding(manager, ((*manager).*step)()));
    }
    co_await guarded(gather(std::move(tasks)));
}

// The row at `position` of a list of `size`, negative positions counting from the end.
std::size_t row_at(std::int64_t position, std::size_t size) {
    // With size 3, position -1 gives row 2 and 0 gives row 0, while 3 or -4 throws IndexError.
    const auto count = static_cast<std::int64_t>(size);
    if (position < -count || position >= count) {
        throw IndexError("index " + std::to_string(position) + " is out of bounds for axis 0 with size " +
                         std::to_string(size));
    }
    return static_cast<std::size_t>(position < 0 ? position + count : position);
}

}  // namespace

// Order matters: the arguments are validated before the API is built from them, the session needs
// the run info fetched from the API, the market status is checked before anything connects, and
// the broker manager needs both the API and the session.
Algorithm::Algorithm() {
    args_manager = std::make_shared<ArgsManager>();
    args_manager->validate_arguments();
    api = std::make_shared<Api>(*args_manager);
    const Record strategyrun_info = api->get_strategyrun_info();
    strategyrun = std::make_shared<AlgoSession>(require(strategyrun_info, "strategyrun"), this,
                                                session_options(*args_manager));
    strategyrun->validate_market_status();
    alertrelay = std::make_shared<NotificationManager>(args_manager->ws_url, strategyrun->key);
    dealerhub = BrokerManager::get_instance(api.get(), strategyrun.get());
    dealerhub->initialize();
    candlebook = std::make_shared<ChartManager>(dealerhub.get());
    // Orders use CASH_POSITIONAL until the strategy calls set_tradestyle.
    tradestyle = AccountType::CASH_POSITIONAL;
    strategy = nullptr;
    cuesteward = nullptr;
    holdingsteward = nullptr;
    signals.clear();
    // One second between cycles unless set_sleep_time changes it.
    sleep_time = seconds{1};
}

Algorithm::~Algorithm() = default;

Task<void> Algorithm::boot() {
    std::exception_ptr failure;
    try {
        // Only in production is the repository cloned into strategy_dir before loading; otherwise
        // the directory is used as found.
        if (args_manager->environment == "production") {
            co_await strategyrun->project.clone_repository(*api, args_manager->strategy_dir);
        }
        co_await set_strategy();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

Task<void> Algorithm::set_strategy() {
    std::exception_ptr failure;
    try {
        // A second call keeps the strategy already built.
        if (strategy) co_return;
        const StrategyClass strategy_class = load_strategy_class(args_manager->strategy_dir);
        // The strategy is constructed with *this, so its constructor can register managers before
        // initialize runs.
        std::shared_ptr<StrategyProtocol> built = strategy_class(*this);
        strategy = std::move(built);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

Task<void> Algorithm::run() {
    std::exception_ptr failure;
    try {
        logger().debug("market is opened");
        // Notifications connect first; a failure there stops the run before the strategy
        // initializes.
        co_await alertrelay->connect();
        co_await initialize();
        co_await next();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

Task<void> Algorithm::initialize() {
    std::exception_ptr failure;
    try {
        ensure(static_cast<bool>(strategy), "strategy must not be None");
        // Broker state is loaded before the strategy's initialize, so the strategy sees existing
        // capital, orders, trades and positions; signal managers added by set_symbols during it
        // are initialized afterwards.
        co_await dealerhub->set_capital();
        co_await dealerhub->set_orders();
        co_await dealerhub->set_trades();
        co_await dealerhub->set_positions();
        co_await strategy->initialize();
        co_await initialize_signals();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

Task<void> Algorithm::next() {
    std::exception_ptr failure;
    try {
        ensure(static_cast<bool>(strategy), "strategy must not be None");
        // Checked once per cycle, so a cycle already under way finishes even if the market closes
        // during it.
        while (strategyrun->get_market_status() == "market_opened") {
            // Charts step first, so signal managers and the strategy read candles for the current
            // time within the same cycle.
            co_await chart_next();
            co_await next_signals();
            co_await strategy->next();
            co_await dealerhub->next();
            // Whole seconds only; under a second is a zero-length sleep that still yields once.
            const milliseconds pause = duration_cast<seconds>(sleep_time);
            co_await sleep_for(pause);
        }
        // Called once, after the loop has seen the market close.
        co_await dealerhub->on_after_market_closed();
        logger().debug("market is closed");
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

Task<void> Algorithm::initialize_signals() { co_await gather_signals(signals, &SignalManagerProtocol::initialize); }

Task<void> Algorithm::next_signals() { co_await gather_signals(signals, &SignalManagerProtocol::next); }

Task<void> Algorithm::chart_next() {
    // A chart's update never waits, so the charts are stepped right here, in registration
    // order, with one reading of the clock, rather than one task each. The step yields to the
    // loop once, where gathered tasks would start, then steps every chart and raises the first
    // failure, as a gathered step does.
    const auto charts = candlebook->charts();
    if (charts.empty()) co_return;
    const milliseconds yield_once{0};
    co_await sleep_for(yield_once);
    std::exception_ptr failure;
    // Records the exception being handled only if none is held yet, so a later chart's failure
    // never replaces an earlier one.
    const auto keep_first = [&] {
        if (!failure) failure = std::current_exception();
    };
    try {
        const LocalSeconds now = candlebook->strategyrun->current_datetime();
        for (const auto& chart : charts) {
            try {
                // A failing chart does not stop the charts after it from stepping.
                chart->step(now);
            } catch (...) {
                keep_first();
            }
        }
    } catch (...) {
        // Covers a failure reading the clock, in which case no chart steps.
        keep_first();
    }
    if (failure) rethrow_generic(failure);
}

Task<void> Algorithm::buy(std::shared_ptr<BrokerSymbol> instrumark, std::int64_t quantities) {
    // Both buy and sell place market orders only.
    co_await guarded(place_order(std::move(instrumark), quantities, PositionType::BUY, OrderType::MARKET_ORDER));
}

Task<void> Algorithm::sell(std::shared_ptr<BrokerSymbol> instrumark, std::int64_t quantities) {
    co_await guarded(place_order(std::move(instrumark), quantities, PositionType::SELL, OrderType::MARKET_ORDER));
}

Task<void> Algorithm::place_order(std::shared_ptr<BrokerSymbol> instrumark, std::int64_t quantities,
                                  PositionType tradeside, OrderType fillstyle) {
    // Outside the guarded block: a stored value that is not an account type fails here.
    const auto [market, product] = account_value(tradestyle);
    std::exception_ptr failure;
    try {
        if (!instrumark) throw Error("Symbol is required");
        // Zero is refused here; negative quantities are refused below with the lot check.
        if (quantities == 0) throw Error("Quantities is required");
        if (instrumark->assetclass != value(market)) throw Error("Invalid market type");
        if (!instrumark->can_trade()) throw Error("Can not trade in this symbol");
        // In cash positional mode only buying is allowed.
        if (tradestyle == AccountType::CASH_POSITIONAL && tradeside == PositionType::SELL) {
            throw Error("Equity can't be sold");
        }
        if (!is_member(fillstyle)) throw Error("Invalid order type");
        const auto lot_size = whole_number(instrumark->rootmark.lot_size, "lot_size");
        // A negative quantity would open a position on the wrong side.
        if (quantities < 0 || checked_modulo(quantities, lot_size) != 0) throw Error("Invalid quantities");
        logger().debug("Placing order, Symbol: {} - Qty: {}", to_text(instrumark->symbol_name), quantities);
        OrderRequest request{
            .instrumark = instrumark,
            .quantities = quantities,
            .assetclass = text(market),
            .marginplan = text(product),
            .fillstyle = text(fillstyle),
            .tradeside = text(tradeside),
            .position_id = std::nullopt,
        };
        co_await dealerhub->place_order(std::move(request));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

Task<void> Algorithm::set_tradestyle(AccountType value) {
    // An invalid value is only logged and still stored; place_order then fails on it through
    // account_value.
    if (!is_member(value)) logger().error("Invalid account type");
    tradestyle = value;
    co_return;
}

std::shared_ptr<BrokerSymbol> Algorithm::add_equity(const std::string& tickerkind) {
    return guarded([&]() -> std::shared_ptr<BrokerSymbol> {
        auto rootmark = dealerhub->rootmarks.find(tickerkind);
        // The name must be among the broker manager's rootmarks; an unknown name throws KeyError.
        if (rootmark == dealerhub->rootmarks.end()) throw KeyError(tickerkind);
        return dealerhub->add_equity(rootmark->second, text(MarketType::Cash), text(SegmentType::Equity));
    });
}

std::shared_ptr<BrokerSymbol> Algorithm::add_future(const std::string& tickerkind, const ExpiryInput& expiry_input) {
    return guarded([&] {
        // Futures and options start from the underlying's cash entry, so adding them also
        // registers the equity.
        const std::shared_ptr<BrokerSymbol> equity_symbol = add_equity(tickerkind);
        const auto [expiry_period, expiry_date] = get_expiry(*equity_symbol, text(SegmentType::Future), expiry_input);
        const FutureLookup lookup{
            .rootmark = equity_symbol->rootmark,
            .assetclass = text(MarketType::Derivative),
            .instrumentclass = text(SegmentType::Future),
            .expiry_period = expiry_period,
            .expiry_date = expiry_date,
        };
        return dealerhub->add_future(lookup);
    });
}

std::shared_ptr<BrokerSymbol> Algorithm::add_option(const std::string& tickerkind, const ExpiryInput& expiry_input,
                                                    std::int64_t strike_price_input, const std::string& option_type) {
    return guarded([&] {
        const std::shared_ptr<BrokerSymbol> equity_symbol = add_equity(tickerkind);
        const auto [expiry_period, expiry_date] = get_expiry(*equity_symbol, text(SegmentType::Option), expiry_input);
        const std::int64_t strike_price = get_strike_price(*equity_symbol, strike_price_input);
        const OptionLookup lookup{
            .rootmark = equity_symbol->rootmark,
            .assetclass = text(MarketType::Derivative),
            .instrumentclass = text(SegmentType::Option),
            .expiry_period = expiry_period,
            .expiry_date = expiry_date,
            .strike_price = strike_price,
            .option_type = option_type,
        };
        return dealerhub->add_option(lookup);
    });
}

ExpiryChoice Algorithm::get_expiry(const BrokerSymbol& instrumark, const std::string& instrumentclass,
                                   const ExpiryInput& expiry_input) {
    return guarded([&] {
        const auto& [expiry_period_input, expiry_number_input] = expiry_input;
        // Futures always use monthly expiries, whatever period was asked for.
        std::string expiry_period = instrumentclass == value(SegmentType::Future) ? "monthly" : expiry_period_input;
        const std::string expiry_day = instrumark.rootmark.get_expiry_day(expiry_period);
        const frame::CalendarFrame expires = strategyrun->get_expires(expiry_period, expiry_day);
        const frame::Date today{floor<days>(current_datetime()).time_since_epoch()};
        std::vector<frame::Date> upcoming_expires;
        for (const auto& row : expires.rows) {
            // The comparison is >=, so an expiry falling today still counts as upcoming.
            if (row.index >= today) upcoming_expires.push_back(row.index);
        }
        // expiry_number indexes the upcoming dates: 0 is the nearest, -1 the last listed, and one
        // past the end throws IndexError.
        const frame::Date expiry_date_current = upcoming_expires[row_at(expiry_number_input, upcoming_expires.size())];
        // A weekly expiry whose next upcoming expiry falls in another month is the month's last
        // and is relabelled monthly; this also needs a next date, so the last listed weekly expiry
        // throws IndexError.
        if (expiry_period == "weekly") {
            const frame::Date expiry_date_next =
                upcoming_expires[row_at(expiry_number_input + 1, upcoming_expires.size())];
            if (year_month_day{expiry_date_current}.month() != year_month_day{expiry_date_next}.month()) {
                expiry_period = "monthly";
            }
        }
        return ExpiryChoice{expiry_period, frame::format_date(expiry_date_current)};
    });
}

Task<std::shared_ptr<Chart>> Algorithm::add_chart(std::shared_ptr<BrokerSymbol> instrumark, seconds timeframe) {
    std::exception_ptr failure;
    try {
        // The chart is registered with the chart manager, which steps it in chart_next on every
        // cycle.
        co_return co_await candlebook->register_chart(std::move(instrumark), timeframe);
    } catch (...) {
        failure = std::current_exception();
    }
    rethrow_generic(failure);
}

// Returns a reference to the broker manager's vector, so callers see its live contents.
std::vector<std::shared_ptr<Order>>& Algorithm::orders() const {
    return dealerhub->orders;
}

std::vector<std::shared_ptr<PositionRecord>>& Algorithm::trades() const {
    return dealerhub->trades;
}

LocalSeconds Algorithm::current_datetime() const {
    return strategyrun->current_datetime();
}

local_days Algorithm::current_date() const {
    return strategyrun->current_date();
}

hh_mm_ss<seconds> Algorithm::current_time() const {
    return strategyrun->current_time();
}

void Algorithm::set_sleep_time(milliseconds duration) {
    // A negative pause or one of a day or more would stall the cycle past the close.
    if (duration < milliseconds::zero() || duration >= days{1}) throw Error("Invalid sleep time");
    sleep_time = duration;
}

bool Algorithm::between_time(seconds first, seconds second) const {
    // Each bound is seconds after midnight, in the range from 0 up to, but not including, one day.
    for (seconds bound : {first, second}) {
        if (bound < seconds::zero() || bound >= days{1}) throw Error("Invalid time of day");
    }
    const seconds now = current_time().to_duration();
    // Both ends are strict: at exactly first or second it is false, and with first after second, a
    // span across midnight, it is always false.
    if (!(first < now)) return false;
    return now < second;
}

std::vector<std::shared_ptr<Position>>& Algorithm::positions() const { return dealerhub->positions; }

Record Algorithm::total_pnl() const {
    double sum = 0.0;
    // The sum runs over every trade's pnl, whether or not the trade is still open.
    for (const auto& trade : dealerhub->trades) sum += trade->pnl();
    Record total = Record::object();
    total["pnl"] = sum;
    // A sum of -120 gives profit 0 and loss 120; a sum of 0 gives 0 for both.
    total["profit"] = sum > 0 ? sum : 0.0;
    total["loss"] = sum > 0 ? 0.0 : std::fabs(sum);
    return total;
}

void Algorithm::set_holdingsteward(PositionManagerFactory factory) {
    // An empty factory throws; the factory is kept for every position that needs a manager.
    if (!factory) throw Error("PositionManager is required.");
    holdingsteward = std::move(factory);
}

void Algorithm::set_cuesteward(SignalManagerFactory factory) {
    if (!factory) throw Error("SignalManager is required.");
    cuesteward = std::move(factory);
}

Task<void> Algorithm::set_symbols(std::vector<std::string> tickerkinds) {
    // set_cuesteward must have been called before this.
    if (!cuesteward) throw Error("SignalManager is required.");
    for (const auto& tickerkind : tickerkinds) {
        // The factory runs for every name; a null manager throws, leaving names earlier in the
        // list already stored.
        std::shared_ptr<SignalManagerProtocol> manager = cuesteward(tickerkind, *this);
        if (!manager) throw Error("SignalManager is required.");
        auto entry = std::find_if(signals.begin(), signals.end(),
                                  [&](const auto& signal) { return signal.first == tickerkind; });
        // A known name is replaced in place, keeping its order in signals, and a new one is
        // appended; a name repeated in the list keeps the last manager built.
        if (entry != signals.end()) {
            entry->second = std::move(manager);
        } else {
            signals.emplace_back(tickerkind, std::move(manager));
        }
    }
    co_return;
}

}  // namespace quillbrook_core
