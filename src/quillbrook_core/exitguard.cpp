#include "quillbrook_core/exitguard.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/common/numeric.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/position.hpp"
#include "quillbrook_core/protocols/enums/instrumentclass.hpp"
#include "quillbrook_core/protocols/enums/tradeside.hpp"
#include "quillbrook_core/tick.hpp"

namespace quillbrook_core {

namespace {

constexpr std::string_view kLong = "long";
constexpr std::string_view kShort = "short";

// (watched segment, side, option type) -> direction of an option position.
constexpr std::array<std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>, 12>
    kOptionDirections{{
        {"Equity", "BUY", "CE", kLong},   {"Future", "BUY", "CE", kLong},   {"Option", "BUY", "CE", kLong},
        {"Equity", "BUY", "PE", kShort},  {"Future", "BUY", "PE", kShort},  {"Option", "BUY", "PE", kLong},
        {"Equity", "SELL", "CE", kShort}, {"Future", "SELL", "CE", kShort}, {"Option", "SELL", "CE", kShort},
        {"Equity", "SELL", "PE", kLong},  {"Future", "SELL", "PE", kLong},  {"Option", "SELL", "PE", kShort},
    }};

std::string side_direction(const std::string& tradeside, const char* failure) {
    if (tradeside == value(PositionType::BUY)) return std::string(kLong);
    if (tradeside == value(PositionType::SELL)) return std::string(kShort);
    throw Error(failure);
}

}  // namespace

RiskReward::RiskReward(RiskRewardArgs args)
    : position(args.position.value),
      instrumark(std::move(args.instrumark.value)),
      symbol_name(std::move(args.symbol_name.value)),
      symbol_price(args.symbol_price.value),
      sl(args.sl.value),
      tgt(args.tgt),
      tsl(args.tsl),
      on_exit(std::move(args.on_exit.value)) {
    if (!instrumark) throw TypeError("RiskReward() missing required argument: 'instrumark'");
    if (!on_exit) throw TypeError("RiskReward() missing required argument: 'on_exit'");
    if (position == nullptr) logger().error("Position is required");
    if (sl == 0.0) logger().error("Stoploss is required");
    direction = get_direction();
    // A negative step would trail away from the price and never end the catch-up.
    if (tsl && *tsl < 0.0) throw Error("Invalid trailing stoploss");
    stoploss = get_stoploss();
    target = get_target();
    // Without a price the trailed stop catches up at the first step that has one.
    caught_up_ = instrumark->tick() != nullptr;
    trailed_stoplosses = caught_up_ ? get_trailed_stoplosses() : std::vector<double>{stoploss};
}

double RiskReward::ltp() const { return instrumark->ltp(); }

std::string RiskReward::get_direction() const {
    if (position == nullptr) throw Error("Position is required");
    const BrokerSymbol& own = *position->instrumark;
    const std::string& segment = own.instrumentclass;
    if (segment == value(SegmentType::Equity)) return get_equity_direction(position->tradeside);
    if (segment == value(SegmentType::Future)) return get_future_direction(position->tradeside);
    if (segment == value(SegmentType::Option)) {
        if (!own.option_type.is_string()) throw Error("Invalid option direction");
        return get_option_direction(position->tradeside, own.option_type.get<std::string>());
    }
    throw Error("Invalid direction");
}

std::string RiskReward::get_equity_direction(const std::string& tradeside) const {
    return side_direction(tradeside, "Invalid equity direction");
}

std::string RiskReward::get_future_direction(const std::string& tradeside) const {
    return side_direction(tradeside, "Invalid future direction");
}

std::string RiskReward::get_option_direction(const std::string& tradeside, const std::string& option_type) const {
    const Record& watched = instrumark->instrumentclass;
    for (const auto& [segment, side, kind, result] : kOptionDirections) {
        if (watched == segment && tradeside == side && option_type == kind) return std::string(result);
    }
    throw Error("Invalid option direction");
}

double RiskReward::get_stoploss() const {
    return round2(direction == kLong ? symbol_price - sl : symbol_price + sl);
}

std::optional<double> RiskReward::get_target() const {
    if (!tgt || *tgt == 0.0) return std::nullopt;
    return round2(direction == kLong ? symbol_price + *tgt : symbol_price - *tgt);
}

std::vector<double> RiskReward::get_trailed_stoplosses() const {
    std::vector<double> levels{stoploss};
    if (!trailing()) return levels;
    // Whole steps from the stop until the level is no more than sl + tsl away from the price.
    const bool up = direction == kLong;
    const double step = *tsl;
    const double reach = sl + step;
    double level = stoploss;
    auto behind = [&](double at) { return up ? at + reach < ltp() : at - reach > ltp(); };
    while (behind(level)) {
        double moved = round2(up ? level + step : level - step);
        if (moved == level) {
            // A step below half a hundredth never moves a rounded level: take the remaining
            // whole steps at once, unrounded, so the catch-up still ends.
            const double gap = up ? ltp() - reach - level : level - reach - ltp();
            const double steps = std::max(1.0, std::ceil(gap / step));
            moved = up ? level + steps * step : level - steps * step;
            if (moved != level) level = moved;  // else the step is below the level's precision
            break;
        }
        level = moved;
    }
    levels.push_back(level);
    return levels;
}

Task<void> RiskReward::next() {
    // No price, no step: nothing is judged against a price the instrument does not have. A
    // price, once there, stays.
    if (!instrumark->tick()) co_return;
    if (!caught_up_) {
        trailed_stoplosses = get_trailed_stoplosses();
        caught_up_ = true;
    }
    if (direction == kLong) co_await monitor_long_position();
    if (direction == kShort) co_await monitor_short_position();
}

// After the stop fired in a call, the target is not checked in that call: the callback has
// usually closed the position, and a second exit would place a second closing order.
Task<void> RiskReward::monitor_long_position() {
    bool exited = false;
    if (sl != 0.0 && trailed_stoploss() != 0.0 && ltp() <= trailed_stoploss()) {
        exited = true;
        co_await on_exit();
    }
    if (!exited && has_target() && ltp() >= *target) co_await on_exit();
    if (trailing() && trailed_stoploss() != 0.0 && ltp() >= trailed_stoploss() + (sl + *tsl)) {
        const double level = trailed_stoploss() + *tsl;
        co_await update_trailed_stoplosses(level);
    }
}

Task<void> RiskReward::monitor_short_position() {
    bool exited = false;
    if (sl != 0.0 && trailed_stoploss() != 0.0 && ltp() >= trailed_stoploss()) {
        exited = true;
        co_await on_exit();
    }
    if (!exited && has_target() && ltp() <= *target) co_await on_exit();
    if (trailing() && trailed_stoploss() != 0.0 && ltp() <= trailed_stoploss() - (sl + *tsl)) {
        const double level = trailed_stoploss() - *tsl;
        co_await update_trailed_stoplosses(level);
    }
}

Task<void> RiskReward::update_trailed_stoplosses(double level) {
    trailed_stoplosses.push_back(level);
    co_return;
}

}  // namespace quillbrook_core
