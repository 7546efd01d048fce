/*
 * Builds the demo record tree of one run and its instruments. make_demo_document creates the run
 * with two broker accounts, then builds each underlying in demo_underlyings. For each underlying
 * it adds a rootmark, its cash instrument, futures for monthly expiries and calls and puts for
 * monthly and weekly expiries. The option strikes are spread around the rounded reference price.
 * Expiries come from monthly_expiry, which checks the exchange calendar, and from
 * demo_weekly_expiries, which uses nominal weekdays only. Symbols and tokens are derived from each
 * contract's key, expiry and strike, so the same day and options give the same instruments.
 */
#include "support/demo_document.hpp"

#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/platform/calendar/calendar.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"

namespace quillbrook_test {

using namespace std::chrono;
using quillbrook_core::Record;
namespace frame = quillbrook_core::frame;

// The ten fields follow DemoUnderlying's order. An empty weekly_expiry_day here gives that stock
// no weekly options.
const std::vector<DemoUnderlying>& demo_underlyings() {
    static const std::vector<DemoUnderlying> list = {
        {"NIFTY", "Index", 75, 50, "Tuesday", "Tuesday", 24000.0, "NSE:NIFTY50-INDEX", 26000},
        {"BANKNIFTY", "Index", 35, 100, "Wednesday", "Wednesday", 52000.0, "NSE:NIFTYBANK-INDEX", 26009},
        {"RELIANCE", "Stock", 500, 10, "", "Tuesday", 1300.0, "NSE:RELIANCE-EQ", 2885},
        {"HDFCBANK", "Stock", 550, 10, "", "Tuesday", 1700.0, "NSE:HDFCBANK-EQ", 1333},
        {"INFY", "Stock", 400, 20, "", "Tuesday", 1500.0, "NSE:INFY-EQ", 1594},
        {"TCS", "Stock", 175, 20, "", "Tuesday", 3200.0, "NSE:TCS-EQ", 11536},
        {"SBIN", "Stock", 750, 5, "", "Tuesday", 800.0, "NSE:SBIN-EQ", 3045},
    };
    return list;
}

namespace {

// Draws each character uniformly from alphabet with a non-deterministic device, so every call
// yields new text. alphabet must not be empty.
std::string random_text(const char* alphabet, std::size_t size) {
    static std::random_device device;
    const std::string letters(alphabet);
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < size; ++i) out += letters[pick(device)];
    return out;
}

Record random_fyers_config() {
    Record config = Record::object();
    config["username"] = "XD" + random_text("0123456789", 5);
    // The 32 characters use the base32 letters A–Z and 2–7, which one-time code keys use.
    config["totp_key"] = random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567", 32);
    config["pin"] = random_text("0123456789", 4);
    config["client_id"] = random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 10) + "-100";
    config["secret_key"] = random_text("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 10);
    config["redirect_url"] = "http://127.0.0.1/fyers/redirect";
    return config;
}

Record account(int id, const std::string& title, Record config) {
    Record a = Record::object();
    a["id"] = id;
    // Takes the username as the broker uid only when the config is an object that has one.
    // Otherwise the uid is null.
    a["broker_uid"] = config.is_object() && config.contains("username") ? config["username"] : Record(nullptr);
    a["broker_title"] = title;
    a["broker_name"] = "Fyers";
    a["broker_config"] = std::move(config);
    return a;
}

Record rootmark_record(int id, const DemoUnderlying& u) {
    Record r = Record::object();
    r["id"] = id;
    r["exchange"] = "NSE";
    r["key"] = u.key;
    r["type"] = u.type;
    r["lot_size"] = u.lot_size;
    r["strike_size"] = u.strike_size;
    r["weekly_expiry_day"] = u.weekly_expiry_day.empty() ? Record(nullptr) : Record(u.weekly_expiry_day);
    r["monthly_expiry_day"] = u.monthly_expiry_day;
    return r;
}

// Stable ten-digit token for a synthetic contract (FNV-1a of its symbol).
long synthetic_token(const std::string& symbol) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char c : symbol) hash = (hash ^ c) * 1099511628211ULL;
    // hash % 9000000000 lies in 0..8999999999, so the token always falls in 1000000000..9999999999
    // and has exactly ten digits.
    return static_cast<long>(1000000000ULL + hash % 9000000000ULL);
}

// Pads to two digits, for example 5 gives "05" and 26 gives "26".
std::string two_digits(unsigned value) { return (value < 10 ? "0" : "") + std::to_string(value); }

