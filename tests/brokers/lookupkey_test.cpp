/*
 * Tests instrument_key and lookup_payload on an option record. Strike values compare by numeric
 * value across int, double and unsigned, while text, null and fractional strikes give different
 * keys, as does 0 against null. Fields outside the eight lookup keys are ignored, and
 * lookup_payload keeps exactly those eight in kLookupKeys order. Missing keys raise KeyError, and
 * array or boolean strikes raise TypeError.
 */
#include "quillbrook_core/brokers/lookupkey.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"

using namespace quillbrook_core;

namespace {

// Every field but strike_price is fixed, so two keys built from it differ only by how the strike
// is read.
Record option_lookup(Record strike) {
    return Record{{"rootmark_id", 1}, {"exchange", "NSE"}, {"assetclass", "Derivative"},
                  {"instrumentclass", "Option"}, {"expiry_period", "weekly"}, {"expiry_date", "2026-12-15"},
                  {"strike_price", std::move(strike)}, {"option_type", "CE"}};
}

TEST(InstrumentKey, NumbersCompareByValueTextsNever) {
    const InstrumentKey whole = instrument_key(option_lookup(22000));
    EXPECT_EQ(whole, instrument_key(option_lookup(22000.0)));
    EXPECT_EQ(whole, instrument_key(option_lookup(22000u)));
    EXPECT_NE(whole, instrument_key(option_lookup("22000")));
    EXPECT_NE(whole, instrument_key(option_lookup(22000.5)));
    EXPECT_NE(whole, instrument_key(option_lookup(nullptr)));
    // 0 and null are kept apart, so a missing strike never matches a zero strike.
    EXPECT_NE(instrument_key(option_lookup(0)), instrument_key(option_lookup(nullptr)));
}

TEST(InstrumentKey, OnlyTheEightLookupValuesCount) {
    Record record = option_lookup(22000);
    record["id"] = "opt-1";
    record["symbol_name"] = "NSE:NIFTY26D1522000CE";
    EXPECT_EQ(instrument_key(record), instrument_key(option_lookup(22000)));

    const Record payload = lookup_payload(record);
    ASSERT_EQ(payload.size(), 8u);
    std::size_t i = 0;
    // Iterating the payload in its own order and indexing kLookupKeys alongside checks both the
    // names and their order.
    for (const auto& [key, value] : payload.items()) EXPECT_EQ(key, kLookupKeys[i++]);
}

TEST(InstrumentKey, RefusesMissingKeysAndOddValues) {
    Record record = option_lookup(22000);
    record.erase("expiry_date");
    record.erase("option_type");
    EXPECT_THROW(
        {
            try {
                // Both expiry_date and option_type are missing, yet the error names only one key,
                // quoted: 'expiry_date'. The rethrow lets the outer EXPECT_THROW see the KeyError.
                instrument_key(record);
            } catch (const KeyError& e) {
                EXPECT_STREQ(e.what(), "'expiry_date'");
                throw;
            }
        },
        KeyError);
    EXPECT_THROW(instrument_key(option_lookup(Record::array({22000}))), TypeError);
    EXPECT_THROW(instrument_key(option_lookup(true)), TypeError);
}

}  // namespace
