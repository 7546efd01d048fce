/*
 * Checks how ArgsManager resolves each setting from command-line flags, an injected environment
 * lookup and built-in defaults, and how validate_arguments refuses bad values by naming the
 * setting. env() stands in for the process environment with a fixed map, so these tests never read
 * real variables. One settings table supplies flags, variable names, descriptions and defaults,
 * and the last test checks that the help text and the README rows agree with it.
 */
#include "quillbrook_core/args_manager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"

using namespace quillbrook_core;

namespace {

// Returns an EnvironmentLookup that answers from its own copy of the map and gives nullopt for any
// absent name. An empty value still counts as present, which the "run" case with an empty variable
// relies on.
EnvironmentLookup env(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

// The two settings without a default; any arguments that validate need both.
const std::vector<std::string> kRequired = {"--ws-url", "ws://127.0.0.1:8000", "--run", "demo"};

// Appends the required pair after extra, so the flags under test come first.
std::vector<std::string> with_required(std::vector<std::string> extra) {
    extra.insert(extra.end(), kRequired.begin(), kRequired.end());
    return extra;
}

// Runs validate_arguments and returns its Error message, or an empty string when it passes.
// Exceptions of other types are not caught here.
std::string refusal(const ArgsManager& args) {
    try {
        args.validate_arguments();
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(ArgsManager, FlagBeatsVariableBeatsDefault) {
    ArgsManager args({"--run=from-flag", "--ws-url", "wss://relay.example/ws", "--data-dir", "/tmp/d"},
                     env({{"QUILLBROOK_RUN", "from-env"}, {"QUILLBROOK_DATABASE", "/tmp/x.sqlite3"},
                          {"QUILLBROOK_ENVIRONMENT", "production"}}));
    EXPECT_NO_THROW(args.validate_arguments());
    EXPECT_EQ(args.run, "from-flag");
    EXPECT_EQ(args.ws_url, "wss://relay.example/ws");
    EXPECT_EQ(args.data_dir, "/tmp/d");
    // There is no --database flag, so the variable's value wins over the default.
    EXPECT_EQ(args.database, "/tmp/x.sqlite3");
    EXPECT_EQ(args.environment, "production");
}

TEST(ArgsManager, DefaultsOfTheOptionalSettings) {
    ArgsManager args(kRequired, env({}));
    EXPECT_NO_THROW(args.validate_arguments());
    EXPECT_EQ(args.environment, "development");
    EXPECT_EQ(args.database, "quillbrook.sqlite3");
    EXPECT_EQ(args.data_dir, "data");
    EXPECT_EQ(args.strategy_dir, ".");
    EXPECT_EQ(args.fyers_api_url, "https://api-t1.fyers.in");
    EXPECT_EQ(args.fyers_login_url, "https://api-t2.fyers.in");
    EXPECT_EQ(args.fyers_socket_url, "wss://socket.fyers.in/hsm/v1-5/prod");
    EXPECT_EQ(args.angelone_url, "https://apiconnect.angelone.in");
    EXPECT_EQ(args.shoonya_url, "https://api.shoonya.com");
    EXPECT_EQ(args.holidays_file, "");
    EXPECT_EQ(args.env_file_path, ".env");
    EXPECT_FALSE(args.clock_start.has_value());
    EXPECT_EQ(args.order_wait, std::chrono::seconds(30));
    // Every listed setting has a flag and a QUILLBROOK_* variable.
    for (const auto& s : ArgsManager::settings()) {
        EXPECT_EQ(std::string(s.flag).rfind("--", 0), 0u) << s.name;
        EXPECT_EQ(std::string(s.variable).rfind("QUILLBROOK_", 0), 0u) << s.name;
    }
}

TEST(ArgsManager, RefusesMissingOrMalformedSettingsNamingThem) {
    struct Case { std::vector<std::string> arguments; std::map<std::string, std::string> environment; const char* names; };
    // Each message must contain the setting's name, or the offending argument for an unknown flag,
    // a stray word or a flag left without a value. The cases cover a required setting missing or
    // empty, a wrong URL scheme, a URL without a host, an impossible date, trailing text after the
    // time, and order waits of 0, 2.5, -3 and 86401.
    const Case cases[] = {
        {{"--run", "demo"}, {}, "ws_url"},
        {{"--ws-url", "ws://127.0.0.1:1"}, {}, "run"},
        {{"--ws-url", "ws://127.0.0.1:1"}, {{"QUILLBROOK_RUN", ""}}, "run"},
        {{"--ws-url", "http://127.0.0.1:1", "--run", "demo"}, {}, "ws_url"},
        {{"--ws-url", "ws://", "--run", "demo"}, {}, "ws_url"},
        {with_required({"--fyers-api-url", "api-t1.fyers.in"}), {}, "fyers_api_url"},
        {with_required({}), {{"QUILLBROOK_SHOONYA_URL", "ftp://h"}}, "shoonya_url"},
        {with_required({"--fyers-socket-url", "https://socket.fyers.in"}), {}, "fyers_socket_url"},
        {with_required({"--database", ""}), {}, "database"},
        {with_required({"--clock-start", "2026-02-30 10:00:00"}), {}, "clock_start"},
        {with_required({"--clock-start", "10:00"}), {}, "clock_start"},
        {with_required({"--clock-start", "2026-12-14 10:00:00 extra"}), {}, "clock_start"},
        {with_required({"--order-wait", "0"}), {}, "order_wait"},
        {with_required({"--order-wait", "2.5"}), {}, "order_wait"},
        {with_required({}), {{"QUILLBROOK_ORDER_WAIT", "-3"}}, "order_wait"},
        {with_required({"--order-wait", "86401"}), {}, "order_wait"},
        {with_required({"--colour", "red"}), {}, "--colour"},
        {with_required({"stray"}), {}, "stray"},
        {{"--ws-url", "ws://127.0.0.1:1", "--run"}, {}, "--run"},
    };
    for (const auto& c : cases) {
        ArgsManager args(c.arguments, env(c.environment));
        std::string message = refusal(args);
        EXPECT_NE(message.find(c.names), std::string::npos) << "expected '" << c.names << "' in: " << message;
    }
}

TEST(ArgsManager, ClockStartAcceptsBothSeparators) {
    using namespace date;
    // 14 December 2026 at 09:20 local time; the space and the T separator must both give this
    // value.
    const auto expected = local_days{2026_y / December / 14} + std::chrono::hours(9) + std::chrono::minutes(20);
    for (const char* text : {"2026-12-14 09:20:00", "2026-12-14T09:20:00"}) {
        ArgsManager args(with_required({"--clock-start", text}), env({}));
        EXPECT_NO_THROW(args.validate_arguments()) << text;
        ASSERT_TRUE(args.clock_start.has_value()) << text;
        EXPECT_EQ(*args.clock_start, expected) << text;
    }
}

TEST(ArgsManager, OrderWaitIsWholeSeconds) {
    ArgsManager args(with_required({"--order-wait", "5"}), env({}));
    EXPECT_NO_THROW(args.validate_arguments());
    EXPECT_EQ(args.order_wait, std::chrono::seconds(5));
}

TEST(ArgsManager, EnvFileComesFromFlagThenVariable) {
    // env_file resolves this one setting on its own. A flag, in spaced or "=" form, beats the
    // variable, and ".env" is the fallback when neither is given.
    EXPECT_EQ(ArgsManager::env_file({"--env-file", "a.env"}, env({{"QUILLBROOK_ENV_FILE", "b.env"}})), "a.env");
    EXPECT_EQ(ArgsManager::env_file({"--env-file=c.env"}, env({})), "c.env");
    EXPECT_EQ(ArgsManager::env_file({}, env({{"QUILLBROOK_ENV_FILE", "b.env"}})), "b.env");
    EXPECT_EQ(ArgsManager::env_file({}, env({})), ".env");
}

TEST(ArgsManager, HelpAndTheReadmeListEverySettingFromTheOneTable) {
    const std::string help = ArgsManager::help();
    // The README is found through QB_TEST_SOURCE_DIR, which the test run must set.
    const char* source = std::getenv("QB_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "run through ctest";
    const std::string readme = read_text_file(std::filesystem::path(source) / "README.md");
    for (const auto& s : ArgsManager::settings()) {
        SCOPED_TRACE(s.name);
        EXPECT_NE(help.find(std::string(s.flag) + " VALUE, " + s.variable), std::string::npos) << help;
        EXPECT_NE(help.find(s.description), std::string::npos);
        // The README row must match exactly: description, then flag and variable in backticks,
        // then default_text, with pipes between them.
        const std::string row = std::string("| ") + s.description + " | `" + s.flag + "` | `" + s.variable + "` | " +
                                ArgsManager::default_text(s) + " |";
        EXPECT_NE(readme.find(row), std::string::npos) << "README lacks the row\n" << row;
    }
    EXPECT_EQ(ArgsManager::default_text(ArgsManager::setting("run")), "required");
    EXPECT_EQ(ArgsManager::default_text(ArgsManager::setting("order_wait")), "`30`");
    EXPECT_TRUE(ArgsManager::asks_for_help({"--run=demo", "--help"}));
    EXPECT_TRUE(ArgsManager::asks_for_help({"-h"}));
    // "--run=help" is a value given to --run, not a request for help.
    EXPECT_FALSE(ArgsManager::asks_for_help({"--run=help"}));
}
