/*
 * Reads the run's settings from one table that drives flag parsing, help text and validation. The
 * constructor fills string fields, reached through a name-to-member map, from a flag, else an
 * environment variable, else the table default. It records bad arguments instead of throwing, and
 * validate_arguments later throws the first recorded problem or the first setting, in table order,
 * that is missing or malformed. The clock start and order wait are kept as text and parsed into
 * typed fields at construction. env_file is static so the environment file can be located before
 * any ArgsManager is built.
 */
#include "quillbrook_core/args_manager.hpp"

#include <boost/url/parse.hpp>

#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/process_args.hpp"

namespace quillbrook_core {

// A variable that is set but empty yields an empty string, not nullopt, so it still overrides the
// table default and later fails validation as empty.
std::optional<std::string> process_environment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

namespace {

// Drops the program name; an empty recorded command line yields no arguments.
std::vector<std::string> recorded_arguments() {
    const auto& all = process_arguments();
    if (all.empty()) return {};
    return {all.begin() + 1, all.end()};
}

const char* const kClockStartFormat = "%Y-%m-%d %H:%M:%S";

// An ISO-style 'T' at position 10 is turned into a space first, so both separators are accepted.
// Because the round-trip below compares against the whole text, fields must be zero-padded and
// nothing may follow the seconds.
std::optional<date::local_seconds> parse_clock_start(std::string text) {
    if (text.size() > 10 && text[10] == 'T') text[10] = ' ';
    std::istringstream in(text);
    date::local_seconds moment;
    in >> date::parse(kClockStartFormat, moment);
    if (in.fail()) return std::nullopt;
    in >> std::ws;
    if (!in.eof()) return std::nullopt;
    // Round-trip check: parse accepts day 31 of a 30-day month on some inputs.
    if (date::format(kClockStartFormat, moment) != text) return std::nullopt;
    return moment;
}

// Whole seconds from 1 to one day.
std::optional<std::chrono::seconds> parse_order_wait(const std::string& text) {
    // The five-character cap keeps std::stol from overflowing and allows zero-padded forms:
    // "00030" gives 30 seconds, "86401" passes here but fails the range check, and "-5" or "" is
    // refused.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const long seconds = std::stol(text);
    if (seconds < 1 || seconds > 86400) return std::nullopt;
    return std::chrono::seconds(seconds);
}

// A URL with one of the given schemes and a host.
bool valid_url(const std::string& text, std::initializer_list<const char*> schemes) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return false;
    bool scheme_ok = false;
    for (const char* scheme : schemes) scheme_ok = scheme_ok || parsed->scheme() == scheme;
    return scheme_ok && !parsed->encoded_host().empty();
}

// For example "ws_url (--ws-url or QUILLBROOK_WS_URL)".
std::string describe(const ArgsManager::Setting& s) {
    return std::string(s.name) + " (" + s.flag + " or " + s.variable + ")";
}

}  // namespace

