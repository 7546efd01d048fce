/*
 * Tests AlgoSession, the per-run object built from a run Record. Covered are its copied fields,
 * market status and candle times on a replayable clock, warm-up fetch ranges, the host time zone
 * check, and the weekly and monthly expiry caches kept in a year folder. Before each test,
 * SessionTest writes a trading_days.csv for 2025 and 2026 from the exchange calendar into a
 * scratch data folder. session_at then builds a session whose clock starts at a chosen local time,
 * swallowing what construction prints. Many tests overwrite the CSV with a few rows to pin a case
 * down, because the session uses whatever the cached file holds.
 */
#include "quillbrook_core/strategyrun.hpp"

#include <date/tz.h>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/platform/calendar/calendar.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace std::chrono;
using frame::format_date;
using frame::parse_date;

namespace {

// A complete run record: the same account serves as broker and feedvendor, and the extra key is
// ignored. The mode argument chooses Paper or Live.
Record run_record(const std::string& mode = "Paper") {
    const Record account = {{"id", 1},
                            {"broker_uid", "XY1234"},
                            {"broker_title", "fyers main"},
                            {"broker_name", "fyers"},
                            {"broker_config", Record::object()}};
    return Record{{"id", 42},
                  {"key", "run-key"},
                  {"secret", "run-secret"},
                  {"mode", mode},
                  {"tz", "Asia/Kolkata"},
                  {"project", {{"broker", account}, {"feedvendor", account}}},
                  {"ignored", 1}};
}

// A zone-less wall-clock time: midnight of the date plus the given hours, minutes and seconds. For
// example, at("2026-03-04", 9, 15, 1) is 09:15:01 on that day.
LocalSeconds at(const char* date, int hh, int mm, int ss = 0) {
    return local_days{parse_date(date).time_since_epoch()} + hours{hh} + minutes{mm} + seconds{ss};
}

std::string text_of(LocalSeconds t) {
    return format_local(t, "%Y-%m-%d %H:%M:%S");
}

// Sessions whose clock starts at a chosen moment, over a data folder whose 2026 trading days
// come from the shipped NSE calendar (2025 and 2026).
class SessionTest : public testing::Test {
protected:
    // Each row has index and date set to the same session day, plus its weekday name and year. The
    // file goes into the 2026 folder, where a session started in 2026 reads it.
    void SetUp() override {
        const auto xnse = calendar::TradingCalendar::xnse();
        frame::CalendarFrame days;
        for (auto d : xnse.sessions_in_range(parse_date("2025-01-01"), parse_date("2026-12-31")))
            days.rows.push_back({d, d, frame::weekday_name(d), static_cast<int>(year_month_day{d}.year())});
        std::filesystem::create_directories(dir.path() / "2026");
        frame::write_csv(days, dir.path() / "2026" / "trading_days.csv");
    }

