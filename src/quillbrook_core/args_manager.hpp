#pragma once
// The run's settings: command-line flags, then QUILLBROOK_* environment variables, then defaults.
#include <date/date.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillbrook_core {

// Reads one environment variable; std::nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> process_environment(const std::string& name);

class ArgsManager {
public:
    // One setting as --help and the README list it.
    struct Setting {
        const char* name;      // field name, used in messages
        const char* flag;      // --flag
        const char* variable;  // QUILLBROOK_* variable
        const char* fallback;  // default; nullptr when the setting is required or optional without one
        bool required;
        const char* description;
        const char* unset = nullptr;  // what an optional setting without a default means when unset
    };
    static const std::vector<Setting>& settings();
    // The setting of a field name; std::out_of_range for another name.
    static const Setting& setting(std::string_view name);
    // "required", the default in backquotes, or what leaving it unset means.
    static std::string default_text(const Setting& setting);
    // The usage of the quillbrook executable with every setting, for --help.
    static std::string help();
    // Whether the command line asks for help (--help or -h) instead of a run.
    static bool asks_for_help(const std::vector<std::string>& arguments);

    // Reads the process's recorded command line (without the program name) and environment.
    ArgsManager();
    ArgsManager(std::vector<std::string> arguments, EnvironmentLookup environment = process_environment);

    // Refuses a missing or malformed setting, an unknown flag or a flag without a value,
    // with a message naming it.
    void validate_arguments() const;

    // The environment file to load before the settings are read: --env-file, QUILLBROOK_ENV_FILE or ".env".
    static std::string env_file(const std::vector<std::string>& arguments,
                                const EnvironmentLookup& environment = process_environment);
    static std::string env_file();

    std::string environment;
    std::string ws_url;
    std::string run;
    std::string database;
    std::string data_dir;
    std::string strategy_dir;
    std::string fyers_api_url;
    std::string fyers_login_url;
    std::string fyers_socket_url;
    std::string angelone_url;
    std::string shoonya_url;
    std::string holidays_file;  // empty: the calendar's own NSE holiday list
    std::string env_file_path;
    // The session clock's start, a wall-clock moment of the run's zone; unset: the system clock.
    std::optional<date::local_seconds> clock_start;
    // How long a live Fyers order may take to be reported filled, and then to show in the
    // account's net positions, before the order fails.
    static constexpr std::chrono::seconds default_order_wait{30};
    std::chrono::seconds order_wait = default_order_wait;

private:
    static std::string ArgsManager::*member(const std::string& name);
    std::vector<std::string> problems_;
    std::string clock_start_text_;
    std::string order_wait_text_;
};

}  // namespace quillbrook_core
