// quillbrook-standins --document FILE --clock-start "YYYY-MM-DD HH:MM:SS" --home DIR --env-file FILE
// Serves a demo run's outside services on 127.0.0.1: the simulated Fyers service quoting and
// feeding every instrument of the demo document, and the notification sink. Writes the
// day's market-data token under DIR (the run's HOME) and the services' URLs as QUILLBROOK_*
// lines to the env file, prints "ready", then plays one tick per instrument twice a second
// until SIGINT or SIGTERM.
#include <date/date.h>

#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/outside_json.hpp"
#include "support/demo_market.hpp"

namespace {

const char* const kUsage =
    "usage: quillbrook-standins --document FILE --clock-start \"YYYY-MM-DD HH:MM:SS\" --home DIR --env-file FILE\n"
    "       quillbrook-standins --help\n\n"
    "Serves a demo run's outside services on 127.0.0.1 (the simulated Fyers market data of every\n"
    "instrument of the document, and the notification sink) until SIGINT or SIGTERM.\n\n"
    "  --document FILE     the demo run's document (quillbrook-demo-document)\n"
    "  --clock-start TIME  the moment the run's session clock starts at, in the run's zone\n"
    "  --home DIR          the run's HOME: the day's market-data token file is written under it\n"
    "  --env-file FILE     written with the services' URLs as QUILLBROOK_* lines, for quillbrook's --env-file\n";

volatile std::sig_atomic_t stop_requested = 0;

void request_stop(int) { stop_requested = 1; }

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono;
    if (quillbrook_core::ArgsManager::asks_for_help(std::vector<std::string>(argv + 1, argv + argc))) {
        std::cout << kUsage;
        return 0;
    }
    try {
        std::string document_file, clock_start_text, home, env_file;
        for (int i = 1; i < argc; ++i) {
            const std::string flag = argv[i];
            if (i + 1 >= argc) throw std::runtime_error("missing value for " + flag);
            const std::string value = argv[++i];
            if (flag == "--document") document_file = value;
            else if (flag == "--clock-start") clock_start_text = value;
            else if (flag == "--home") home = value;
            else if (flag == "--env-file") env_file = value;
            else throw std::runtime_error("unknown flag " + flag);
        }
        if (document_file.empty() || clock_start_text.empty() || home.empty() || env_file.empty()) {
            throw std::runtime_error("--document, --clock-start, --home and --env-file are required");
        }
        date::local_seconds clock_start;
        std::istringstream in(clock_start_text);
        in >> date::parse("%Y-%m-%d %H:%M:%S", clock_start);
        if (in.fail()) throw std::runtime_error("--clock-start must be YYYY-MM-DD HH:MM:SS");

        const auto document = quillbrook_core::parse_outside_json(quillbrook_core::read_text_file(document_file),
                                                                  "document");
        quillbrook_test::DemoMarket demo(document, local_seconds{clock_start.time_since_epoch()}, home);
        quillbrook_core::write_file_atomically(env_file, demo.env_text());

        std::signal(SIGINT, request_stop);
        std::signal(SIGTERM, request_stop);
        std::cout << "ready" << std::endl;
        const auto started = steady_clock::now();
        while (!stop_requested) {
            std::this_thread::sleep_for(500ms);
            demo.play_round(duration_cast<seconds>(steady_clock::now() - started).count());
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "quillbrook-standins: " << e.what() << "\n";
    }
    return 1;
}