    // The stdout capture is ended on both paths before returning or rethrowing. A failed
    // construction therefore leaves no capture open for the next call.
    std::unique_ptr<AlgoSession> session_at(LocalSeconds start, const std::string& mode = "Paper") {
        testing::internal::CaptureStdout();
        try {
            auto s = std::make_unique<AlgoSession>(run_record(mode), nullptr,
                                                   AlgoSessionOptions{.clock_start = start, .data_dir = dir.path()});
            testing::internal::GetCapturedStdout();
            return s;
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
    }

    // The year folder the sessions in these tests use as data_path.
    std::filesystem::path data() const { return dir.path() / "2026"; }

    quillbrook_test::ScratchDir dir;
};

// Formats each index date of a frame as text, in row order.
std::vector<std::string> index_texts(const frame::CalendarFrame& f) {
    std::vector<std::string> out;
    for (auto d : f.index()) out.push_back(format_date(d));
    return out;
}

bool has(const std::vector<std::string>& v, const std::string& x) {
    return std::find(v.begin(), v.end(), x) != v.end();
}

}  // namespace

TEST_F(SessionTest, ConstructionCopiesTheRecordAndFixesTheMarketDay) {
    testing::internal::CaptureStdout();
    int marker = 0;
    AlgoSession s(run_record(), reinterpret_cast<Algorithm*>(&marker),
                  {.clock_start = at("2026-03-04", 8, 0), .data_dir = dir.path()});
    // Construction prints exactly one line, "test: opendates".
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "test: opendates\n");
    EXPECT_EQ(s.id, 42);
    EXPECT_EQ(s.key, "run-key");
    EXPECT_EQ(s.secret, "run-secret");
    EXPECT_EQ(s.mode, "Paper");
    EXPECT_EQ(s.tz, "Asia/Kolkata");
    EXPECT_EQ(s.tz_info->name(), "Asia/Kolkata");
    EXPECT_EQ(s.project.broker.broker_title, "fyers main");
    // The algorithm argument is a pointer to an int, used only as a marker. The session stores it,
    // and only its value is compared.
    EXPECT_EQ(s.algorithm, reinterpret_cast<Algorithm*>(&marker));
    EXPECT_EQ(s.initial_capital, 1000000);
    EXPECT_EQ(s.current_capital, 1000000);
    // With the clock at 08:00, before the open, the market hours 09:15 to 15:30 are still set on
    // that same day.
    EXPECT_EQ(text_of(s.market_start_datetime), "2026-03-04 09:15:00");
    EXPECT_EQ(text_of(s.market_end_datetime), "2026-03-04 15:30:00");
    // resample_days maps weekday names to resample rules; five entries exist, Thursday's being
    // W-THU.
    EXPECT_EQ(s.resample_days.at("Thursday"), "W-THU");
    EXPECT_EQ(s.resample_days.size(), 5u);
    EXPECT_EQ(s.data_path, data());
    EXPECT_EQ(s.trading_days, frame::read_csv(data() / "trading_days.csv"));
    // current_date is a local time. Its count since the epoch is read as a system day only so that
    // it can be formatted.
    EXPECT_EQ(format_date(floor<days>(sys_days{s.current_date().time_since_epoch()})), "2026-03-04");
    EXPECT_EQ(s.current_time().hours(), hours{8});
}

TEST_F(SessionTest, ConstructionFailures) {
    // Each top-level key, erased on its own, raises KeyError whose text is that key in quotes.
    for (const char* key : {"id", "key", "secret", "mode", "tz", "project"}) {
        Record record = run_record();
        record.erase(key);
        try {
            AlgoSession(record, nullptr, {.data_dir = dir.path()});
            ADD_FAILURE() << key;
        } catch (const KeyError& e) {
            EXPECT_EQ(e.what(), "'" + std::string(key) + "'");
        }
    }
    Record record = run_record();
    record["project"].erase("feedvendor");
    // A project missing feedvendor also raises KeyError, while an unknown zone name raises
    // runtime_error.
    EXPECT_THROW(AlgoSession(record, nullptr, {.data_dir = dir.path()}), KeyError);
    record = run_record();
    record["tz"] = "Mars/Olympus";
    EXPECT_THROW(AlgoSession(record, nullptr, {.data_dir = dir.path()}), std::runtime_error);

    // A replayed clock is refused for a live run.
    try {
        // Combining a clock start with mode Live raises an Error whose text mentions Paper.
        session_at(at("2026-03-04", 10, 0), "Live");
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("Paper"), std::string::npos);
    }
}

