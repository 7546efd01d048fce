/*
 * Feeds scripted prices for the instruments of a demo document. The constructor opens one line per
 * instrumark at its step-0 price and queues one tick a minute from 09:15 up to clock_start for
 * each non-option. It then writes the feed account's access token where the run looks for today's
 * token. price_of derives every price from the underlying's reference price and the seconds since
 * the start. play_round then sends one tick per line for a given second, and env_text gives the
 * URLs that point the run at this market.
 */
#include "support/demo_market.hpp"

#include <cmath>

#include "support/demo_document.hpp"
#include "support/temp_home.hpp"

namespace quillbrook_test {

using quillbrook_core::Record;

namespace {

const DemoUnderlying& underlying_named(const std::string& key) {
    for (const auto& u : demo_underlyings()) {
        if (u.key == key) return u;
    }
    throw std::runtime_error("no demo underlying " + key);
}

}  // namespace

DemoMarket::DemoMarket(const Record& document, quillbrook_core::LocalSeconds clock_start,
                       const std::filesystem::path& home)
    : start_epoch_(quillbrook_core::host_epoch_from_local(clock_start)) {
    for (const Record& record : document.at("instrumarks")) {
        Line line;
        line.symbol = record.at("data_token").get<std::string>();
        line.underlying = record.at("rootmark").at("key").get<std::string>();
        line.instrumentclass = record.at("instrumentclass").get<std::string>();
        if (line.instrumentclass == "Option") {
            line.strike = record.at("strike_price").get<double>();
            line.call = record.at("option_type") == "CE";
        }
        // Step 0 seeds both ltp and prev_close, so the first day's change starts at zero.
        const double price = price_of(line, 0);
        // Segment code, six filler digits, then the exchange token: the feed names the
        // instrument by what follows the tenth character, so no two instruments share a topic.
        const std::string fytoken = record.at("symbol_token").get<std::string>().substr(0, 4) + "000000" +
                                    record.at("exchange_token").get<std::string>();
        market.add_instrument({.symbol = line.symbol,
                               .fytoken = fytoken,
                               .ltp = price,
                               .prev_close = price,
                               .volume = 1000,
                               .feed_time = start_epoch_});
        lines_.push_back(std::move(line));
    }
    // The day's minutes before the start, for the charts' history (options are not charted).
    const std::int64_t day_open = quillbrook_core::host_epoch_from_local(
        std::chrono::floor<std::chrono::days>(clock_start) + std::chrono::minutes{9 * 60 + 15});
    std::vector<ScriptedTick> past;
    for (const Line& line : lines_) {
        if (line.instrumentclass == "Option") continue;
        // When clock_start is at or before 09:15 this loop adds no ticks. The steps are negative,
        // so history prices carry the wobble but no drift.
        for (std::int64_t at = day_open; at < start_epoch_; at += 60) {
            past.push_back({line.symbol, price_of(line, at - start_epoch_), 1000 + (at - day_open), at});
        }
    }
    market.add_past_ticks(past);

    const Record& feed = document.at("strategyrun").at("project").at("feedvendor").at("broker_config");
    const std::string token = market.access_token(feed.at("client_id").get<std::string>());
    const std::filesystem::path token_dir =
        home / "quillbrook" / "northkeys" / "data" / feed.at("username").get<std::string>();
    // The file is named by the host clock's current date, not by clock_start's date.
    const std::string today = quillbrook_core::format_local(
        quillbrook_core::host_local_from_epoch(quillbrook_core::epoch_now()), "%Y-%m-%d");
    // Keeps what follows the token's first ':'. When there is no ':', find gives npos and npos + 1
    // wraps to 0, so the whole token is written.
    write_text(token_dir / today, token.substr(token.find(':') + 1));
}

std::string DemoMarket::env_text() const {
    return "QUILLBROOK_WS_URL=" + sink.url() + "\n" +                        //
           "QUILLBROOK_FYERS_API_URL=" + market.rest_url() + "\n" +          //
           "QUILLBROOK_FYERS_LOGIN_URL=" + market.rest_url() + "\n" +        //
           "QUILLBROOK_FYERS_SOCKET_URL=" + market.feed_url() + "\n";
}

// `step` is in seconds from the start. From the start on, index and future walk up 0.004% a
// second with a small wobble; stocks only wobble; an option is worth its intrinsic value plus a
// little time value.
double DemoMarket::price_of(const Line& line, std::int64_t step) const {
    // Worked example, ignoring the wobble: at step 100 NIFTY drifts 0.4% to 24096 and its future
    // is 24096 × 1.002 ≈ 24144.20. A 24000 call is then 96 intrinsic plus 0.004 × 24000 = 96 time
    // value, so 192. Every price is rounded to 0.05.
    const DemoUnderlying& u = underlying_named(line.underlying);
    const double wobble = 0.0001 * std::sin(static_cast<double>(step) * 0.7 + static_cast<double>(u.exchange_token));
    const double drift = u.type == "Index" && step > 0 ? 0.00004 * static_cast<double>(step) : 0.0;
    const double spot = std::round(u.price * (1.0 + drift + wobble) * 20.0) / 20.0;
    if (line.instrumentclass == "Future") return std::round(spot * 1.002 * 20.0) / 20.0;
    if (line.instrumentclass == "Option") {
        const double intrinsic = line.call ? std::max(0.0, spot - line.strike) : std::max(0.0, line.strike - spot);
        return std::round((intrinsic + 0.004 * u.price) * 20.0) / 20.0;
    }
    return spot;
}

void DemoMarket::play_round(std::int64_t elapsed) {
    std::vector<ScriptedTick> ticks;
    ticks.reserve(lines_.size());
    for (const Line& line : lines_) {
        // Volume grows by ten a second from 1000, and each tick is stamped start_epoch_ + elapsed.
        ticks.push_back({line.symbol, price_of(line, elapsed), 1000 + elapsed * 10, start_epoch_ + elapsed});
    }
    market.play(ticks);
}

}  // namespace quillbrook_test
