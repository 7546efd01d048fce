// Session clock costs on the paths a run takes often: the market status read before every cycle
// pass, the expiry table read by each instrument selection, the trading-day cache read at start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <sstream>
#include <vector>

#include "quillbrook_core/helpers/opendates.hpp"
#include "quillbrook_core/platform/calendar/calendar.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "latency.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace std::chrono;

namespace {

// Built once through fixture(): it writes a trading-day table for the calendar's sessions under
// the scratch directory, then opens a paper session on a fixed weekday morning that uses that
// directory as its data path.
struct Fixture {
    Fixture() {
        const auto xnse = calendar::TradingCalendar::xnse();
        frame::CalendarFrame days;
        // Each session date fills the first two cells, followed by its weekday name and its year
        // as an int.
        for (auto d : xnse.sessions_in_range(frame::parse_date("2025-01-01"), frame::parse_date("2027-12-31")))
            days.rows.push_back({d, d, frame::weekday_name(d), static_cast<int>(year_month_day{d}.year())});
        // The table sits in a folder named for its year, the same year that BM_TradingDaysCached
        // passes to opendates.
        std::filesystem::create_directories(dir.path() / "2026");
        frame::write_csv(days, dir.path() / "2026" / "trading_days.csv");
        const Record account = {{"id", 1}, {"broker_uid", "U"}, {"broker_title", "T"}, {"broker_name", "fyers"},
                                {"broker_config", Record::object()}};
        const Record run = {{"id", 1}, {"key", "k"}, {"secret", "s"}, {"mode", "Paper"}, {"tz", "Asia/Kolkata"},
                            {"project", {{"broker", account}, {"feedvendor", account}}}};
        const LocalSeconds start = local_days{year{2026} / March / 4} + hours{10};
        // No algorithm is passed, so the session stands alone.
        session = std::make_unique<AlgoSession>(run, nullptr, AlgoSessionOptions{.clock_start = start, .data_dir = dir.path()});
        session->get_expires("monthly", "Thursday");  // builds both caches
    }
    quillbrook_test::ScratchDir dir;
    std::unique_ptr<AlgoSession> session;
};

Fixture& fixture() {
    // A function-local static, so the setup runs on the first benchmark's first call and stays
    // outside every measured call.
    static Fixture f;
    return f;
}

// The line written at every table request is not part of what is measured.
struct QuietStdout {
    // Members initialize in declaration order, so sink exists before old's initializer takes its
    // buffer; swapping the two fields would hand cout a buffer that is not yet built.
    QuietStdout() : old(std::cout.rdbuf(sink.rdbuf())) {}
    ~QuietStdout() { std::cout.rdbuf(old); }
    std::ostringstream sink;
    std::streambuf* old;
};

void BM_MarketStatus(benchmark::State& state) {
    auto& s = *fixture().session;
    measure(state, [&] { return s.get_market_status(); });
}

void BM_WeeklyExpiriesCached(benchmark::State& state) {
    auto& s = *fixture().session;
    QuietStdout quiet;
    measure(state, [&] {
        // Emptied on each call so the captured text does not grow across iterations.
        quiet.sink.str("");
        return s.get_expires("weekly", "Thursday").rows.size();
    });
}

void BM_TradingDaysCached(benchmark::State& state) {
    // The path is copied once outside the measured lambda, so only the opendates read is timed.
    const auto path = fixture().session->data_path;
    QuietStdout quiet;
    measure(state, [&] {
        quiet.sink.str("");
        return opendates(path, year{2026}).rows.size();
    });
}

}  // namespace

BENCHMARK(BM_MarketStatus);
BENCHMARK(BM_WeeklyExpiriesCached);
BENCHMARK(BM_TradingDaysCached);
BENCHMARK_MAIN();
