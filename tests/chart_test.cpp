#include "quillbrook_core/chart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace quillbrook_core;
using namespace std::chrono;

namespace {

constexpr const char* kToken = "NSE:SBIN26MARFUT";

LocalSeconds at(int hh, int mm, int ss = 0, int day = 4) {
    return local_days{year{2026} / March / day} + hours{hh} + minutes{mm} + seconds{ss};
}

std::string cell(double v) {
    if (std::isnan(v)) return "-";
    std::ostringstream out;
    out << v;
    return out.str();
}

// "HH:MM o h l c volume total_volume", "-" for an empty cell.
std::vector<std::string> rows_of(const frame::CandleFrame& df) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < df.size(); ++i) {
        std::string text = format_local(df.index(i), "%d %H:%M");
        for (double v : {df.open(i), df.high(i), df.low(i), df.close(i), df.volume(i), df.total_volume(i)})
            text += " " + cell(v);
        out.push_back(text);
    }
    return out;
}

frame::CandleRow history_bar(LocalSeconds start, double o, double h, double l, double c, double v) {
    return {.current_candle = start, .timestamp = host_epoch_from_local(start), .datetime = start,
            .symbol = kToken, .open = o, .high = h, .low = l, .close = c, .volume = v};
}

// A chart's passes with the clock read by the test: each pass counts a new candle against
// `now` and writes the running candle (the clock's candle start at `now`) from one tick.
struct Passes {
    Passes(Timeframe tf, LocalSeconds built_at, std::vector<frame::CandleRow> history = {}, bool equity = false)
        : timeframe(tf), df(history), equity(equity) {
        df.set_day_running_volume();
        next_candle_datetime = candle_at(built_at) + timeframe;
    }

    LocalSeconds candle_at(LocalSeconds now) const {
        if (timeframe == days{1}) return floor<days>(now) + hours{5} + minutes{30};
        return market_start + (now - market_start) / timeframe * timeframe;
    }

    bool pass(LocalSeconds now, double ltp, std::int64_t total_volume) {
        const bool is_new = candles::count_new_candle(now, next_candle_datetime, timeframe);
        const Tick tick({.timestamp = host_epoch_from_local(now), .ltp = ltp, .total_volume = total_volume,
                         .symbol = kToken});
        candles::write_running_candle(df, tick, {candle_at(now), is_new, kToken, equity, market_start});
        return is_new;
    }

    Timeframe timeframe;
    frame::CandleFrame df;
    bool equity;
    LocalSeconds market_start = at(9, 15);
    LocalSeconds next_candle_datetime;
};

}  // namespace

TEST(ChartPass, CandleMissingFromHistoryThenTheNextCandleStartsAtItsSecondSecond) {
    Passes p(minutes{5}, at(9, 32, 10));
    EXPECT_FALSE(p.pass(at(9, 32, 10), 100, 1000));
    EXPECT_FALSE(p.pass(at(9, 33), 102, 1500));
    EXPECT_FALSE(p.pass(at(9, 34), 99, 1600));
    EXPECT_EQ(rows_of(p.df), (std::vector<std::string>{"04 09:30 - 102 99 99 1600 1600"}));

    // 09:35:00 is the new candle's first second: the row appears, but the pass is not new.
    EXPECT_FALSE(p.pass(at(9, 35), 101, 1700));
    EXPECT_EQ(rows_of(p.df).back(), "04 09:35 - 101 101 101 100 1700");
    EXPECT_EQ(p.next_candle_datetime, at(9, 35));

    EXPECT_TRUE(p.pass(at(9, 35, 1), 103, 1750));
    EXPECT_FALSE(p.pass(at(9, 36), 104, 1800));
    EXPECT_FALSE(p.pass(at(9, 37), 102.5, 1810));
    EXPECT_EQ(p.next_candle_datetime, at(9, 40));
    EXPECT_EQ(rows_of(p.df), (std::vector<std::string>{"04 09:30 - 102 99 99 1600 1600",
                                                        "04 09:35 103 104 102.5 102.5 210 1810"}));

    // Each row's cells come from the tick of its last pass.
    EXPECT_EQ(p.df.timestamp(1), host_epoch_from_local(at(9, 37)));
    EXPECT_EQ(p.df.datetime(1), at(9, 37));
    EXPECT_EQ(p.df.symbol(1), kToken);
}