// Built once on first use. The order here is the order of --help, of assignment and of validation,
// so it decides which error is reported first. Every name must also be a key of member(), or
// member().at throws std::out_of_range.
const std::vector<ArgsManager::Setting>& ArgsManager::settings() {
    static const std::vector<Setting> table = {
        {"environment", "--environment", "QUILLBROOK_ENVIRONMENT", "development", false,
         "environment name (\"production\" fetches the strategy's repository first)"},
        {"ws_url", "--ws-url", "QUILLBROOK_WS_URL", nullptr, true, "notification service base WebSocket URL"},
        {"run", "--run", "QUILLBROOK_RUN", nullptr, true, "the run to load (its record's `key` in the store)"},
        {"database", "--database", "QUILLBROOK_DATABASE", "quillbrook.sqlite3", false,
         "SQLite database of the backend store"},
        {"data_dir", "--data-dir", "QUILLBROOK_DATA_DIR", "data", false,
         "data folder (calendar caches, in one subfolder per calendar year; token caches)"},
        {"strategy_dir", "--strategy-dir", "QUILLBROOK_STRATEGY_DIR", ".", false,
         "strategy folder (holds `project/strategy.so`; a production run clones and builds its repository under "
         "`sources/` and `build/` there)"},
        {"fyers_api_url", "--fyers-api-url", "QUILLBROOK_FYERS_API_URL", "https://api-t1.fyers.in", false,
         "Fyers API base URL (trading and data)"},
        {"fyers_login_url", "--fyers-login-url", "QUILLBROOK_FYERS_LOGIN_URL", "https://api-t2.fyers.in", false,
         "Fyers login service base URL"},
        {"fyers_socket_url", "--fyers-socket-url", "QUILLBROOK_FYERS_SOCKET_URL",
         "wss://socket.fyers.in/hsm/v1-5/prod", false, "Fyers data socket URL"},
        {"angelone_url", "--angelone-url", "QUILLBROOK_ANGELONE_URL", "https://apiconnect.angelone.in", false,
         "Angel One SmartAPI base URL"},
        {"shoonya_url", "--shoonya-url", "QUILLBROOK_SHOONYA_URL", "https://api.shoonya.com", false,
         "Shoonya API host URL (the REST and live-feed endpoints lie on it)"},
        {"clock_start", "--clock-start", "QUILLBROOK_CLOCK_START", nullptr, false,
         "session clock start, `YYYY-MM-DD HH:MM:SS` in the run's zone (paper runs only)", "unset: the system clock"},
        {"holidays_file", "--holidays-file", "QUILLBROOK_HOLIDAYS_FILE", nullptr, false,
         "NSE holiday file (`date,name` lines)", "unset: `share/quillbrook/nse_holidays.csv` "
         "of the installation (of the build folder in a build)"},
        {"env_file", "--env-file", "QUILLBROOK_ENV_FILE", ".env", false, "environment file loaded first"},
        {"order_wait", "--order-wait", "QUILLBROOK_ORDER_WAIT", "30", false,
         "seconds a live Fyers order may take to be reported filled, and then to show in the account's net "
         "positions, before it fails"},
    };
    return table;
}

// Linear search over the table.
const ArgsManager::Setting& ArgsManager::setting(std::string_view name) {
    for (const auto& s : settings()) {
        if (name == s.name) return s;
    }
    throw std::out_of_range("no setting " + std::string(name));
}

// For example, order_wait gives "`30`", clock_start gives its unset text, and an optional setting
// without unset text gives "unset".
std::string ArgsManager::default_text(const Setting& s) {
    if (s.required) return "required";
    if (s.fallback != nullptr) return std::string("`") + s.fallback + "`";
    return s.unset != nullptr ? s.unset : "unset";
}

std::string ArgsManager::help() {
    std::ostringstream out;
    out << "usage: quillbrook [--SETTING VALUE | --SETTING=VALUE]...\n"
           "       quillbrook --help\n\n"
           "Runs one strategy run from the market's open to its close. Set TZ to the run's time zone\n"
           "(TZ=Asia/Kolkata). Each setting is a flag or a QUILLBROOK_* environment variable; the\n"
           "environment file (dotenv) is loaded first and its values override the environment.\n\n"
           "settings:\n";
    for (const auto& s : settings()) {
        out << "  " << s.flag << " VALUE, " << s.variable << " (" << default_text(s) << ")\n      " << s.description
            << "\n";
    }
    return out.str();
}

