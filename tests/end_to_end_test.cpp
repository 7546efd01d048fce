// The real quillbrook executable against the stand-ins on 127.0.0.1 and a real store file: a
// paper run of the sample strategy to the close, and the start-up failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/subprocess.hpp"
#include "quillbrook_core/platform/frame/frame.hpp"
#include "support/build_dir.hpp"
#include "support/demo_document.hpp"
#include "support/demo_market.hpp"
#include "support/installed_package.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

using namespace quillbrook_core;
using namespace std::chrono;
using quillbrook_test::DemoMarket;

using quillbrook_test::build_dir;

namespace {

// The log's last line, before the leak checker's summary of a sanitizer build.
std::string last_line(const std::string& text) {
    std::string trimmed = text.substr(0, text.find("-----------------------------------------------------\nSuppressions used:"));
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    const auto cut = trimmed.rfind('\n');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

class EndToEnd : public ::testing::Test {
protected:
    static constexpr const char* kDay = "2026-12-15";  // a Tuesday: NIFTY's weekly expiry

    // Loads the demo document (edited first) and starts the stand-ins for a clock started at `start`.
    void prepare(const std::string& start, const std::function<void(Record&)>& edit = {}) {
        document = quillbrook_test::make_demo_document(frame::parse_date(kDay));
        if (edit) edit(document);
        Api::load_document(database.string(), document.dump());
        clock_start = start;
        const auto moment = local_days{frame::parse_date(start.substr(0, 10)).time_since_epoch()} +
                            hours{std::stoi(start.substr(11, 2))} + minutes{std::stoi(start.substr(14, 2))} +
                            seconds{std::stoi(start.substr(17, 2))};
        demo = std::make_unique<DemoMarket>(document, moment, home.path());
        env_file = dir.write("run.env", demo->env_text());
    }

    std::vector<std::string> arguments_for(const std::vector<std::string>& extra) const {
        std::vector<std::string> arguments = {program.string(),
                                              "--env-file=" + env_file.string(),
                                              "--run=demo",
                                              "--database=" + database.string(),
                                              "--data-dir=" + (dir / "data").string(),
                                              "--strategy-dir=" + strategy_dir.string(),
                                              "--clock-start=" + clock_start};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    // Runs the executable with the run's settings (then `extra`, which may override them) while
    // the stand-ins play a tick for every instrument five times a second; returns its exit status.
    // A `host_zone` starts it with that TZ.
    int run_quillbrook(std::vector<std::string> extra = {}, const std::string& host_zone = "") {
        std::vector<std::string> arguments = arguments_for(extra);
        if (!host_zone.empty()) arguments.insert(arguments.begin(), {"env", "TZ=" + host_zone});
        std::atomic<bool> done{false};
        std::thread ticker([&] {
            const auto started = steady_clock::now();
            while (!done) {
                std::this_thread::sleep_for(200ms);
                demo->play_round(duration_cast<seconds>(steady_clock::now() - started).count());
            }
        });
        const int status = run_program(arguments, dir / "run.log");
        done = true;
        ticker.join();
        log = read_text_file(dir / "run.log");
        return status;
    }

    std::filesystem::path program = build_dir() / "quillbrook";
    std::filesystem::path strategy_dir = build_dir() / "examples/sample_strategy";
    quillbrook_test::TempHome home;  // the run's HOME: the market-data token of the day lies there
    quillbrook_test::ScratchDir dir;
    std::filesystem::path database = dir / "store.db";
    std::filesystem::path env_file;
    Record document;
    std::string clock_start;
    std::unique_ptr<DemoMarket> demo;
    std::string log;
};

TEST_F(EndToEnd, APaperRunTradesToTheCloseAndSquaresOffItsIntradayPositions) {
    // Across the 15:29 candle boundary, about a minute before the close.
    prepare(std::string(kDay) + " 15:28:55");
    ASSERT_EQ(run_quillbrook(), 0) << log;
    EXPECT_NE(log.find("market is opened\n"), std::string::npos) << log;
    EXPECT_EQ(last_line(log), "market is closed") << log;
    EXPECT_NE(log.find("Placing order, Symbol: NSE:NIFTY26D15"), std::string::npos) << log;
    // The chart was stepped: the strategy saw its 15:28 candle completed, with a close.
    EXPECT_NE(log.find("NIFTY future: 1-minute candle closed at 24"), std::string::npos) << log;

    Api store(database.string(), "demo");
    const Record orders = store.get_orders();
    const Record trades = store.get_trades();
    ASSERT_FALSE(trades.empty()) << log;
    EXPECT_TRUE(store.get_positions().empty()) << "every MIS position is squared off after the close";
    EXPECT_EQ(orders.size(), 2 * trades.size());
    for (const Record& trade : trades) {
        EXPECT_EQ(trade["marginplan"], "MIS");
        EXPECT_EQ(trade["tradeside"], "BUY");
        EXPECT_EQ(trade["instrumark"]["instrumentclass"], "Option");
    }
    EXPECT_EQ(orders.back()["tradeside"], "SELL");

    // Prices of the subscribed instruments reached the sink on the run's chat.
    const auto frames = demo->sink.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().target, "/chats/demo");
    const Record first = Record::parse(frames.front().payload);
    EXPECT_EQ(first["type"], "send_message");
    EXPECT_EQ(first["topic"].get<std::string>().rfind("topic_demo_ltp_", 0), 0u) << first.dump();
    EXPECT_TRUE(first["data"].contains("ltp"));
}

// The installed files under `prefix` whose bytes (an executable's or library's without its debug
// sections) hold one of `texts`.
std::vector<std::string> installed_files_holding(const std::filesystem::path& prefix,
                                                 const std::vector<std::string>& texts,
                                                 const std::filesystem::path& scratch) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(prefix)) {
        if (!entry.is_regular_file()) continue;
        std::string bytes = read_text_file(entry.path());
        if (bytes.rfind("\x7f" "ELF", 0) == 0) {
            const auto stripped = scratch / "stripped";
            quillbrook_test::run_or_throw({"strip", "--strip-debug", "-o", stripped.string(), entry.path().string()},
                                          scratch / "strip.log");
            bytes = read_text_file(stripped);
        }
        for (const auto& text : texts) {
            if (bytes.find(text) != std::string::npos) found.push_back(entry.path().string() + " holds " + text.c_str());
        }
    }
    return found;
}