TEST_F(SessionTest, RecordValuesAreKeptAsGivenAndTheZoneCheckedAtItsLookup) {
    Record record = run_record();
    record["id"] = "run-42";
    record["secret"] = nullptr;  // read by nothing
    record["mode"] = 1;          // not "Paper": the project's broker is chosen
    testing::internal::CaptureStdout();
    // Values other than tz keep whatever type they have in the record.
    const AlgoSession s(record, nullptr, {.data_dir = dir.path()});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.id, "run-42");
    EXPECT_EQ(s.secret, nullptr);
    EXPECT_EQ(s.mode, 1);

    // The zone name is used by the lookup, after the project is built.
    record = run_record();
    // 530 is a number, so the zone lookup raises TypeError naming the JSON kind. Erasing
    // feedvendor from this same record then yields KeyError instead.
    record["tz"] = 530;
    try {
        AlgoSession(record, nullptr, {.data_dir = dir.path()});
        ADD_FAILURE() << "a zone that is no text was looked up";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "'tz' has the wrong type: number");
    }
    record["project"].erase("feedvendor");
    EXPECT_THROW(AlgoSession(record, nullptr, {.data_dir = dir.path()}), KeyError);
}

// The open is exclusive and the close inclusive: 09:15:00 is still before the open, 09:15:01 is
// open, 15:30:00 is open and 15:30:01 is after the close. A non-trading day reports trading_closed
// at any hour.
TEST_F(SessionTest, MarketStatusAtTheBoundaries) {
    const struct {
        LocalSeconds at;
        const char* status;
    } cases[] = {
        {at("2026-03-04", 0, 0), "before_market_opened"},
        {at("2026-03-04", 9, 15, 0), "before_market_opened"},
        {at("2026-03-04", 9, 15, 1), "market_opened"},
        {at("2026-03-04", 15, 30, 0), "market_opened"},
        {at("2026-03-04", 15, 30, 1), "after_market_closed"},
        {at("2026-03-03", 12, 0), "trading_closed"},  // Holi
        {at("2026-03-07", 12, 0), "trading_closed"},  // Saturday
        {at("2026-03-08", 9, 15, 1), "trading_closed"},  // Sunday
    };
    // Each case builds a fresh session whose clock starts at that moment.
    for (const auto& c : cases) EXPECT_EQ(session_at(c.at)->get_market_status(), c.status) << text_of(c.at);
}

TEST_F(SessionTest, AfterTheCachedRangeEveryDayIsClosed) {
    const std::string cached = "index,date,day,year\n2026-03-04,2026-03-04,Wednesday,2026\n";
    dir.write("2026/trading_days.csv", cached);
    EXPECT_EQ(session_at(at("2026-03-04", 10, 0))->get_market_status(), "market_opened");
    // Only days listed in the cached table trade. 5 March is a weekday but is missing from the
    // one-row file, so it is closed.
    EXPECT_EQ(session_at(at("2026-03-05", 10, 0))->get_market_status(), "trading_closed");
}