// Every argument is checked, so a value spelled --help or -h, as in "--run -h", also counts as a
// request for help.
bool ArgsManager::asks_for_help(const std::vector<std::string>& arguments) {
    for (const auto& argument : arguments) {
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

// clock_start and order_wait map to private text fields, so every setting is first stored as a
// string and only converted afterwards.
std::string ArgsManager::*ArgsManager::member(const std::string& name) {
    static const std::map<std::string, std::string ArgsManager::*> members = {
        {"environment", &ArgsManager::environment},
        {"ws_url", &ArgsManager::ws_url},
        {"run", &ArgsManager::run},
        {"database", &ArgsManager::database},
        {"data_dir", &ArgsManager::data_dir},
        {"strategy_dir", &ArgsManager::strategy_dir},
        {"fyers_api_url", &ArgsManager::fyers_api_url},
        {"fyers_login_url", &ArgsManager::fyers_login_url},
        {"fyers_socket_url", &ArgsManager::fyers_socket_url},
        {"angelone_url", &ArgsManager::angelone_url},
        {"shoonya_url", &ArgsManager::shoonya_url},
        {"clock_start", &ArgsManager::clock_start_text_},
        {"holidays_file", &ArgsManager::holidays_file},
        {"env_file", &ArgsManager::env_file_path},
        {"order_wait", &ArgsManager::order_wait_text_},
    };
    return members.at(name);
}

ArgsManager::ArgsManager() : ArgsManager(recorded_arguments()) {}

// Never throws for bad input: each problem is recorded and the loop moves on.
ArgsManager::ArgsManager(std::vector<std::string> arguments, EnvironmentLookup environment_lookup) {
    std::map<std::string, std::string> given;  // setting name -> value from a flag
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Single-dash arguments such as -h land here too, as do values following an unknown flag.
        if (argument.rfind("--", 0) != 0) {
            problems_.push_back("Unexpected argument '" + argument + "'");
            continue;
        }
        std::string flag = argument;
        std::optional<std::string> value;
        // Splits at the first '=', so "--run=a=b" gives the value "a=b" and "--order-wait=" gives
        // an empty value.
        if (auto eq = argument.find('='); eq != std::string::npos) {
            flag = argument.substr(0, eq);
            value = argument.substr(eq + 1);
        }
        const Setting* setting = nullptr;
        for (const auto& s : settings()) {
            if (flag == s.flag) setting = &s;
        }
        if (setting == nullptr) {
            problems_.push_back("Unknown flag " + flag);
            continue;
        }
        // The next argument is taken even when it begins with "--": "--run --database x" sets run
        // to "--database" and then reports "x" as unexpected.
        if (!value) {
            if (i + 1 >= arguments.size()) {
                problems_.push_back("Missing value for " + flag);
                continue;
            }
            value = arguments[++i];
        }
        // A repeated flag keeps its last value.
        given[setting->name] = *value;
    }
    // Precedence is flag, then environment variable, then table default. A setting with none of
    // these stays empty.
    for (const auto& s : settings()) {
        std::string& target = this->*member(s.name);
        if (auto it = given.find(s.name); it != given.end()) {
            target = it->second;
        } else if (auto from_env = environment_lookup(s.variable)) {
            target = *from_env;
        } else if (s.fallback != nullptr) {
            target = s.fallback;
        }
    }
    // A malformed text leaves clock_start unset; validation notices because the text is non-empty.
    if (!clock_start_text_.empty()) clock_start = parse_clock_start(clock_start_text_);
    // A malformed wait keeps the 30-second default here, while validation rejects the text.
    if (auto seconds = parse_order_wait(order_wait_text_)) order_wait = *seconds;
}

// Recorded argument problems are reported before any setting is checked, and only the first of
// them is reported.
void ArgsManager::validate_arguments() const {
    if (!problems_.empty()) throw Error(problems_.front());
    for (const auto& s : settings()) {
        const std::string name = s.name;
        const std::string& value = this->*member(name);
        if (value.empty()) {
            if (s.required) throw Error("Missing setting " + describe(s));
            // An empty value for a setting with a default can only come from an empty flag value
            // or an empty environment variable.
            if (s.fallback != nullptr) throw Error("Invalid setting " + describe(s) + ": empty");
            continue;
        }
        bool ok = true;
        std::string expected;
        // Tested before the "_url" suffix rule because ws_url also ends in "_url". Settings that
        // match no branch, such as run or database, accept any non-empty value.
        if (name == "ws_url" || name == "fyers_socket_url") {
            ok = valid_url(value, {"ws", "wss"});
            expected = "a ws:// or wss:// URL";
        } else if (name.size() > 4 && name.compare(name.size() - 4, 4, "_url") == 0) {
            ok = valid_url(value, {"http", "https"});
            expected = "an http:// or https:// URL";
        } else if (name == "clock_start") {
            ok = clock_start.has_value();
            expected = "a date and time YYYY-MM-DD HH:MM:SS";
        } else if (name == "order_wait") {
            ok = parse_order_wait(value).has_value();
            expected = "a whole number of seconds from 1 to 86400";
        }
        if (!ok) throw Error("Invalid setting " + describe(s) + ": expected " + expected);
    }
}

// The first --env-file wins here, in either form, while the constructor keeps the last one. A
// trailing "--env-file" without a value is skipped.
std::string ArgsManager::env_file(const std::vector<std::string>& arguments, const EnvironmentLookup& environment) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--env-file" && i + 1 < arguments.size()) return arguments[i + 1];
        // 11 is the length of "--env-file=".
        if (arguments[i].rfind("--env-file=", 0) == 0) return arguments[i].substr(11);
    }
    // Falls back to the variable and then to ".env", the same default as the table entry.
    if (auto from_env = environment("QUILLBROOK_ENV_FILE")) return *from_env;
    return ".env";
}

std::string ArgsManager::env_file() { return env_file(recorded_arguments()); }

}  // namespace quillbrook_core