const std::array<const char*, 12> kMonths = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

// Fyers symbols: monthly contracts "NSE:NIFTY26DEC24000CE", weekly ones "NSE:NIFTY26D1524000CE".
std::string contract_symbol(const std::string& key, sys_days expiry, bool monthly, const std::string& tail) {
    year_month_day ymd{expiry};
    const unsigned month = static_cast<unsigned>(ymd.month());
    std::string name = "NSE:" + key + two_digits(static_cast<int>(ymd.year()) % 100);
    if (monthly) {
        name += kMonths[month - 1];
    } else {
        // Weekly names use one character for the month: months 1–9 as their digit, and 10, 11 and
        // 12 as 'O', 'N' and 'D' from "OND".
        name += month <= 9 ? std::to_string(month) : std::string(1, "OND"[month - 10]);
        name += two_digits(static_cast<unsigned>(ymd.day()));
    }
    return name + tail;
}

struct Contract {
    std::string instrumentclass;
    std::string period;
    sys_days expiry;
    Record strike;
    Record side;
    std::string symbol;
};

Record tradable(const std::string& id, const std::string& broker_title, const Record& rootmark,
                const std::string& assetclass, const std::string& instrumentclass, Record period, Record expiry,
                Record strike, Record side, const std::string& symbol, long token, const std::string& data_token) {
    Record t = Record::object();
    t["id"] = id;
    t["broker_title"] = broker_title;
    t["rootmark_id"] = rootmark["id"];
    t["exchange"] = rootmark["exchange"];
    t["assetclass"] = assetclass;
    t["instrumentclass"] = instrumentclass;
    t["expiry_period"] = std::move(period);
    t["expiry_date"] = std::move(expiry);
    t["strike_price"] = std::move(strike);
    t["option_type"] = std::move(side);
    t["symbol_name"] = symbol;
    // The token is left-padded with zeros to ten digits after a four-digit segment prefix. For
    // example, exchange token 2885 on a cash line gives "1010" + "000000" + "2885".
    t["symbol_token"] = (instrumentclass == "Equity" ? "1010" : "1011") + std::string(10 - std::min<std::size_t>(10, std::to_string(token).size()), '0') + std::to_string(token);
    t["exchange_token"] = std::to_string(token);
    t["data_token"] = data_token;
    t["rootmark"] = rootmark;
    return t;
}

// The monthly expiry of `weekday` in a month: the latest trading day of the week that ends on
// the month's last such weekday.
sys_days monthly_expiry(year_month month, weekday wd, const quillbrook_core::calendar::TradingCalendar& calendar) {
    const sys_days label{month / wd[last]};
    // Walks back from the label over at most seven days, the label included, and returns the first
    // session day. If none of the seven is a session, the label itself is returned.
    for (sys_days d = label; d > label - days{7}; d -= days{1}) {
        if (calendar.is_session(d)) return d;
    }
    return label;
}

}  // namespace

std::vector<sys_days> demo_weekly_expiries(sys_days day, weekday wd) {
    std::vector<sys_days> out;
    // Starts at the first wd that falls on or up to six days after day - 7, then steps by a week
    // up to day + 35. That gives seven labels when day itself is a wd, and six otherwise.
    sys_days label = day - days{7};
    while (weekday{label} != wd) label += days{1};
    for (; label <= day + days{35}; label += days{7}) out.push_back(label);
    return out;
}

