#pragma once
// The kind of account a run trades as; its value is a (market kind, product kind) pair of members.
#include <utility>

#include "quillbrook_core/protocols/enums/assetclass.hpp"
#include "quillbrook_core/protocols/enums/marginplan.hpp"

namespace quillbrook_core {

enum class AccountType { CASH_INTRADAY, CASH_POSITIONAL, DERIVATIVE_INTRADAY, DERIVATIVE_POSITIONAL };

template <>
struct EnumMembers<AccountType> {
    static constexpr std::array<std::pair<AccountType, std::string_view>, 4> members{{
        {AccountType::CASH_INTRADAY, "CASH_INTRADAY"},
        {AccountType::CASH_POSITIONAL, "CASH_POSITIONAL"},
        {AccountType::DERIVATIVE_INTRADAY, "DERIVATIVE_INTRADAY"},
        {AccountType::DERIVATIVE_POSITIONAL, "DERIVATIVE_POSITIONAL"},
    }};
};

using AccountValue = std::pair<MarketType, ProductType>;

// The member's pair; TypeError for a value outside the enumeration.
constexpr AccountValue account_value(AccountType type) {
    switch (type) {
        case AccountType::CASH_INTRADAY: return {MarketType::Cash, ProductType::MIS};
        case AccountType::CASH_POSITIONAL: return {MarketType::Cash, ProductType::CNC};
        case AccountType::DERIVATIVE_INTRADAY: return {MarketType::Derivative, ProductType::MIS};
        case AccountType::DERIVATIVE_POSITIONAL: return {MarketType::Derivative, ProductType::NRML};
    }
    throw TypeError("not an AccountType member");
}

}  // namespace quillbrook_core