TEST(ChartPass, APauseAcrossSeveralCandleStartsFlagsOnePassPerMissedStart) {
    Passes p(minutes{5}, at(9, 31));
    p.pass(at(9, 31), 100, 10);
    // 09:35, 09:40 and 09:45 have started by 09:47:30.
    const std::vector<std::pair<double, bool>> steps = {{105, true}, {104, true}, {106, true}, {107, false}};
    int second = 30;
    for (auto [ltp, flagged] : steps) EXPECT_EQ(p.pass(at(9, 47, second++), ltp, 20), flagged) << ltp;
    EXPECT_EQ(p.next_candle_datetime, at(9, 50));
    EXPECT_EQ(rows_of(p.df), (std::vector<std::string>{"04 09:30 - 100 100 100 10 10",
                                                        "04 09:45 106 107 106 107 10 20"}));
}

TEST(ChartPass, RunningCandleFromHistoryKeepsItsOpenAndWidens) {
    Passes p(minutes{5}, at(9, 32), {history_bar(at(15, 25, 0, 3), 90, 91, 89, 90, 400),
                                    history_bar(at(9, 15), 95, 98, 94, 97, 300),
                                    history_bar(at(9, 20), 97, 99, 96, 98, 200),
                                    history_bar(at(9, 25), 98, 100, 97, 99, 100),
                                    history_bar(at(9, 30), 99, 101, 98, 100, 50)});
    EXPECT_FALSE(p.pass(at(9, 32), 102, 700));
    EXPECT_FALSE(p.pass(at(9, 33), 97.5, 720));
    const auto rows = rows_of(p.df);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "03 15:25 90 91 89 90 400 400");
    // Warm-up running sum of today before the running candle: 300 + 200 + 100.
    EXPECT_EQ(rows[3], "04 09:25 98 100 97 99 100 600");
    EXPECT_EQ(rows[4], "04 09:30 99 102 97.5 97.5 120 720");
    EXPECT_EQ(p.df.timestamp(4), host_epoch_from_local(at(9, 33)));
}

TEST(ChartPass, BarVolumeByInstrumentKindAndRowsOfToday) {
    const std::vector<frame::CandleRow> history = {history_bar(at(9, 15), 1, 1, 1, 1, 300),
                                                   history_bar(at(9, 20), 1, 1, 1, 1, 200)};
    // Equity: always 0, also over the history's volume of the running candle.
    Passes equity(minutes{5}, at(9, 22), history, /*equity=*/true);
    equity.pass(at(9, 22), 1, 900);
    EXPECT_EQ(equity.df.volume(1), 0);
    EXPECT_EQ(equity.df.total_volume(1), 900);

    // Future, running candle the first row of today: the tick's day volume.
    Passes first(minutes{5}, at(9, 16), {history_bar(at(15, 25, 0, 3), 1, 1, 1, 1, 5000)});
    first.pass(at(9, 16), 1, 800);
    EXPECT_EQ(first.df.volume(1), 800);

    // Future, later candle: day volume less the previous row's running day volume.
    Passes later(minutes{5}, at(9, 26), history);
    later.pass(at(9, 26), 1, 900);
    EXPECT_EQ(later.df.volume(2), 400);

    // A previous row whose total_volume is empty makes the volume empty.
    Passes hole(minutes{5}, at(9, 26), history);
    hole.df.set_total_volume(1, frame::kEmpty);
    hole.pass(at(9, 26), 1, 900);
    EXPECT_TRUE(std::isnan(hole.df.volume(2)));
    EXPECT_EQ(hole.df.total_volume(2), 900);
}

TEST(ChartPass, OneDayCandleStartsBeforeTheOpenSoItsVolumeIsTheDayVolume) {
    Passes p(days{1}, at(11, 0), {history_bar(at(5, 30, 0, 2), 10, 12, 9, 11, 1000),
                                  history_bar(at(5, 30, 0, 3), 11, 13, 10, 12, 2000)});
    p.pass(at(11, 0), 12.5, 3000);
    p.pass(at(11, 1), 13.5, 3500);
    EXPECT_EQ(rows_of(p.df), (std::vector<std::string>{"02 05:30 10 12 9 11 1000 1000", "03 05:30 11 13 10 12 2000 2000",
                                                        "04 05:30 - 13.5 12.5 13.5 3500 3500"}));
    EXPECT_EQ(p.next_candle_datetime, at(5, 30, 0, 5));
}
