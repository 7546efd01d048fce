// A scripted paper session killed with SIGKILL at many points, and at every durable commit, and
// started again on the same store: what the store holds comes back once, unchanged, with its
// exit-guard levels, and every order is stored with the position record it opens or closes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/numeric.hpp"
#include "quillbrook_core/common/record.hpp"
#include "quillbrook_core/common/subprocess.hpp"
#include "support/build_dir.hpp"
#include "support/paper_run.hpp"
#include "support/raw_store.hpp"

extern char** environ;

using namespace quillbrook_core;
using namespace std::chrono_literals;

namespace {

// One run of the helper program with its standard output on a pipe.
class Session {
public:
    // Standard error goes to the end of `errors`; `settings` ("NAME=value") join the environment.
    Session(const std::vector<std::string>& arguments, const std::filesystem::path& errors,
            const std::vector<std::string>& settings = {}) {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> env;
        for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
        for (const auto& setting : settings) env.push_back(const_cast<char*>(setting.c_str()));
        env.push_back(nullptr);
        const int failed = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (failed != 0) throw std::runtime_error("cannot start " + arguments[0]);
    }
    ~Session() {
        if (pid_ > 0) kill_now();
        close(out_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // The rest of the next report line that starts with `prefix`; none at end of output or timeout.
    std::optional<std::string> wait_for(const std::string& prefix, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            for (std::size_t end; (end = buffer_.find('\n')) != std::string::npos;) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                const std::string mark = "session: ";
                if (line.rfind(mark, 0) == 0 && line.compare(mark.size(), prefix.size(), prefix) == 0) {
                    return line.substr(mark.size() + prefix.size());
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // True when the signal ended it (it had not finished on its own).
    bool kill_now() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    int wait_exit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffer_;
};

// The store, stand-in market and token home of a paper run; the session program runs on them.
class Restart : public ::testing::Test {
protected:
    std::vector<std::string> arguments(int round) const {
        const std::filesystem::path program = quillbrook_test::build_dir() / "tests" / "programs" / "qb_paper_session";
        return {program.string(),
                std::to_string(round),
                "--database=" + run.database.string(),
                "--run=demo",
                "--data-dir=" + (run.dir / "data").string(),
                "--ws-url=ws://127.0.0.1:9",
                "--fyers-api-url=" + run.market.rest_url(),
                "--fyers-login-url=" + run.market.rest_url(),
                "--fyers-socket-url=" + run.market.feed_url(),
                "--clock-start=2026-12-15 08:00:00",
                "--env-file=" + (run.dir / "none.env").string()};
    }

    // The store as a fresh connection reads it.
    Record stored() const {
        Api api(run.database.string(), "demo");
        return {{"orders", api.get_orders()}, {"trades", api.get_trades()}, {"positions", api.get_positions()}};
    }
    // The stored levels of each of `positions`, by its record's id (null where none are stored).
    std::map<std::string, Record> stored_levels(const Record& positions) const {
        Api api(run.database.string(), "demo");
        std::map<std::string, Record> levels;
        for (const Record& p : positions) levels[to_text(p["id"])] = api.get_exitguard(p["position_id"], p["id"]);
        return levels;
    }
    // Each commit of a session stores one order (an entry or an exit, with its position record)
    // or one exit guard: this count grows by one per commit.
    std::int64_t stored_writes() const {
        return quillbrook_test::RawStore(run.database)
            .integer("SELECT (SELECT count(*) FROM orders) + (SELECT count(*) FROM exitguards)");
    }

    // Every open position of `store` has its stored levels, but for the newest position record
    // when the crash came between its entry's commit and its guard's.
    void expect_open_positions_have_levels(const Record& store) const {
        std::int64_t newest = 0;
        for (const char* list : {"trades", "positions"}) {
            for (const Record& p : store[list]) newest = std::max(newest, p["id"].get<std::int64_t>());
        }
        for (const auto& [id, levels] : stored_levels(store["positions"])) {
            if (!levels.is_object()) {
                EXPECT_EQ(id, std::to_string(newest)) << "an open position without its levels";
            }
        }
    }

    // No connection of this process holds the store between sessions, as in a real run: a
    // killed session's last commit is found by whoever opens the store next.
    Restart() { run.close_store(); }

    quillbrook_test::PaperRun run;  // HOME points at its token home while it lives
};

// Each restored position's guard carries the levels stored for it: those of an earlier session
// where `before` holds them, else the ones its restore stored. Returns how many were earlier.
int expect_stored_levels(const Record& restored, const std::map<std::string, Record>& before,
                         const std::map<std::string, Record>& after) {
    int earlier = 0;
    for (const Record& p : restored["positions"]) {
        SCOPED_TRACE("position record " + to_text(p["id"]));
        const Record& guard = p["guard"];
        EXPECT_TRUE(guard.is_object()) << "restored position without its manager's guard";
        const auto stored = after.find(to_text(p["id"]));
        if (!guard.is_object() || stored == after.end()) continue;
        const Record& record = stored->second;
        EXPECT_TRUE(record.is_object()) << "no stored levels";
        if (!record.is_object()) continue;
        for (const char* key : {"symbol_name", "symbol_price", "sl", "tgt", "tsl"}) {
            EXPECT_EQ(guard[key], record[key]) << key;
        }
        const bool long_side = p["tradeside"] == "BUY";
        const double price = record["symbol_price"].get<double>();
        const double sl = record["sl"].get<double>();
        EXPECT_EQ(guard["stoploss"].get<double>(), round2(long_side ? price - sl : price + sl));
        const auto earlier_levels = before.find(to_text(p["id"]));
        if (earlier_levels != before.end() && earlier_levels->second.is_object()) {
            EXPECT_EQ(record, earlier_levels->second) << "stored levels replaced at the restart";
            ++earlier;
        }
    }
    return earlier;
}

void expect_same_positions(const Record& restored, const Record& stored, const char* list) {
    ASSERT_EQ(restored.size(), stored.size()) << list;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(std::string(list) + " #" + std::to_string(i));
        for (const char* key : {"id", "position_id", "tradeside", "quantities", "enter_price", "exit_price", "status"}) {
            EXPECT_EQ(restored[i][key], stored[i][key]) << key;
        }
        EXPECT_EQ(restored[i]["symbol_name"], stored[i]["instrumark"]["symbol_name"]);
    }
}

// What a session reported restoring is what the store held when it started: every order once,
// in store order, and every trade and open position once, none of them both.
void expect_restored_once(const Record& restored, const Record& before) {
    ASSERT_EQ(restored["orders"].size(), before["orders"].size());
    std::set<std::string> order_ids;
    for (std::size_t i = 0; i < before["orders"].size(); ++i) {
        const Record& mine = restored["orders"][i];
        const Record& theirs = before["orders"][i];
        EXPECT_EQ(mine["order_id"], theirs["order_id"]);
        EXPECT_EQ(mine["position_id"], theirs["position_id"]);
        EXPECT_EQ(mine["price"], theirs["price"]);
        EXPECT_EQ(mine["quantities"], theirs["quantities"]);
        order_ids.insert(to_text(mine["order_id"]));
    }
    EXPECT_EQ(order_ids.size(), restored["orders"].size()) << "an order restored twice";

    expect_same_positions(restored["trades"], before["trades"], "trades");
    expect_same_positions(restored["positions"], before["positions"], "positions");
    std::set<std::string> open_ids;
    for (const Record& p : restored["positions"]) open_ids.insert(to_text(p["id"]));
    for (const Record& t : restored["trades"]) {
        EXPECT_FALSE(open_ids.count(to_text(t["id"]))) << "open and traded";
    }
    EXPECT_FALSE(restored["same_object_open_and_traded"].get<bool>());
}

// Every entry order has its position record, and every exit order closed one record of its
// position id: no exit order leaves its position open, and no position is exited twice.
void expect_each_order_booked(const Record& store) {
    std::size_t entries = 0;
    std::multiset<std::string> exits;
    std::multiset<std::string> closed;
    for (const Record& order : store["orders"]) {
        if (order["position_id"].is_null()) {
            ++entries;
        } else {
            exits.insert(to_text(order["position_id"]));
        }
    }
    for (const Record& trade : store["trades"]) closed.insert(to_text(trade["position_id"]));
    EXPECT_EQ(entries, store["trades"].size() + store["positions"].size())
        << "entry orders and position records differ in number";
    EXPECT_EQ(exits, closed) << "exit orders and closed records differ";
}

TEST_F(Restart, SigkillAtManyPointsRestoresEveryStoredRecordOnce) {
    constexpr int kRounds = 16;
    const std::filesystem::path errors = run.dir / "sessions.log";
    int restored_open = 0;
    int killed_running = 0;
    int stored_levels_won = 0;
    std::size_t last_orders = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Record before = stored();
        const auto levels_before = stored_levels(before["positions"]);
        Session session(arguments(round), errors);
        if (round == 3) {
            // Killed before or during its restore, before it reports.
            std::this_thread::sleep_for(3ms);
            EXPECT_TRUE(session.kill_now());
            continue;
        }
        const auto line = session.wait_for("restored ");
        ASSERT_TRUE(line) << "no restore report: " << log_tail(errors, 20);
        const Record restored = Record::parse(*line);
        expect_restored_once(restored, before);
        EXPECT_GE(before["orders"].size(), last_orders);
        last_orders = before["orders"].size();

        stored_levels_won += expect_stored_levels(restored, levels_before, stored_levels(restored["positions"]));
        restored_open += static_cast<int>(restored["positions"].size());

        if (round == 7 || round == kRounds - 1) {
            // Sessions that end on their own, closing the store, are restarted from as well.
            EXPECT_TRUE(session.wait_for("done ")) << log_tail(errors, 20);
            EXPECT_EQ(session.wait_exit(), 0) << log_tail(errors, 40);
            continue;
        }
        // Kill after a step has started, a little later each round, so kills land inside steps
        // (between an order's store and its position's) as well as between them.
        const int step = round % 9;
        if (step > 0) {
            ASSERT_TRUE(session.wait_for("step " + std::to_string(step)))
                << "exit " << session.wait_exit() << ": " << log_tail(errors, 20);
        }
        std::this_thread::sleep_for(std::chrono::microseconds((round * 1913) % 3000));
        if (session.kill_now()) ++killed_running;
    }
    EXPECT_GE(killed_running, 10) << "most sessions must die mid-run";
    EXPECT_GT(restored_open, 0) << "no round restored an open position";
    EXPECT_GT(stored_levels_won, 0) << "no restored guard came from an earlier round's levels";
    EXPECT_GT(last_orders, 10u);
}

// The session is killed right after its first durable commit, restarted on the same store and
// killed after its second, and so on, until a session makes fewer commits than the kill point and
// ends on its own: every commit of a session that enters and exits positions is a crash point.
// Each killed session's last commit is kept, and each restart gives every open position the
// levels stored for it.
TEST_F(Restart, SigkillAtEveryCommitLeavesEachOrderWithItsPositionRecord) {
    const std::filesystem::path errors = run.dir / "sessions.log";
    int killed = 0;
    int kept_levels = 0;
    for (int commit = 1;; ++commit) {
        SCOPED_TRACE("killed at commit " + std::to_string(commit));
        ASSERT_LE(commit, 80) << "no session ended on its own";
        const Record before = stored();
        expect_each_order_booked(before);
        const auto levels_before = stored_levels(before["positions"]);
        const std::int64_t writes_before = stored_writes();
        Session session(arguments(commit), errors, {"QB_KILL_AT_COMMIT=" + std::to_string(commit)});
        const auto line = session.wait_for("restored ");
        const auto done = line ? session.wait_for("done ") : std::nullopt;
        const int status = session.wait_exit();
        if (line) {
            const Record restored = Record::parse(*line);
            expect_restored_once(restored, before);
            kept_levels += expect_stored_levels(restored, levels_before, stored_levels(restored["positions"]));
        }
        if (status == 128 + SIGKILL) {  // a restore may commit (a guard's levels) and die before its report
            EXPECT_EQ(stored_writes() - writes_before, commit) << "a commit of the killed session is missing";
            expect_open_positions_have_levels(stored());
            ++killed;
            continue;
        }
        // This session made fewer commits than the kill point: it ran to its end.
        ASSERT_TRUE(line) << "no restore report: " << log_tail(errors, 20);
        ASSERT_EQ(status, 0) << log_tail(errors, 40);
        ASSERT_TRUE(done) << log_tail(errors, 20);
        const auto commits = done->find("commits=");
        ASSERT_NE(commits, std::string::npos) << *done;
        EXPECT_EQ(stored_writes() - writes_before, std::stoll(done->substr(commits + 8)));
        const Record after = stored();
        expect_each_order_booked(after);
        expect_open_positions_have_levels(after);
        EXPECT_TRUE(after["positions"].empty()) << "the last session exits every position";
        break;
    }
    EXPECT_GE(killed, 16) << "a session places 16 orders, each with a commit of its own";
    EXPECT_GT(kept_levels, 0) << "no restart found levels stored before it";
}

}  // namespace