TEST_F(EndToEnd, TheInstalledProgramsRunTheReadmeStrategyFromAMovedPrefix) {
    // Installed, then moved: the programs find what they need from where they are now.
    const auto installed = dir / "installed";
    quillbrook_test::install_core_package(installed);
    const auto prefix = dir / "moved";
    std::filesystem::rename(installed, prefix);
    // No path into the source tree's data or the build tree is compiled in (a sanitizer build
    // keeps source file names for its reports: a folder on its own is what is looked for).
    const char* source_dir = std::getenv("QB_TEST_SOURCE_DIR");
    ASSERT_NE(source_dir, nullptr) << "run through ctest";
    const std::string source = source_dir;
    const std::vector<std::string> paths = {source + std::string(1, '\0'), source + "/data",
                                            std::filesystem::absolute(build_dir()).string()};
    EXPECT_EQ(installed_files_holding(prefix, paths, dir.path()), std::vector<std::string>{});
    const auto bin = prefix / "bin";
    const auto output = dir / "output.txt";
    EXPECT_EQ(run_program({(bin / "quillbrook").string(), "--help"}, output), 0) << read_text_file(output);
    EXPECT_NE(read_text_file(output).find("share/quillbrook/nse_holidays.csv"), std::string::npos);
    EXPECT_EQ(run_program({(bin / "quillbrook-demo-document").string(), "--date", kDay}, output), 0)
        << read_text_file(output);

    // The README's strategy, built against the moved package as the README builds it.
    const auto sources = dir / "my-strategy";
    quillbrook_test::write_readme_strategy(sources);
    strategy_dir = sources / "build";
    quillbrook_test::run_or_throw({"cmake", "-S", sources.string(), "-B", strategy_dir.string(),
                                   "-DCMAKE_PREFIX_PATH=" + prefix.string()},
                                  dir / "configure.log");
    quillbrook_test::run_or_throw({"cmake", "--build", strategy_dir.string()}, dir / "build.log");

    // Its paper run by the installed engine (the calendar read from the installed list), then the
    // installed report: one lot bought and squared off after the close.
    program = bin / "quillbrook";
    prepare(std::string(kDay) + " 15:29:45");
    ASSERT_EQ(run_quillbrook(), 0) << log;
    EXPECT_NE(log.find("Placing order, Symbol: NSE:NIFTY26D15"), std::string::npos) << log;
    EXPECT_EQ(last_line(log), "market is closed") << log;
    ASSERT_EQ(run_program({(bin / "quillbrook-report").string(), database.string(), "demo"}, output), 0);
    const std::string report = read_text_file(output);
    EXPECT_NE(report.find("Orders (2)"), std::string::npos) << report;
    EXPECT_NE(report.find("Open positions (0)"), std::string::npos) << report;
    EXPECT_NE(report.find("Trades (1)"), std::string::npos) << report;

    // Without the installed list the message names it and the setting that points at another,
    // which comes first.
    const auto list = std::filesystem::canonical(prefix) / "share" / "quillbrook" / "nse_holidays.csv";
    const auto elsewhere = dir / "holidays.csv";
    std::filesystem::rename(list, elsewhere);
    const std::string missing =
        list.string() + ": no such file; set QUILLBROOK_HOLIDAYS_FILE (--holidays-file) to the NSE holiday list";
    const auto last_day = (bin / "quillbrook-demo-document").string();
    EXPECT_EQ(run_program({last_day, "--last-trading-day"}, output), 1);
    EXPECT_NE(read_text_file(output).find(missing), std::string::npos) << read_text_file(output);
    // The engine with a data folder whose calendar cache is still to be made.
    EXPECT_EQ(run_quillbrook({"--data-dir=" + (dir / "new-data").string()}), 1) << log;
    EXPECT_NE(last_line(log).find(missing), std::string::npos) << log;
    EXPECT_EQ(run_program({"env", "QUILLBROOK_HOLIDAYS_FILE=" + elsewhere.string(), last_day, "--last-trading-day"},
                          output),
              0)
        << read_text_file(output);
}