TEST_F(SessionTest, WaitForTheOpen) {
    // A non-trading day fails at once with "trading is closed". A start after the close on a
    // trading day fails with "market is closed".
    for (const auto& [start, message] : {std::pair{at("2026-03-03", 10, 0), "trading is closed"},
                                         std::pair{at("2026-03-07", 8, 0), "trading is closed"},
                                         std::pair{at("2026-03-04", 15, 30, 1), "market is closed"}}) {
        try {
            session_at(start)->validate_market_status();
            ADD_FAILURE() << message;
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // Started at 09:14:59: checks at 09:14:59 and 09:15:00 find it not yet open, 09:15:01 opens.
    auto s = session_at(at("2026-03-04", 9, 14, 59));
    testing::internal::CaptureStderr();
    s->validate_market_status();
    // Each check before the open writes one line to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "market is not opened yet\nmarket is not opened yet\n");
    // After two failed checks, the replayed clock stands at 09:15:01.
    EXPECT_EQ(text_of(s->current_datetime()), "2026-03-04 09:15:01");
    EXPECT_EQ(s->get_market_status(), "market_opened");
}

// A candle starts at the market start plus whole timeframes. For example, at 12:00 with 2 hours, 2
// h 45 min have passed, one whole step, so 09:15 + 2 h = 11:15. At 15:30 with 1 hour, six steps
// give 15:15. A timeframe missing from the warm-up table still works here.
TEST_F(SessionTest, CurrentCandleIsAnchoredAtTheMarketStart) {
    const struct {
        LocalSeconds now;
        Timeframe timeframe;
        const char* start;
    } cases[] = {
        {at("2026-03-04", 9, 17, 30), minutes{5}, "2026-03-04 09:15:00"},
        {at("2026-03-04", 9, 20, 0), minutes{5}, "2026-03-04 09:20:00"},
        {at("2026-03-04", 10, 2, 59), minutes{5}, "2026-03-04 10:00:00"},
        {at("2026-03-04", 15, 30, 0), hours{1}, "2026-03-04 15:15:00"},
        {at("2026-03-04", 12, 0, 0), hours{2}, "2026-03-04 11:15:00"},
        {at("2026-03-04", 9, 17, 30), minutes{2}, "2026-03-04 09:17:00"},  // not in the warm-up table
        {at("2026-03-04", 9, 0, 0), minutes{5}, "2026-03-05 09:00:00"},   // before the open: next day's time
        {at("2026-03-04", 10, 0, 0), days{1}, "2026-03-04 05:30:00"},
        {at("2026-03-04", 23, 59, 59), days{1}, "2026-03-04 05:30:00"},
        {at("2026-03-04", 10, 0, 0), days{2}, "2026-03-04 09:15:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_of(session_at(c.now)->get_current_candle(c.timeframe)), c.start) << text_of(c.now);

    // A zero timeframe raises a plain error instead of dividing by zero.
    try {
        // The catch order matters: the derived ZeroDivisionError is caught first and fails the
        // test, so only a plain Error passes.
        session_at(at("2026-03-04", 10, 0))->get_current_candle(seconds{0});
        FAIL();
    } catch (const ZeroDivisionError&) {
        FAIL() << "the kind is lost";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "integer division or modulo by zero");
    }
}

// Monday 9 March is the reference day. Warm-up day counts come from a fixed table per timeframe. 2
// minutes, 90 minutes and zero are missing from it, so both calls raise "Invalid timeframe".
TEST_F(SessionTest, WarmupWindows) {
    auto s = session_at(at("2026-03-09", 10, 0));  // a Monday
    const std::pair<Timeframe, int> table[] = {{minutes{1}, 1},  {minutes{3}, 2},  {minutes{5}, 3},   {minutes{15}, 8},
                                               {minutes{30}, 16}, {minutes{60}, 29}, {hours{2}, 50},   {hours{3}, 67},
                                               {hours{4}, 100},   {hours{24}, 200}};
    for (const auto& [tf, n] : table) EXPECT_EQ(s->get_warmups_days(tf), n) << tf.count();
    for (Timeframe bad : {Timeframe{minutes{2}}, Timeframe{minutes{90}}, Timeframe{0}}) {
        for (int op = 0; op < 2; ++op) {
            try {
                // op picks which call is tried. Both branches are cast to void so the conditional
                // has one type.
                op ? (void)s->fetch_ranges(bad) : (void)s->get_warmups_days(bad);
                ADD_FAILURE() << bad.count();
            } catch (const Error& e) {
                EXPECT_STREQ(e.what(), "Invalid timeframe");
            }
        }
    }

    // Converts a wall time in the run's zone to epoch seconds by removing the fixed 5 h 30 min
    // offset of Asia/Kolkata.
    const auto ist = [](const char* date, int hh, int mm) {
        const auto t = sys_days{parse_date(date)} + hours{hh} + minutes{mm} - hours{5} - minutes{30};
        return duration_cast<seconds>(t.time_since_epoch()).count();
    };
    // 5 minutes: three trading days back, Wednesday to Friday.
    auto [from, to] = s->fetch_ranges(minutes{5});
    // Five minutes needs 3 days counted before today: Friday 6, Thursday 5, Wednesday 4. from is
    // therefore 09:15 on 4 March.
    EXPECT_EQ(from, ist("2026-03-04", 9, 15));
    // to is the clock's current time, compared within 2 seconds.
    EXPECT_NEAR(static_cast<double>(to), static_cast<double>(ist("2026-03-09", 10, 0)), 2.0);
    // 1 minute: today never opens the window.
    EXPECT_EQ(s->fetch_ranges(minutes{1}).first, ist("2026-03-06", 9, 15));
    // Across the Holi holiday on Tuesday 3 March.
    EXPECT_EQ(session_at(at("2026-03-04", 10, 0))->fetch_ranges(minutes{1}).first, ist("2026-03-02", 9, 15));

    // Fewer trading days than asked: the earliest one; none before today: an error.
    dir.write("2026/trading_days.csv",
              "index,date,day,year\n2026-03-05,2026-03-05,Thursday,2026\n2026-03-06,2026-03-06,Friday,2026\n"
              "2026-03-09,2026-03-09,Monday,2026\n");
    // One day asks for 200 trading days, but only two lie before 9 March, so the earliest, 5
    // March, is used. On 5 March none lies before today, so an Error is raised.
    EXPECT_EQ(session_at(at("2026-03-09", 10, 0))->fetch_ranges(days{1}).first, ist("2026-03-05", 9, 15));
    EXPECT_THROW(session_at(at("2026-03-05", 10, 0))->fetch_ranges(days{1}), Error);
}

TEST_F(SessionTest, TimestampReadsTheRunsWallClockAsHostTime) {
    // Real clock, host in the run's zone: the true epoch time.
    testing::internal::CaptureStdout();
    // No clock_start, so this session runs on the real clock.
    AlgoSession real(run_record(), nullptr, {.data_dir = dir.path()});
    testing::internal::GetCapturedStdout();
    EXPECT_NEAR(static_cast<double>(real.current_timestamp()), static_cast<double>(epoch_now()), 2.0);
    {
        // A host 5 h 30 min behind the run's zone: ahead by 5 h 30 min.
        quillbrook_test::ScopedEnv utc("TZ", "UTC");
        ::tzset();
        // With TZ=UTC, the run's Kolkata wall time is read as UTC. That lands 19800 s, or 5 h 30
        // min, after the true instant. The ::tzset after this scope reloads the value ScopedEnv
        // restores.
        EXPECT_NEAR(static_cast<double>(real.current_timestamp() - epoch_now()), 19800.0, 2.0);
    }
    ::tzset();
}

// Zones are compared by their rules, not their names: an alias of the run's zone is accepted. A
// refusal states the run's zone and the TZ value to set.
TEST_F(SessionTest, AHostZoneThatIsNotTheRunsIsRefusedWithTheTzToSet) {
    struct Case {
        const char* host;
        const char* run;
        bool accepted;
    };
    const Case cases[] = {
        {"Asia/Kolkata", "Asia/Kolkata", true},
        {"Asia/Kolkata", "Asia/Calcutta", true},  // another name of the same zone
        {"UTC", "Asia/Kolkata", false},
        {"Europe/London", "Europe/London", true},
        // The same offset in early March; they part when summer time starts at the month's end.
        {"UTC", "Europe/London", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " hosting " + c.run);
        // ScopedEnv sets TZ for this case only, and ::tzset makes the C library reload it.
        quillbrook_test::ScopedEnv host("TZ", c.host);
        ::tzset();
        Record record = run_record();
        record["tz"] = c.run;
        testing::internal::CaptureStdout();
        try {
            AlgoSession(record, nullptr, {.clock_start = at("2026-03-04", 10, 0), .data_dir = dir.path()});
            EXPECT_TRUE(c.accepted);
        } catch (const Error& e) {
            EXPECT_FALSE(c.accepted) << e.what();
            EXPECT_EQ(std::string(e.what()),
                      std::string("The host's time zone is not the run's time zone ") + c.run + ": set TZ=" + c.run);
        }
        testing::internal::GetCapturedStdout();
    }
    ::tzset();
}

// Every get_expires call prints "test: get_expires", whether the cache is built or read. In the
// weekly file, index is the nominal weekday label and date is the week's last trading day.
TEST_F(SessionTest, WeeklyExpiriesAreNominalDatesWrittenOnce) {
    auto s = session_at(at("2026-03-04", 10, 0));
    testing::internal::CaptureStdout();
    const auto weekly = s->get_expires("weekly", "Thursday");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "test: get_expires\n");

    const std::string text = dir.read("2026/weekly_Thursday.csv");
    // 56 characters cover exactly the header and the first row, which is labelled Thursday 2
    // January 2025.
    EXPECT_EQ(text.substr(0, 56), "index,date,day,year\n2025-01-02,2025-01-02,Thursday,2025\n");
    // Thursday 15 January 2026 was a holiday: the label stays, the week's last trading day is Wednesday.
    EXPECT_NE(text.find("\n2026-01-15,2026-01-14,Wednesday,2026\n"), std::string::npos);
    // Friday 2 January belongs to the week labelled Thursday 8 January.
    EXPECT_NE(text.find("\n2026-01-08,2026-01-08,Thursday,2026\n"), std::string::npos);
    // The returned frame matches both the written text and the file read back. Building the weekly
    // table writes no monthly file.
    EXPECT_EQ(text, frame::to_csv(weekly));
    EXPECT_EQ(weekly, frame::read_csv(data() / "weekly_Thursday.csv"));
    EXPECT_EQ(format_date(weekly.rows.back().index), "2026-12-31");
    EXPECT_FALSE(std::filesystem::exists(data() / "monthly_Thursday.csv"));

    // Friday weeks run from Saturday to Friday; the last label lies in January after the range.
    testing::internal::CaptureStdout();
    const auto friday = s->get_expires("weekly", "Friday");
    testing::internal::GetCapturedStdout();
    // The last Friday label falls after the range, but its date is the last trading day inside the
    // range.
    EXPECT_EQ(format_date(friday.rows.back().index), "2027-01-01");
    EXPECT_EQ(format_date(*friday.rows.back().date), "2026-12-31");

    // Later requests read the file as it stands; the trading-day table is not consulted.
    const std::string edited = "index,date,day,year\n2026-03-05,,,\n";
    dir.write("2026/weekly_Thursday.csv", edited);
    testing::internal::CaptureStdout();
    const auto again = s->get_expires("weekly", "Thursday");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "test: get_expires\n");
    // The edited file, including its row with an empty date, is returned as it is and left
    // unrewritten.
    EXPECT_EQ(index_texts(again), (std::vector<std::string>{"2026-03-05"}));
    EXPECT_EQ(dir.read("2026/weekly_Thursday.csv"), edited);
}

TEST_F(SessionTest, WeeksWithoutTradingDaysKeepTheirRow) {
    dir.write("2026/trading_days.csv",
              "index,date,day,year\n"
              "2026-01-05,2026-01-05,Monday,2026\n2026-01-09,2026-01-09,Friday,2026\n"
              "2026-01-19,2026-01-19,Monday,2026\n");
    auto s = session_at(at("2026-01-05", 10, 0));
    testing::internal::CaptureStdout();
    // With Friday weeks: 5 and 9 January share the week labelled 9 January, whose date is the
    // later trading day. The week of 16 January has no trading day. 19 January falls in the week
    // labelled Friday 23.
    const auto weekly = s->get_expires("weekly", "Friday");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dir.read("2026/weekly_Friday.csv"),
              "index,date,day,year\n"
              "2026-01-09,2026-01-09,Friday,2026\n"
              "2026-01-16,,,\n"
              "2026-01-23,2026-01-19,Monday,2026\n");
    EXPECT_EQ(index_texts(weekly), (std::vector<std::string>{"2026-01-09", "2026-01-16", "2026-01-23"}));
    // The row of an empty week keeps its label, with date, day and year left empty.
    EXPECT_FALSE(weekly.rows[1].date.has_value());
}

