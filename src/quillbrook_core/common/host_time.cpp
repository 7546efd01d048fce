#include "quillbrook_core/common/host_time.hpp"

#include <date/tz.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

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

// The C library's own conversion: the local wall-clock seconds of `epoch`, none out of range.
std::optional<std::int64_t> libc_local(std::int64_t epoch) {
    const std::time_t t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
    const year_month_day day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                             std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
    const LocalSeconds local = local_days{day} + hours{tm.tm_hour} + minutes{tm.tm_min} + seconds{tm.tm_sec};
    return local.time_since_epoch().count();
}

// The C library reads the zone rule on each conversion, under a process-wide lock. Each thread
// keeps the span around its last conversion over which the host's offset is one value, and
// converts inside it by adding that offset. The span comes from the zone database, is bounded
// to a week either side, and is kept only when the C library gives the same local times at its
// ends and at the instant converted; it belongs to the TZ value it was made under.
constexpr std::int64_t span_reach = 7 * 24 * 3600;
// More than any two offsets of one zone differ by: a local time this far inside a span has
// one instant, in that span.
constexpr std::int64_t fold_margin = 2 * 24 * 3600;

struct HostZone {
    bool known = false;  // filled for the TZ value below
    bool tz_set = false;
    std::string tz;
    const date::time_zone* zone = nullptr;  // none: every conversion goes to the C library
    std::int64_t begin = 0;                 // the span [begin, end) of `offset`; empty at first
    std::int64_t end = 0;
    std::int64_t offset = 0;

    bool contains(std::int64_t epoch) const { return epoch >= begin && epoch < end; }
};

thread_local HostZone host_zone;

// The thread's entry for the zone TZ names now; a new TZ value starts a fresh one.
HostZone& current_host_zone() {
    const char* tz = std::getenv("TZ");
    HostZone& z = host_zone;
    if (z.known && (tz != nullptr) == z.tz_set && (tz == nullptr || z.tz == tz)) return z;
    z = HostZone{};
    z.known = true;
    z.tz_set = tz != nullptr;
    if (tz != nullptr) z.tz = tz;
    try {
        if (tz == nullptr) {
            z.zone = date::current_zone();
        } else {
            std::string_view name = tz;
            if (!name.empty() && name.front() == ':') name.remove_prefix(1);
            if (!name.empty()) z.zone = date::locate_zone(name);
        }
    } catch (...) {
        z.zone = nullptr;  // a rule the database does not name ("IST-5:30"): no span
    }
    return z;
}

// Makes the span around `epoch`, whose local time the C library gave as `local`.
void fill_span(HostZone& z, std::int64_t epoch, std::int64_t local) {
    z.begin = z.end = 0;
    constexpr std::int64_t database_reach = 100'000'000'000;  // some thousand years either side
    if (z.zone == nullptr || epoch < -database_reach || epoch > database_reach) return;
    date::sys_info info;
    try {
        info = z.zone->get_info(sys_seconds{seconds{epoch}});
    } catch (...) {
        return;
    }
    const std::int64_t offset = info.offset.count();
    if (local - epoch != offset) return;
    const std::int64_t begin = std::max<std::int64_t>(info.begin.time_since_epoch().count(), epoch - span_reach);
    const std::int64_t end = std::min<std::int64_t>(info.end.time_since_epoch().count(), epoch + span_reach);
    if (begin >= end) return;
    for (std::int64_t at : {begin, end - 1}) {
        const auto libc = libc_local(at);
        if (!libc || *libc - at != offset) return;
    }
    z.begin = begin;
    z.end = end;
    z.offset = offset;
}

}  // namespace

LocalSeconds host_local_from_epoch(std::int64_t epoch) {
    HostZone& z = current_host_zone();
    if (z.contains(epoch)) return LocalSeconds{seconds{epoch + z.offset}};
    ::tzset();  // as localtime would: the rule of TZ as it is now
    const auto local = libc_local(epoch);
    if (!local) throw Error("timestamp out of range for platform localtime");
    fill_span(z, epoch, *local);
    return LocalSeconds{seconds{*local}};
}

std::int64_t host_epoch_from_local(LocalSeconds local) {
    HostZone& z = current_host_zone();
    const std::int64_t wall = local.time_since_epoch().count();
    if (z.end - z.begin > 2 * fold_margin) {
        const std::int64_t epoch = wall - z.offset;
        if (epoch >= z.begin + fold_margin && epoch < z.end - fold_margin) return epoch;
    }
    std::tm tm = to_tm(local);
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31))
        throw Error("date-time out of range");
    if (const auto back = libc_local(t)) fill_span(z, t, *back);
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
