// The paper order path: place_order to an open Position (or back to closed), the store
// included, on a database file (WAL, synchronous=FULL: every commit reaches the disk before the
// call returns). The database lives under TMPDIR (default /tmp). "commits/order" counts the
// durable commits the orders made. With TMPDIR on a tmpfs (e.g. TMPDIR=/dev/shm) the disk flush
// is turned off; the floor beside the entry is bare SQLite with the same pragmas doing the same
// two inserts (the order row and the position row, same tables and indexes) in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

#include "latency.hpp"
#include "quillbrook_core/common/logger.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/position.hpp"
#include "support/commit_counter.hpp"
#include "support/paper_run.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;

namespace {

OrderRequest entry(std::shared_ptr<BrokerSymbol> symbol) {
    return OrderRequest{.instrumark = std::move(symbol), .quantities = 750, .assetclass = "Cash",
                        .marginplan = "MIS", .fillstyle = "MARKET_ORDER", .tradeside = "BUY",
                        .position_id = std::nullopt};
}

void count_commits(benchmark::State& state, std::uint64_t before, int orders_per_iteration) {
    const double orders = static_cast<double>(state.iterations()) * orders_per_iteration;
    state.counters["commits/order"] = static_cast<double>(quillbrook_test::commits() - before) / orders;
}

// One entry order per iteration: order and position stored together, Position built and listed.
void BM_PaperEntry(benchmark::State& state) {
    quillbrook_test::PaperRun run;
    PaperBroker& broker = run.broker();
    const auto sbin = run.equity("SBIN");
    const std::uint64_t before = quillbrook_test::commits();
    measure(state, [&] {
        run.run(broker.place_order(entry(sbin)));
        return broker.positions.size();
    });
    count_commits(state, before, 1);
}
BENCHMARK(BM_PaperEntry)->UseRealTime();

// An entry and its exit per iteration: two orders and a position opened then closed.
void BM_PaperRoundTrip(benchmark::State& state) {
    quillbrook_test::PaperRun run;
    logger().set_level(spdlog::level::info);  // each exit logs a debug line
    PaperBroker& broker = run.broker();
    const auto sbin = run.equity("SBIN");
    const std::uint64_t before = quillbrook_test::commits();
    measure(state, [&] {
        run.run(broker.place_order(entry(sbin)));
        run.run(broker.positions.back()->exit());
        return broker.trades.size();
    });
    count_commits(state, before, 2);
}
BENCHMARK(BM_PaperRoundTrip)->UseRealTime();

// Floor of the entry: prepared once, one transaction per order, two inserts.
void BM_BareSqliteEntry(benchmark::State& state) {
    quillbrook_test::ScratchDir dir;
    const std::string path = (dir / "bare.sqlite3").string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                 "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, strategyrun_id, instrumark_id,"
                 " record TEXT NOT NULL);"
                 "CREATE INDEX orders_run ON orders (strategyrun_id);"
                 "CREATE TABLE positions (id INTEGER PRIMARY KEY AUTOINCREMENT, strategyrun_id, instrumark_id,"
                 " position_id, status TEXT NOT NULL, record TEXT NOT NULL, closed_seq INTEGER);"
                 "CREATE INDEX positions_run ON positions (strategyrun_id, status, position_id);"
                 "CREATE INDEX positions_closed ON positions (closed_seq);",
                 nullptr, nullptr, nullptr);
    const std::string order =
        R"({"id":1,"order_id":"7c1d0a7e-3b9f-4d8a-9e51-0f2c6b4a8d13","strategyrun_id":1,)"
        R"("instrumark_id":"NSE:SBIN-EQ","assetclass":"Cash","marginplan":"MIS","fillstyle":"MARKET_ORDER",)"
        R"("tradeside":"BUY","position_id":null,"quantities":750,"price":812.35,"status":"completed",)"
        R"("created_at":"2026-12-15T05:30:00.000000Z","updated_at":"2026-12-15T05:30:00.000000Z"})";
    const std::string position =
        R"({"id":1,"position_id":"5e0b7d2c-8a41-4f6e-b3d9-1c7a2e9f4b60","assetclass":"Cash","tradeside":"BUY",)"
        R"("fillstyle":"MARKET_ORDER","marginplan":"MIS","quantities":750,"enter_price":812.35,)"
        R"("exit_price":null,"status":"open","tags":[],"created_at":"2026-12-15T05:30:00.000000Z",)"
        R"("updated_at":"2026-12-15T05:30:00.000000Z"})";
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* put_order = nullptr;
    sqlite3_stmt* put_position = nullptr;
    sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
    sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO orders (strategyrun_id, instrumark_id, record) VALUES (1, ?1, ?2)", -1,
                       &put_order, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO positions (strategyrun_id, instrumark_id, position_id, status, record)"
                       " VALUES (1, ?1, ?2, 'open', ?3)",
                       -1, &put_position, nullptr);
    const auto run = [](sqlite3_stmt* statement) {
        const int rc = sqlite3_step(statement);
        sqlite3_reset(statement);
        return rc;
    };
    measure(state, [&] {
        run(begin);
        sqlite3_bind_text(put_order, 1, "NSE:SBIN-EQ", -1, SQLITE_STATIC);
        sqlite3_bind_text(put_order, 2, order.data(), static_cast<int>(order.size()), SQLITE_STATIC);
        int rc = run(put_order);
        sqlite3_bind_text(put_position, 1, "NSE:SBIN-EQ", -1, SQLITE_STATIC);
        sqlite3_bind_text(put_position, 2, "5e0b7d2c-8a41-4f6e-b3d9-1c7a2e9f4b60", -1, SQLITE_STATIC);
        sqlite3_bind_text(put_position, 3, position.data(), static_cast<int>(position.size()), SQLITE_STATIC);
        rc += run(put_position);
        rc += run(commit);
        return rc;
    });
    for (sqlite3_stmt* statement : {begin, commit, put_order, put_position}) sqlite3_finalize(statement);
    sqlite3_close(db);
}
BENCHMARK(BM_BareSqliteEntry)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    quillbrook_test::install_commit_counter();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
