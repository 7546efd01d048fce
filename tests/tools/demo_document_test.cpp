/*
 * Checks the demo document builder end to end: a generated document is loaded into a scratch
 * SQLite store through Api, then single contracts are looked up by their identifying fields and
 * their symbols, token and lot size are compared. A second test checks the builder's weekly
 * expiries, and each NIFTY future's expiry date against monthly expiries worked out from the
 * trading calendar. The holiday file is installed through a scoped environment variable before the
 * document is built and loaded, so the added closure is in place for both steps.
 */
#include "support/demo_document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/platform/calendar/calendar.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace std::chrono;

namespace {

// Builds the lookup from the contract's key fields and asks the API for the one matching
// instrument. Asset class is Cash only for Equity and Derivative for every other class, and a null
// expiry is sent as a JSON null rather than a string. Errors from get_instrumarks are not caught,
// and the stock-weekly case relies on that.
Record find(Api& api, const Record& rootmark_id, const char* cls, Record period, const char* expiry, Record strike,
            Record side) {
    Record lookup = Record::object();
    lookup["rootmark_id"] = rootmark_id;
    lookup["exchange"] = "NSE";
    lookup["assetclass"] = std::string(cls) == "Equity" ? "Cash" : "Derivative";
    lookup["instrumentclass"] = cls;
    lookup["expiry_period"] = std::move(period);
    lookup["expiry_date"] = expiry ? Record(expiry) : Record(nullptr);
    lookup["strike_price"] = std::move(strike);
    lookup["option_type"] = std::move(side);
    return api.get_instrumarks("Fyers", lookup);
}

// Monthly expiries of a weekday as the session's calendar tables give them.
std::map<year_month, sys_days> calendar_monthly(sys_days from, sys_days to, const char* rule) {
    frame::CalendarFrame sessions;
    // Each session row carries its date as both index and date, plus its weekday name and year, so
    // the frame helpers below can resample and group it.
    for (sys_days d : calendar::TradingCalendar::xnse().sessions_in_range(from, to)) {
        sessions.rows.push_back({d, d, frame::weekday_name(d), static_cast<int>(year_month_day{d}.year())});
    }
    std::map<year_month, sys_days> out;
    // The rule is passed straight through to the weekly resampling, and the result is grouped by
    // month. Rows without a date are skipped, so the map has no entry for such a month, and the
    // later .at() call throws there instead of comparing against a default.
    for (const auto& row : frame::group_by_month_last(frame::resample_weekly_last(sessions, rule)).rows) {
        year_month_day ymd{row.index};
        if (row.date) out[ymd.year() / ymd.month()] = *row.date;
    }
    return out;
}

}  // namespace

TEST(DemoDocument, LoadsAndListsTheContractsAStrategyLooksUp) {
    quillbrook_test::ScratchDir dir;
    // 2026-12-29, the last Tuesday of December, made a holiday: its weekly contract keeps the
    // nominal date while the monthly expiry moves to the Monday before.
    quillbrook_test::ScopedEnv holidays("QUILLBROOK_HOLIDAYS_FILE",
                                        dir.write("holidays.csv", "date,name\n2026-12-29,Test closure\n").string());
    const sys_days day = frame::parse_date("2026-12-14");
    Record doc = quillbrook_test::make_demo_document(day);
    const std::string path = (dir / "demo.sqlite3").string();
    auto loaded = Api::load_document(path, doc.dump());
    // load_document reports how many rows it stored; this day's document yields seven underlyings.
    EXPECT_EQ(loaded.rootmarks, 7u);

    // Opens the same file for the run keyed demo, which is what the builder writes when no run key
    // is given.
    Api api(path, "demo");
    EXPECT_EQ(api.get_strategyrun_info()["strategyrun"]["mode"], "Paper");
    std::map<std::string, Record> ids;
    for (const auto& r : api.get_rootmarks()) ids[r["key"].get<std::string>()] = r["id"];
    for (const char* key : {"NIFTY", "BANKNIFTY", "RELIANCE", "SBIN"}) ASSERT_TRUE(ids.count(key)) << key;

    // An equity lookup passes null for every contract field; only the rootmark and class pick it.
    EXPECT_EQ(find(api, ids["NIFTY"], "Equity", nullptr, nullptr, nullptr, nullptr)["data_token"], "NSE:NIFTY50-INDEX");
    EXPECT_EQ(find(api, ids["NIFTY"], "Option", "weekly", "2026-12-15", 24000, "CE")["symbol_name"],
              "NSE:NIFTY26D1524000CE");
    EXPECT_EQ(find(api, ids["NIFTY"], "Option", "monthly", "2026-12-29", 23500, "PE")["symbol_name"],
              "NSE:NIFTY26DEC23500PE");
    // The strike is given as a double here and as integers elsewhere; both forms must match the
    // stored strike.
    EXPECT_EQ(find(api, ids["NIFTY"], "Option", "monthly", "2026-12-28", 24500.0, "CE")["symbol_name"],
              "NSE:NIFTY26DEC24500CE");
    EXPECT_EQ(find(api, ids["NIFTY"], "Future", "monthly", "2026-12-28", nullptr, nullptr)["symbol_name"],
              "NSE:NIFTY26DECFUT");
    EXPECT_EQ(find(api, ids["BANKNIFTY"], "Option", "weekly", "2026-12-16", 52000, "PE")["symbol_name"],
              "NSE:BANKNIFTY26D1652000PE");
    EXPECT_EQ(find(api, ids["SBIN"], "Option", "monthly", "2027-01-26", 800, "CE")["rootmark"]["lot_size"], 750);
    // Stocks get no weekly contracts, so the lookup finds nothing and throws Error.
    EXPECT_THROW(find(api, ids["SBIN"], "Option", "weekly", "2026-12-17", 800, "CE"), Error);  // no stock weeklies
}

TEST(DemoDocument, ExpiriesFollowTheCalendarTables) {
    const sys_days day = frame::parse_date("2027-03-10");
    // Thursday weeklies from the builder: the first one falls before the run's day, and exactly
    // five fall on or after it.
    const auto weekly = quillbrook_test::demo_weekly_expiries(day, Thursday);
    ASSERT_FALSE(weekly.empty());
    EXPECT_EQ(frame::format_date(weekly.front()), "2027-03-04");
    EXPECT_EQ(std::count_if(weekly.begin(), weekly.end(), [&](sys_days d) { return d >= day; }), 5);

    // Every future's date is the monthly expiry the session's tables give for its month.
    const auto expected = calendar_monthly(day - days{60}, day + days{150}, "W-TUE");
    // The calendar window runs from 60 days before to 150 days after the day, which covers every
    // month a demo future can expire in.
    Record doc = quillbrook_test::make_demo_document(day);
    int futures = 0;
    for (const auto& t : doc["instrumarks"]) {
        if (t["instrumentclass"] != "Future" || t["rootmark"]["key"] != "NIFTY") continue;
        const sys_days expiry = frame::parse_date(t["expiry_date"].get<std::string>());
        year_month_day ymd{expiry};
        EXPECT_EQ(expected.at(ymd.year() / ymd.month()), expiry) << t["symbol_name"];
        ++futures;
    }
    // Guards against the loop passing vacuously: at least three NIFTY futures must have been
    // checked.
    EXPECT_GE(futures, 3);
}
