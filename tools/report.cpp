// quillbrook-report DATABASE RUN
// Prints the run's stored orders and closed trades as two short tables.
#include <cstdio>
#include <iostream>
#include <string>

#include "quillbrook_core/api.hpp"

namespace {

std::string text_of(const quillbrook_core::Record& value) {
    if (value.is_null()) return "-";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) {
        char out[32];
        std::snprintf(out, sizeof out, "%.2f", value.get<double>());
        return out;
    }
    return value.dump();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: quillbrook-report DATABASE RUN\n";
        return 2;
    }
    try {
        quillbrook_core::Api api(argv[1], argv[2]);
        const auto orders = api.get_orders();
        std::printf("Orders (%zu)\n%-28s %-5s %-5s %8s %10s  %s\n", orders.size(), "symbol", "side", "prod", "qty",
                    "price", "position");
        for (const auto& order : orders) {
            std::printf("%-28s %-5s %-5s %8s %10s  %s\n", text_of(order["instrumark"]["symbol_name"]).c_str(),
                        text_of(order["tradeside"]).c_str(), text_of(order["marginplan"]).c_str(),
                        text_of(order["quantities"]).c_str(), text_of(order["price"]).c_str(),
                        text_of(order["position_id"]).c_str());
        }
        const auto trades = api.get_trades();
        std::printf("\nTrades (%zu)\n%-28s %-5s %8s %10s %10s\n", trades.size(), "symbol", "side", "qty", "entry",
                    "exit");
        for (const auto& trade : trades) {
            std::printf("%-28s %-5s %8s %10s %10s\n", text_of(trade["instrumark"]["symbol_name"]).c_str(),
                        text_of(trade["tradeside"]).c_str(), text_of(trade["quantities"]).c_str(),
                        text_of(trade["enter_price"]).c_str(), text_of(trade["exit_price"]).c_str());
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quillbrook-report: " << e.what() << "\n";
    }
    return 1;
}
