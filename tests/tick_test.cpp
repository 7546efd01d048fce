#include "quillbrook_core/tick.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

using namespace quillbrook_core;

namespace {
// Sets TZ for the scope of one test and restores it.
class HostZone {
public:
    explicit HostZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~HostZone() {
        if (saved_.empty()) unsetenv("TZ");
        else setenv("TZ", saved_.c_str(), 1);
        tzset();
    }
private:
    std::string saved_;
};
}  // namespace

TEST(Tick, StoresFieldsAndDerivesHostLocalDatetime) {
    HostZone zone("Asia/Kolkata");
    Tick t({.timestamp = 1700000000, .ltp = 0, .total_volume = 12, .symbol = "NSE:SBIN-EQ"});
    EXPECT_EQ(t.ltp, 0.0);
    EXPECT_EQ(t.total_volume, 12);
    EXPECT_EQ(t.symbol, "NSE:SBIN-EQ");
    EXPECT_EQ(format_local(t.datetime, "%Y-%m-%d %H:%M:%S"), "2023-11-15 03:43:20");
    EXPECT_EQ(host_epoch_from_local(t.datetime), 1700000000);
}

TEST(Tick, SameTimestampDiffersByHostZone) {
    std::string utc, ist;
    {
        HostZone zone("UTC");
        utc = format_local(Tick({1700000000, 1.5, 0, "x"}).datetime, "%H:%M");
    }
    {
        HostZone zone("Asia/Kolkata");
        ist = format_local(Tick({1700000000, 1.5, 0, "x"}).datetime, "%H:%M");
    }
    EXPECT_EQ(utc, "22:13");
    EXPECT_EQ(ist, "03:43");
}

// The four fields are required: a construction that leaves one out does not compile.
template <class F>
concept BuildsWithAll = requires { F{.timestamp = 1, .ltp = 1, .total_volume = 0, .symbol = "x"}; };
template <class F>
concept BuildsWithoutTimestamp = requires { F{.ltp = 1.0, .total_volume = 0, .symbol = "x"}; };
template <class F>
concept BuildsWithoutLtp = requires { F{.timestamp = 1, .total_volume = 0, .symbol = "x"}; };
template <class F>
concept BuildsWithoutVolume = requires { F{.timestamp = 1, .ltp = 1.0, .symbol = "x"}; };
template <class F>
concept BuildsWithoutSymbol = requires { F{.timestamp = 1, .ltp = 1.0, .total_volume = 0}; };
static_assert(BuildsWithAll<Tick::Fields>);
static_assert(!BuildsWithoutTimestamp<Tick::Fields>);
static_assert(!BuildsWithoutLtp<Tick::Fields>);
static_assert(!BuildsWithoutVolume<Tick::Fields>);
static_assert(!BuildsWithoutSymbol<Tick::Fields>);

TEST(Tick, TimestampOutOfRangeFails) {
    EXPECT_THROW(Tick({INT64_MAX, 1.0, 0, "x"}), Error);
}

// Conversions kept per thread agree with the C library's, call after call, across offset
// changes (whole-hour, half-hour, none, a POSIX rule the zone database does not name) and
// after TZ changes; local times near a change take the C library's own answer.
TEST(Tick, HostConversionsAgreeWithTheCLibraryAcrossOffsetChanges) {
    const std::int64_t start = 1704067200;  // 2024-01-01 00:00 UTC
    for (const char* name : {"America/New_York", "Australia/Lord_Howe", "Europe/London", "Asia/Kolkata",
                             "IST-5:30", "UTC", "America/New_York"}) {
        HostZone zone(name);
        for (std::int64_t epoch = start; epoch < start + 366 * 86400; epoch += 1800 + 7) {
            const std::time_t t = static_cast<std::time_t>(epoch);
            std::tm tm{};
            ASSERT_NE(localtime_r(&t, &tm), nullptr);
            char expected[32];
            std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M:%S", &tm);
            const LocalSeconds local = host_local_from_epoch(epoch);
            ASSERT_EQ(format_local(local, "%Y-%m-%d %H:%M:%S"), expected) << name << " at " << epoch;

            std::tm back = tm;
            back.tm_isdst = -1;
            ASSERT_EQ(host_epoch_from_local(local), static_cast<std::int64_t>(std::mktime(&back)))
                << name << " at " << expected;
        }
    }
}
