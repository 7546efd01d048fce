// quillbrook-demo-document [--date YYYY-MM-DD] [--run KEY] [--credentials FILE]
// quillbrook-demo-document --last-trading-day
// Writes to standard output the document that loads the demo run for the date (default: today
// in Asia/Kolkata): NIFTY, BANKNIFTY and a few NIFTY 50 stocks with the futures and options of
// the expiries around it. FILE holds {"broker": {...}, "feedvendor": {...}} Fyers credentials;
// without it random ones are made. --last-trading-day prints the latest NSE trading day on or
// before today (Asia/Kolkata) instead.
#include <date/tz.h>

#include <iostream>
#include <string>
#include <vector>

#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/outside_json.hpp"
#include "quillbrook_core/platform/calendar/calendar.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "support/demo_document.hpp"

namespace {

const char* const kUsage =
    "usage: quillbrook-demo-document [--date YYYY-MM-DD] [--run KEY] [--credentials FILE]\n"
    "       quillbrook-demo-document --last-trading-day\n"
    "       quillbrook-demo-document --help\n\n"
    "Writes the document of the demo run to standard output (load it with quillbrook-load):\n"
    "NIFTY, BANKNIFTY and a few NIFTY 50 stocks with the futures and options of the expiries\n"
    "around the date.\n\n"
    "  --date YYYY-MM-DD   the run's day (default: today in Asia/Kolkata)\n"
    "  --run KEY           the run's key (default: demo)\n"
    "  --credentials FILE  {\"broker\": {...}, \"feedvendor\": {...}} Fyers credential maps (default: random ones)\n"
    "  --last-trading-day  prints the latest NSE trading day on or before today instead\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono;
    if (quillbrook_core::ArgsManager::asks_for_help(std::vector<std::string>(argv + 1, argv + argc))) {
        std::cout << kUsage;
        return 0;
    }
    try {
        quillbrook_test::DemoOptions options;
        auto today = floor<days>(date::make_zoned("Asia/Kolkata", system_clock::now()).get_local_time());
        sys_days day{today.time_since_epoch()};
        if (argc == 2 && std::string(argv[1]) == "--last-trading-day") {
            const auto calendar = quillbrook_core::calendar::TradingCalendar::xnse();
            while (!calendar.is_session(day)) day -= days{1};
            std::cout << quillbrook_core::frame::format_date(day) << "\n";
            return 0;
        }
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            if (i + 1 >= argc) throw std::runtime_error("missing value for " + flag);
            const std::string value = argv[++i];
            if (flag == "--date") {
                day = quillbrook_core::frame::parse_date(value);
            } else if (flag == "--run") {
                options.run_key = value;
            } else if (flag == "--credentials") {
                options.credentials =
                    quillbrook_core::parse_outside_json(quillbrook_core::read_text_file(value), "the credentials file");
            } else {
                throw std::runtime_error("unknown flag " + flag);
            }
        }
        std::cout << quillbrook_test::make_demo_document(day, options).dump() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quillbrook-demo-document: " << e.what() << "\n";
    }
    return 1;
}