Record make_demo_document(sys_days day, const DemoOptions& options) {
    // The exchange calendar is used only to shift monthly expiries. Weekly labels are not checked
    // against it.
    const auto calendar = quillbrook_core::calendar::TradingCalendar::xnse();
    Record credentials = options.credentials;
    // With no credentials given, both accounts get fresh random configs, so two documents built
    // this way differ in their secrets.
    if (credentials.is_null()) {
        credentials = Record::object();
        credentials["broker"] = random_fyers_config();
        credentials["feedvendor"] = random_fyers_config();
    }

    Record project = Record::object();
    project["id"] = 1;
    project["title"] = "Demo strategy";
    project["broker"] = account(1, options.broker_title, quillbrook_core::require(credentials, "broker"));
    project["feedvendor"] = account(2, "Fyers", quillbrook_core::require(credentials, "feedvendor"));
    project["sourcevault"] = Record::parse(R"({"id": 1, "repository_owner": "quillbrook",
        "repository_name": "demo-strategy", "repository_full_name": "quillbrook/demo-strategy",
        "repository_ssh_url": "git@github.com:quillbrook/demo-strategy.git", "github_account_id": 1})");

    Record run = Record::object();
    run["id"] = 1;
    run["key"] = options.run_key;
    run["secret"] = random_text("0123456789abcdef", 32);
    run["mode"] = "Paper";
    run["tz"] = "Asia/Kolkata";
    run["project"] = std::move(project);

    Record rootmarks = Record::array();
    Record instrumarks = Record::array();
    // Months are counted from the first of day's month, so ahead runs over this month and the next
    // three.
    const year_month this_month = year_month_day{day}.year() / year_month_day{day}.month();
    int id = 0;
    for (const auto& u : demo_underlyings()) {
        // Rootmark ids are 1, 2, 3… in demo_underlyings order. The same counter is not used for
        // instrumarks, which are keyed by symbol.
        const Record rootmark = rootmark_record(++id, u);
        rootmarks.push_back(rootmark);
        // The cash instrument uses the market-data symbol for its id, symbol name and data token,
        // and has no expiry, strike or side.
        instrumarks.push_back(tradable(u.data_token, options.broker_title, rootmark, "Cash", "Equity", nullptr, nullptr,
                                       nullptr, nullptr, u.data_token, u.exchange_token, u.data_token));

        std::vector<Contract> contracts;
        const auto monthly_day = frame::weekday_from_name(u.monthly_expiry_day);
        if (!monthly_day) throw quillbrook_core::Error("not a weekday name: " + u.monthly_expiry_day);
        std::vector<std::pair<std::string, sys_days>> option_expiries;
        for (int ahead = 0; ahead < 4; ++ahead) {
            const sys_days expiry = monthly_expiry(this_month + months{ahead}, *monthly_day, calendar);
            // A monthly expiry more than a week before day is dropped. Later months are always
            // kept, so most underlyings get three or four futures.
            if (expiry < day - days{7}) continue;
            contracts.push_back({"Future", "monthly", expiry, nullptr, nullptr,
                                 contract_symbol(u.key, expiry, true, "FUT")});
            option_expiries.emplace_back("monthly", expiry);
        }
        if (!u.weekly_expiry_day.empty()) {
            const auto weekly_day = frame::weekday_from_name(u.weekly_expiry_day);
            if (!weekly_day) throw quillbrook_core::Error("not a weekday name: " + u.weekly_expiry_day);
            for (sys_days label : demo_weekly_expiries(day, *weekly_day)) {
                // The month's last weekly expiry is chosen as its monthly one.
                const bool last = year_month_day{label + days{7}}.month() != year_month_day{label}.month();
                option_expiries.emplace_back(last ? "monthly" : "weekly", label);
            }
        }
        // Rounds the reference price to the nearest strike step. For example, NIFTY's 24000 / 50 =
        // 480 gives 24000, so ten steps each side list 23500 to 24500.
        const double atm = std::round(u.price / u.strike_size) * u.strike_size;
        std::set<std::pair<std::string, sys_days>> seen;
        for (const auto& [period, expiry] : option_expiries) {
            // A weekly label tagged monthly can equal the calendar monthly expiry. The set keeps
            // only the first of such pairs, so no option is listed twice.
            if (!seen.insert({period, expiry}).second) continue;
            const bool monthly_name = period == "monthly";
            // Each kept expiry gets 2 × strikes_each_side + 1 strikes with a call and a put each,
            // which is 42 options with the default of 10.
            for (int step = -options.strikes_each_side; step <= options.strikes_each_side; ++step) {
                const long strike = std::lround(atm) + step * u.strike_size;
                for (const char* side : {"CE", "PE"}) {
                    contracts.push_back({"Option", period, expiry, strike, side,
                                         contract_symbol(u.key, expiry, monthly_name, std::to_string(strike) + side)});
                }
            }
        }
        for (const auto& c : contracts) {
            const std::string expiry = frame::format_date(c.expiry);
            // Derivative ids join the symbol and the formatted expiry date with "@". The symbol
            // also serves as the data token.
            instrumarks.push_back(tradable(c.symbol + "@" + expiry, options.broker_title, rootmark, "Derivative",
                                           c.instrumentclass, c.period, expiry, c.strike, c.side, c.symbol,
                                           synthetic_token(c.symbol), c.symbol));
        }
    }

    Record document = Record::object();
    document["strategyrun"] = std::move(run);
    document["rootmarks"] = std::move(rootmarks);
    document["instrumarks"] = std::move(instrumarks);
    return document;
}

}  // namespace quillbrook_test