TEST_F(EndToEnd, SigtermEndsARunningRunByTheSignalWithoutALogLineOrSquareOff) {
    prepare(std::string(kDay) + " 15:20:00");
    const auto arguments = arguments_for({});
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "run.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Once the run is cycling (its relay connected), ask it to end.
    const bool cycling = demo->sink.wait_for_connections(1, 30s);
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    log = read_text_file(dir / "run.log");
    ASSERT_TRUE(cycling) << log;
    ASSERT_TRUE(WIFSIGNALED(status)) << log;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(log.find("market is closed"), std::string::npos) << log;
    EXPECT_EQ(last_line(log).find("interrupt"), std::string::npos) << log;
}

TEST_F(EndToEnd, EachStartUpFailureEndsTheRunWithItsMessageAndAFailureStatus) {
    struct Case {
        const char* name;
        std::string start;
        std::function<void(Record&)> edit;
        std::function<std::vector<std::string>(const quillbrook_test::ScratchDir&)> extra;
        std::string message;  // the log's last line contains it
        std::string host_zone = "";
    };
    const auto plugin = [](const char* name) {
        return [name](const quillbrook_test::ScratchDir& scratch) {
            const auto folder = scratch / name;
            std::filesystem::create_directories(folder / "project");
            const char* plugins = std::getenv("QB_TEST_PLUGIN_DIR");
            std::filesystem::copy_file(std::filesystem::path(plugins ? plugins : ".") / (std::string(name) + ".so"),
                                       folder / "project" / "strategy.so");
            return std::vector<std::string>{"--strategy-dir=" + folder.string()};
        };
    };
    const std::string open = std::string(kDay) + " 15:29:50";
    const std::vector<Case> cases = {
        {"a setting is refused", open, {}, [](auto&) { return std::vector<std::string>{"--clock-start=soon"}; },
         "clock_start"},
        {"the run is not in the store", open, {}, [](auto&) { return std::vector<std::string>{"--run=other"}; },
         "other"},
        {"the session clock fails", open, [](Record& d) { d["strategyrun"]["tz"] = "Mars/Base"; }, {}, "Mars/Base"},
        {"the host's zone is not the run's", open, {}, {}, "set TZ=Asia/Kolkata", "UTC"},
        {"not a trading day", "2026-12-13 15:29:50", {}, {}, "trading is closed"},
        {"after the close", std::string(kDay) + " 15:31:00", {}, {}, "market is closed"},
        {"the live feed cannot connect", open, {},
         [](auto&) { return std::vector<std::string>{"--fyers-socket-url=ws://127.0.0.1:9/hsm/v1-5/prod"}; }, ""},
        {"the production fetch fails", open,
         [](Record& d) {
             d["strategyrun"]["project"]["sourcevault"]["repository_ssh_url"] = "file:///nonexistent/demo-strategy";
         },
         [](auto&) { return std::vector<std::string>{"--environment=production"}; }, "Cannot clone"},
        {"no strategy module", open, {},
         [](const quillbrook_test::ScratchDir& scratch) {
             return std::vector<std::string>{"--strategy-dir=" + scratch.path().string()};
         },
         "No module named 'project.strategy'"},
        {"the module has no Strategy", open, {}, plugin("no_entry"), "has no attribute 'Strategy'"},
        {"the strategy's constructor fails", open, {}, plugin("failing_strategy"), "strategy refused to start"},
        {"the relay cannot connect", open, {},
         [](auto&) { return std::vector<std::string>{"--ws-url=ws://127.0.0.1:9"}; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quillbrook_test::ScratchDir scratch;
        std::filesystem::remove(database);
        prepare(c.start, c.edit);
        const int status = run_quillbrook(c.extra ? c.extra(scratch) : std::vector<std::string>{}, c.host_zone);
        EXPECT_NE(status, 0) << log;
        if (!c.host_zone.empty()) {
            EXPECT_EQ(status, 1) << log;
        }
        EXPECT_NE(last_line(log).find(c.message), std::string::npos) << log;
        EXPECT_EQ(log.find("market is closed\n"), c.message == "market is closed" ? log.rfind("market is closed")
                                                                                   : std::string::npos)
            << log;
        if (c.message.empty()) {
            EXPECT_FALSE(last_line(log).empty()) << log;
        }
    }
}

}  // namespace
