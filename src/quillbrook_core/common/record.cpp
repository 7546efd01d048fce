/*
 * Helpers over Record values: required lookups that throw KeyError, a lookup that defaults to
 * null, a truth test, text for messages, and a conversion to a 64-bit whole number that throws
 * TypeError naming the field.
 */
#include "quillbrook_core/common/record.hpp"

#include <cmath>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

namespace {
// Shared by the const and non-const require; a record that is not an object fails the same way as
// a missing key.
template <class R>
R& require_impl(R& record, std::string_view key) {
    if (record.is_object()) {
        auto it = record.find(key);
        if (it != record.end()) return *it;
    }
    throw KeyError(key);
}
}  // namespace

const Record& require(const Record& record, std::string_view key) { return require_impl(record, key); }
Record& require(Record& record, std::string_view key) { return require_impl(record, key); }

Record value_or_null(const Record& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    // Returns a copy of the member, so the caller holds no reference into record.
    return it == record.end() ? Record(nullptr) : *it;
}

bool truthy(const Record& value) noexcept {
    switch (value.type()) {
        case Record::value_t::null: return false;
        case Record::value_t::boolean: return value.get<bool>();
        case Record::value_t::number_integer: return value.get<std::int64_t>() != 0;
        case Record::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
        case Record::value_t::number_float: return value.get<double>() != 0.0;
        case Record::value_t::string: return !value.get_ref<const std::string&>().empty();
        case Record::value_t::array:
        case Record::value_t::object: return !value.empty();
        // Binary and discarded values count as set.
        default: return true;
    }
}

std::string to_text(const Record& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "None";
    return value.dump();
}

void throw_type_error(std::string_view key, const Record& value) {
    throw TypeError("'" + std::string(key) + "' has the wrong type: " + value.type_name());
}

std::int64_t whole_number(const Record& value, std::string_view what) {
    // 2^63 is exact as a double and INT64_MAX is not, so the upper check is >= 2^63. For example,
    // -2^63 is accepted and 2^63 is refused as out of range.
    constexpr double two_63 = 9223372036854775808.0;
    const char* kind = value.type_name();
    switch (value.type()) {
        case Record::value_t::number_integer: return value.get<std::int64_t>();
        case Record::value_t::number_unsigned:
            if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
                return static_cast<std::int64_t>(value.get<std::uint64_t>());
            kind = "a number out of range";
            break;
        case Record::value_t::number_float: {
            const double number = value.get<double>();
            // 2.5 and NaN fail this equality test, while 3.0 passes and goes on to the range
            // check.
            if (std::trunc(number) != number) {
                kind = "a fraction";  // NaN and infinities too
            } else if (number < -two_63 || number >= two_63) {
                kind = "a number out of range";
            } else {
                return static_cast<std::int64_t>(number);
            }
            break;
        }
        default: break;
    }
    throw TypeError(std::string(what) + " must be a whole number, not " + kind);
}

}  // namespace quillbrook_core
