#pragma once
// Records exchanged with the backend and peers: ordered keyed maps, nulls kept.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillbrook_core {

using Record = nlohmann::ordered_json;

// The value under a required key; KeyError('key') when absent or when `record` is not a map.
const Record& require(const Record& record, std::string_view key);
Record& require(Record& record, std::string_view key);

// A required key read as T; TypeError when the stored value has another type.
template <class T>
T require_as(const Record& record, std::string_view key);

// The value under a key, or null when absent.
Record value_or_null(const Record& record, std::string_view key);

// Truth test: null, "", 0, 0.0, false, [] and {} are unset; everything else is set.
bool truthy(const Record& value) noexcept;
inline bool truthy(std::string_view text) noexcept { return !text.empty(); }
template <class T>
bool truthy(const std::optional<T>& value) noexcept {
    if (!value) return false;
    if constexpr (std::is_same_v<T, std::string>) return !value->empty();
    else if constexpr (std::is_arithmetic_v<T>) return *value != T{};
    else return true;
}

// Python-like text of a record value for messages: strings bare, the rest as JSON.
std::string to_text(const Record& value);

[[noreturn]] void throw_type_error(std::string_view key, const Record& value);

// A whole number given as a JSON integer, or as a real without a fraction; TypeError naming
// `what` for anything else, a fraction or a number beyond 64 bits ("lot_size must be a whole
// number, not string").
std::int64_t whole_number(const Record& value, std::string_view what);

template <class T>
T require_as(const Record& record, std::string_view key) {
    const Record& value = require(record, key);
    try {
        return value.get<T>();
    } catch (const nlohmann::json::exception&) {
        throw_type_error(key, value);
    }
}

}  // namespace quillbrook_core