TEST_F(SessionTest, MonthlyExpiriesAreTradingDaysOfEachMonthsLastWeek) {
    auto s = session_at(at("2026-03-04", 10, 0));
    testing::internal::CaptureStdout();
    const auto monthly = s->get_expires("monthly", "Friday");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "test: get_expires\n");
    // The first monthly request writes the weekly file too.
    EXPECT_TRUE(std::filesystem::exists(data() / "weekly_Friday.csv"));
    // The monthly file matches the returned frame, which equals the file read back.
    EXPECT_EQ(dir.read("2026/monthly_Friday.csv"), frame::to_csv(monthly));
    EXPECT_EQ(monthly, frame::read_csv(data() / "monthly_Friday.csv"));

    const auto index = index_texts(monthly);
    ASSERT_EQ(index.size(), 25u);  // January 2025 to December 2026, and January 2027
    EXPECT_EQ(index.front(), "2025-01-31");
    // Christmas Friday: December's index is the Thursday before; January 2027's week ends the range.
    EXPECT_EQ(index[23], "2026-12-24");
    EXPECT_EQ(index[24], "2026-12-31");
    // Every monthly index is the trading day itself, so index and date agree in each row.
    for (const auto& row : monthly.rows) EXPECT_EQ(row.date, row.index);

    // A week labelled on the first days of a month belongs to that month.
    testing::internal::CaptureStdout();
    const auto thursday = index_texts(s->get_expires("monthly", "Thursday"));
    EXPECT_TRUE(has(thursday, "2026-09-24"));  // not the week ending Thursday 1 October
    EXPECT_TRUE(has(thursday, "2026-10-29"));

    // Every period but exactly "weekly" gives the monthly table.
    for (const char* period : {"monthly", "Weekly", "yearly", ""})
        EXPECT_EQ(s->get_expires(period, "Friday"), monthly) << period;
    testing::internal::GetCapturedStdout();
}

