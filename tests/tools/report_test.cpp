// The command-line programs as a user starts them: --help of each, quillbrook-report on a
// database that is not there and on the store of a run that ended in a failure with a position
// still open.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/subprocess.hpp"
#include "quillbrook_core/order.hpp"
#include "quillbrook_core/position.hpp"
#include "support/build_dir.hpp"
#include "support/paper_run.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using quillbrook_test::PaperRun;

using quillbrook_test::build_dir;

namespace {

TEST(Programs, EachPrintsItsUsageWithHelp) {
    quillbrook_test::ScratchDir dir;
    const auto output = dir / "help.txt";
    for (const char* program : {"quillbrook", "tools/quillbrook-load", "tools/quillbrook-report",
                                "tools/quillbrook-demo-document", "tools/quillbrook-standins"}) {
        SCOPED_TRACE(program);
        EXPECT_EQ(run_program({(build_dir() / program).string(), "--help"}, output), 0);
        const std::string text = read_text_file(output);
        EXPECT_EQ(text.rfind("usage: ", 0), 0u) << text;
    }
    // No settings needed for help, and every setting is listed.
    EXPECT_EQ(run_program({(build_dir() / "quillbrook").string(), "--run=x", "-h"}, output), 0);
    const std::string help = read_text_file(output);
    EXPECT_NE(help.find("--ws-url VALUE, QUILLBROOK_WS_URL (required)"), std::string::npos) << help;
    EXPECT_NE(help.find("--order-wait VALUE, QUILLBROOK_ORDER_WAIT (`30`)"), std::string::npos) << help;
    // The report's arguments are described from the same settings table.
    run_program({(build_dir() / "tools/quillbrook-report").string(), "--help"}, output);
    EXPECT_NE(read_text_file(output).find("SQLite database of the backend store"), std::string::npos);
    EXPECT_EQ(run_program({(build_dir() / "tools/quillbrook-report").string(), "only-one"}, output), 2);
}

TEST(Report, ADatabaseThatDoesNotExistIsNamedAndNotCreated) {
    quillbrook_test::ScratchDir dir;
    const auto database = dir / "typo.sqlite3";
    const auto output = dir / "report.txt";
    EXPECT_EQ(run_program({(build_dir() / "tools/quillbrook-report").string(), database.string(), "demo"}, output), 1);
    EXPECT_EQ(read_text_file(output), "quillbrook-report: " + database.string() + ": no such database\n");
    EXPECT_FALSE(std::filesystem::exists(database));
}

TEST(Report, ListsOrdersOpenPositionsAndTradesWithTheirProfitAfterAFailedRun) {
    PaperRun run;
    PaperBroker& broker = run.broker();
    auto sbin = run.equity("SBIN");
    auto tcs = run.equity("TCS");
    // SBIN bought and sold twice, then TCS sold short and left open: the run failed there.
    for (const auto& [enter, leave] : {std::pair{100.70, 103.70}, std::pair{100.25, 99.00}}) {
        PaperRun::set_ltp(*sbin, enter);
        run.run(broker.place_order(quillbrook_test::market_order(sbin, 10, "BUY")));
        PaperRun::set_ltp(*sbin, leave);
        run.run(broker.positions.back()->exit());
    }
    PaperRun::set_ltp(*tcs, 3200.0);
    run.run(broker.place_order(quillbrook_test::market_order(tcs, 5, "SELL")));

    const auto output = run.dir / "report.txt";
    ASSERT_EQ(run_program({(build_dir() / "tools/quillbrook-report").string(), run.database.string(), "demo"}, output),
              0);
    const std::string report = read_text_file(output);
    EXPECT_NE(report.find("Orders (5)"), std::string::npos) << report;
    EXPECT_NE(report.find("Open positions (1)"), std::string::npos) << report;
    EXPECT_NE(report.find("NSE:TCS-EQ"), std::string::npos) << report;
    EXPECT_NE(report.find("3200.00"), std::string::npos) << report;
    EXPECT_NE(report.find("Trades (2)"), std::string::npos) << report;
    // Each trade's profit from its fills, and the total over them: 30.00 - 12.50.
    EXPECT_NE(report.find("100.70     103.70        30.00"), std::string::npos) << report;
    EXPECT_NE(report.find("100.25      99.00       -12.50"), std::string::npos) << report;
    EXPECT_NE(report.find("total"), std::string::npos) << report;
    EXPECT_NE(report.find("17.50\n(1 position still open, not in the total)"), std::string::npos) << report;
}

}  // namespace
