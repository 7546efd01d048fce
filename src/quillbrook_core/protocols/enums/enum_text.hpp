#pragma once
// Shared text conversion for the enumerations: each member's value is its text.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

// Specialised per enumeration with `static constexpr std::array<std::pair<E, std::string_view>, N> members`,
// in declaration order.
template <class E>
struct EnumMembers;

template <class E>
constexpr bool is_member(E e) {
    for (const auto& [member, text] : EnumMembers<E>::members)
        if (member == e) return true;
    return false;
}

// The member's text; TypeError for a value outside the enumeration.
template <class E>
constexpr std::string_view value(E e) {
    for (const auto& [member, text] : EnumMembers<E>::members)
        if (member == e) return text;
    throw TypeError("not a member of its enumeration");
}

template <class E>
std::string text(E e) {
    return std::string(value(e));
}

// The member whose text is exactly `t` (case-sensitive), if any.
template <class E>
constexpr std::optional<E> from_value(std::string_view t) {
    for (const auto& [member, text] : EnumMembers<E>::members)
        if (text == t) return member;
    return std::nullopt;
}

}  // namespace quillbrook_core