// A year's folder holds the year before, its own year and the year after, whichever start of
// the year builds it: a later start in late December of that year finds the next January's
// expiries in the folder's caches.
TEST(SessionYears, EachYearsFolderSeesTheNextJanuary) {
    const struct {
        const char* name;
        LocalSeconds builds;    // the year's first start: it builds the folder's caches
        LocalSeconds december;  // a later start, reading the same folder
        const char* folder;
        const char* first;  // first and last cached trading days
        const char* last;
        const char* next_week;     // Tuesday labels: the one after the next upcoming
        const char* next_january;  // monthly Tuesday expiry of the next January
    } cases[] = {
        {"leap year, built on 1 January", at("2024-01-01", 0, 30), at("2024-12-30", 10, 0), "2024",
         "2023-01-02", "2025-12-31", "2025-01-07", "2025-01-28"},
        {"leap year, built on 31 December", at("2024-12-31", 15, 0), at("2024-12-31", 15, 0), "2024", "2023-01-02", "2025-12-31", "2025-01-07", "2025-01-28"},
        {"built in the first hours of 1 January", at("2027-01-01", 2, 0), at("2027-12-28", 10, 0), "2027", "2026-01-01", "2028-12-29", "2028-01-04", "2028-01-25"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        quillbrook_test::ScratchDir dir;
        // A fresh session over this case's scratch folder, with construction output discarded.
        const auto session = [&](LocalSeconds start) {
            testing::internal::CaptureStdout();
            auto s = std::make_unique<AlgoSession>(run_record(), nullptr,
                                                   AlgoSessionOptions{.clock_start = start, .data_dir = dir.path()});
            testing::internal::GetCapturedStdout();
            return s;
        };
        const auto first = session(c.builds);
        EXPECT_EQ(first->data_path, dir.path() / c.folder);
        ASSERT_FALSE(first->trading_days.rows.empty());
        EXPECT_EQ(format_date(first->trading_days.rows.front().index), c.first);
        EXPECT_EQ(format_date(first->trading_days.rows.back().index), c.last);

        const auto late = session(c.december);
        EXPECT_EQ(late->data_path, first->data_path);
        // today is the late session's date. Only labels on or after it are kept. For example, from
        // Monday 30 December 2024 the upcoming Tuesdays are 31 December and then 7 January 2025,
        // which is weekly[1].
        const frame::Date today{late->current_date().time_since_epoch()};
        const auto upcoming = [&](const char* period) {
            testing::internal::CaptureStdout();
            std::vector<std::string> dates;
            for (const auto d : late->get_expires(period, "Tuesday").index())
                if (d >= today) dates.push_back(format_date(d));
            testing::internal::GetCapturedStdout();
            return dates;
        };
        const auto weekly = upcoming("weekly");
        ASSERT_GE(weekly.size(), 3u);
        EXPECT_EQ(weekly[1], c.next_week);
        const auto monthly = upcoming("monthly");
        ASSERT_GE(monthly.size(), 2u);
        // The next January's monthly Tuesday expiry must be among the upcoming monthly dates.
        EXPECT_TRUE(has(monthly, c.next_january));
    }
}

// When a cache must be built, a name without a weekly anchor raises KeyError quoting the name.
// That covers path pieces, lower case, empty, Saturday and Sunday, and no file is created.
TEST_F(SessionTest, OnlyWeekdayNamesBecomeFileNames) {
    auto s = session_at(at("2026-03-04", 10, 0));
    const auto before = std::distance(std::filesystem::recursive_directory_iterator(dir.path()), {});
    for (const char* period : {"weekly", "monthly"}) {
        for (const char* day : {"../../escape", "Thursday/../x", "thursday", "", "Saturday", "Sunday"}) {
            testing::internal::CaptureStdout();
            try {
                s->get_expires(period, day);
                ADD_FAILURE() << day;
            } catch (const KeyError& e) {
                EXPECT_EQ(e.what(), "'" + std::string(day) + "'");
            }
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "test: get_expires\n");
        }
    }
    // The recursive entry count is unchanged, so no file or folder was written by the refused
    // requests.
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dir.path()), {}), before);
    // A weekday without a weekly anchor is still read when its file exists.
    dir.write("2026/weekly_Saturday.csv", "index,date,day,year\n2026-03-07,2026-03-06,Friday,2026\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(index_texts(s->get_expires("weekly", "Saturday")), (std::vector<std::string>{"2026-03-07"}));
    // The monthly table is derived from the existing weekly file, so its index is that row's date,
    // 6 March.
    EXPECT_EQ(index_texts(s->get_expires("monthly", "Saturday")), (std::vector<std::string>{"2026-03-06"}));
    testing::internal::GetCapturedStdout();
}

// A weekly cache missing the year column makes both periods fail with an Error naming that file,
// and not FileNotFoundError.
TEST_F(SessionTest, MalformedExpiryCacheFailsAndStays) {
    auto s = session_at(at("2026-03-04", 10, 0));
    const std::string bad = "index,date,day\n2026-03-05,2026-03-05,Thursday\n";
    dir.write("2026/weekly_Thursday.csv", bad);
    testing::internal::CaptureStdout();
    for (const char* period : {"weekly", "monthly"}) {
        try {
            s->get_expires(period, "Thursday");
            ADD_FAILURE() << period;
        } catch (const FileNotFoundError&) {
            ADD_FAILURE() << period;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("weekly_Thursday.csv"), std::string::npos) << e.what();
        }
    }
    testing::internal::GetCapturedStdout();
    // The bad file stays as it was written, and no monthly file appears.
    EXPECT_EQ(dir.read("2026/weekly_Thursday.csv"), bad);
    EXPECT_FALSE(std::filesystem::exists(data() / "monthly_Thursday.csv"));
}
