// quillbrook-report DATABASE RUN
// Prints the run's stored orders, open positions and closed trades with each trade's profit and
// the run's total. Works on whatever the run left, also after a run that failed; a database that
// does not exist is an error, not created.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/numeric.hpp"
#include "quillbrook_core/trade.hpp"

namespace {

using quillbrook_core::ArgsManager;
using quillbrook_core::Record;

// Both argument descriptions come from the main program's settings table, so the wording stays in
// step with its --database and --run.
std::string usage() {
    return "usage: quillbrook-report DATABASE RUN\n"
           "       quillbrook-report --help\n\n"
           "Prints a run's stored orders, its open positions and its closed trades with each trade's\n"
           "profit and the total over the closed trades.\n\n"
           "  DATABASE  " + std::string(ArgsManager::setting("database").description) + " (quillbrook's --database)\n"
           "  RUN       " + ArgsManager::setting("run").description + " (quillbrook's --run)\n";
}

// Renders one stored value as a table cell. Null becomes "-", strings appear without quotes, and
// floats get two decimals, so 103.7 prints as 103.70. Integers and anything else go through dump,
// so 10 prints as 10.
std::string text_of(const Record& value) {
    if (value.is_null()) return "-";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) {
        char out[32];
        std::snprintf(out, sizeof out, "%.2f", value.get<double>());
        return out;
    }
    return value.dump();
}

// Returns a pointer into the caller's holder, which each row reuses; the pointer is valid only
// until the next call overwrites the holder.
const char* symbol_of(const Record& record, std::string& holder) {
    holder = text_of(record["instrumark"]["symbol_name"]);
    return holder.c_str();
}

}  // namespace

int main(int argc, char** argv) {
    if (ArgsManager::asks_for_help(std::vector<std::string>(argv + 1, argv + argc))) {
        std::cout << usage();
        return 0;
    }
    if (argc != 3) {
        std::cerr << usage();
        return 2;
    }
    try {
        std::error_code error;
        // The error_code overload does not throw. A missing file is reported and the program exits
        // before Api is constructed, so no database gets created; any other status falls through
        // to Api.
        if (std::filesystem::status(argv[1], error).type() == std::filesystem::file_type::not_found) {
            std::cerr << "quillbrook-report: " << argv[1] << ": no such database\n";
            return 1;
        }
        quillbrook_core::Api api(argv[1], argv[2]);
        std::string symbol;
        const auto orders = api.get_orders();
        // The header uses the same column widths as the row format below, so the columns line up.
        std::printf("Orders (%zu)\n%-28s %-5s %-5s %8s %10s  %s\n", orders.size(), "symbol", "side", "prod", "qty",
                    "price", "position");
        for (const auto& order : orders) {
            std::printf("%-28s %-5s %-5s %8s %10s  %s\n", symbol_of(order, symbol), text_of(order["tradeside"]).c_str(),
                        text_of(order["marginplan"]).c_str(), text_of(order["quantities"]).c_str(),
                        text_of(order["price"]).c_str(), text_of(order["position_id"]).c_str());
        }

        const auto positions = api.get_positions();
        std::printf("\nOpen positions (%zu)\n%-28s %-5s %-5s %8s %10s  %s\n", positions.size(), "symbol", "side",
                    "prod", "qty", "entry", "position");
        for (const auto& position : positions) {
            std::printf("%-28s %-5s %-5s %8s %10s  %s\n", symbol_of(position, symbol),
                        text_of(position["tradeside"]).c_str(), text_of(position["marginplan"]).c_str(),
                        text_of(position["quantities"]).c_str(), text_of(position["enter_price"]).c_str(),
                        text_of(position["position_id"]).c_str());
        }

        const auto trades = api.get_trades();
        std::printf("\nTrades (%zu)\n%-28s %-5s %8s %10s %10s %12s\n", trades.size(), "symbol", "side", "qty", "entry",
                    "exit", "profit");
        // Sums the unrounded per-trade profits and rounds once at the end: 30.00 + (−12.50) prints
        // as 17.50.
        double total = 0.0;
        for (const auto& record : trades) {
            // The run's own rule for a trade's profit; the report needs neither instrument nor run.
            const double profit = quillbrook_core::Trade(record, nullptr, nullptr).pnl();
            total += profit;
            std::printf("%-28s %-5s %8s %10s %10s %12.2f\n", symbol_of(record, symbol),
                        text_of(record["tradeside"]).c_str(), text_of(record["quantities"]).c_str(),
                        text_of(record["enter_price"]).c_str(), text_of(record["exit_price"]).c_str(), profit);
        }
        std::printf("%-28s %-5s %8s %10s %10s %12.2f\n", "total", "", "", "", "", quillbrook_core::round2(total));
        // Open positions are left out of the total, so a note counts them and adds "s" for more
        // than one.
        if (!positions.empty()) {
            std::printf("(%zu position%s still open, not in the total)\n", positions.size(),
                        positions.size() == 1 ? "" : "s");
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quillbrook-report: " << e.what() << "\n";
    }
    return 1;
}
