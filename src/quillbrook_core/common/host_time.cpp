#include "quillbrook_core/common/host_time.hpp"

#include <ctime>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

using namespace std::chrono;

namespace {
std::tm to_tm(LocalSeconds local) {
    const auto days = floor<std::chrono::days>(local);
    const year_month_day ymd{days};
    const hh_mm_ss<seconds> tod{local - days};
    std::tm tm{};
    tm.tm_year = static_cast<int>(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
    tm.tm_hour = static_cast<int>(tod.hours().count());
    tm.tm_min = static_cast<int>(tod.minutes().count());
    tm.tm_sec = static_cast<int>(tod.seconds().count());
    tm.tm_wday = static_cast<int>(weekday{days}.c_encoding());
    tm.tm_yday = static_cast<int>((days - local_days{ymd.year() / January / 1}).count());
    return tm;
}
}  // namespace

LocalSeconds host_local_from_epoch(std::int64_t epoch) {
    std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) throw Error("timestamp out of range for platform localtime");
    const year_month_day day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                             std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    return local_days{day} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
}

std::int64_t host_epoch_from_local(LocalSeconds local) {
    std::tm tm = to_tm(local);
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        throw Error("date-time out of range");
    return static_cast<std::int64_t>(t);
}

std::int64_t epoch_now() {
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string format_local(LocalSeconds local, const char* format) {
    std::tm tm = to_tm(local);
    char buffer[128];
    const std::size_t n = std::strftime(buffer, sizeof buffer, format, &tm);
    return std::string(buffer, n);
}

}  // namespace quillbrook_core
