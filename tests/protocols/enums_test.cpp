#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "quillbrook_core/protocols/enums/fillstyle.hpp"
#include "quillbrook_core/protocols/enums/instrumentclass.hpp"
#include "quillbrook_core/protocols/enums/tickerkind.hpp"
#include "quillbrook_core/protocols/enums/tradeside.hpp"
#include "quillbrook_core/protocols/enums/tradestyle.hpp"

using namespace quillbrook_core;

TEST(Enumerations, ValuesAreTheMembersNames) {
    EXPECT_EQ(value(MarketType::Cash), "Cash");
    EXPECT_EQ(value(MarketType::Derivative), "Derivative");
    EXPECT_EQ(value(ProductType::NRML), "NRML");
    EXPECT_EQ(value(SegmentType::Equity), "Equity");
    EXPECT_EQ(value(OrderType::STOP_LIMIT_ORDER), "STOP_LIMIT_ORDER");
    EXPECT_EQ(value(PositionType::SELL), "SELL");
    EXPECT_EQ(text(OrderType::MARKET_ORDER), std::string("MARKET_ORDER"));
    EXPECT_EQ(from_value<SegmentType>("Future"), SegmentType::Future);
    EXPECT_EQ(from_value<SegmentType>("future"), std::nullopt);  // case-sensitive
    EXPECT_EQ(from_value<MarketType>("CASH"), std::nullopt);
}

TEST(Enumerations, AccountTypeValueIsAPairOfMembers) {
    struct Case { AccountType type; MarketType market; ProductType product; };
    const Case cases[] = {
        {AccountType::CASH_INTRADAY, MarketType::Cash, ProductType::MIS},
        {AccountType::CASH_POSITIONAL, MarketType::Cash, ProductType::CNC},
        {AccountType::DERIVATIVE_INTRADAY, MarketType::Derivative, ProductType::MIS},
        {AccountType::DERIVATIVE_POSITIONAL, MarketType::Derivative, ProductType::NRML},
    };
    for (const auto& c : cases) {
        const auto [market, product] = account_value(c.type);
        EXPECT_EQ(market, c.market);
        EXPECT_EQ(product, c.product);
    }
    const auto [market, product] = account_value(AccountType::DERIVATIVE_POSITIONAL);
    EXPECT_EQ(value(market), "Derivative");
    EXPECT_EQ(value(product), "NRML");
}

TEST(Enumerations, MembershipRefusesValuesOutsideTheEnumeration) {
    EXPECT_TRUE(is_member(OrderType::MARKET_ORDER));
    EXPECT_TRUE(is_member(AccountType::CASH_POSITIONAL));
    EXPECT_FALSE(is_member(static_cast<OrderType>(17)));
    EXPECT_FALSE(is_member(static_cast<AccountType>(-1)));
    EXPECT_THROW(value(static_cast<PositionType>(9)), TypeError);
    EXPECT_THROW(account_value(static_cast<AccountType>(4)), TypeError);
    EXPECT_EQ(PositionType::SELL, PositionType::SELL);
    EXPECT_NE(PositionType::SELL, PositionType::BUY);
}

TEST(ConstantClasses, NamesAndNifty50) {
    EXPECT_EQ(SymbolType::Stock.M_M, "M&M");
    EXPECT_EQ(SymbolType::Stock.BAJAJ_AUTO, "BAJAJ-AUTO");
    EXPECT_EQ(StockType::SBIN, "SBIN");
    EXPECT_EQ(SymbolType::Stock.SBIN, "SBIN");
    EXPECT_EQ(SymbolType::Index.FINNIFTY, "FINNIFTY");
    EXPECT_EQ(IndexType::BANKNIFTY, "BANKNIFTY");
    EXPECT_EQ(&SymbolType::Stock, &SymbolType::Stock);

    const auto& list = SymbolType::NIFTY_50;
    ASSERT_EQ(list.size(), 52u);
    EXPECT_EQ(list[0], "SBIN");
    EXPECT_EQ(list[13], "SBIN");
    EXPECT_EQ(list[1], "ADANIENT");
    EXPECT_EQ(list[37], "ADANIENT");
    EXPECT_EQ(list[31], "M&M");
    EXPECT_EQ(list[49], "BAJAJ-AUTO");
    EXPECT_EQ(list[51], "MARUTI");
    std::set<std::string_view> distinct(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), 50u);
    EXPECT_FALSE(distinct.count("M_M"));
    EXPECT_FALSE(distinct.count("BAJAJ_AUTO"));
    // Filed under their texts, later entries replace earlier ones: 50 keys.
    std::map<std::string_view, std::size_t> filed;
    for (std::size_t i = 0; i < list.size(); ++i) filed[list[i]] = i;
    EXPECT_EQ(filed.size(), 50u);
    EXPECT_EQ(filed["SBIN"], 13u);
}
