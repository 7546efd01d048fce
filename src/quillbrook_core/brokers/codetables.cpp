/*
 * Implements a small insertion-ordered table that is searched linearly, and three builders that
 * fill it with kind-text-to-code pairs plus their reverses. Lookups compare whole variants, so a
 * text key never matches a number key. The builders go through both_ways, which sets the forward
 * entry and then the reverse one, so a pair whose text and code are equal collapses into a single
 * entry.
 */
#include "quillbrook_core/brokers/codetables.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/protocols/enums/fillstyle.hpp"
#include "quillbrook_core/protocols/enums/marginplan.hpp"
#include "quillbrook_core/protocols/enums/tradeside.hpp"

namespace quillbrook_core {

// A linear scan in insertion order. The returned pointer points into the vector, so it stays valid
// only until a later set appends.
const CodeKey* CodeTable::find(const CodeKey& key) const {
    for (const auto& [k, v] : entries_) {
        if (k == key) return &v;
    }
    return nullptr;
}

void CodeTable::set(CodeKey key, CodeKey value) {
    for (auto& [k, v] : entries_) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

const CodeKey& CodeTable::at(const CodeKey& key) const {
    if (const CodeKey* value = find(key)) return *value;
    // The thrown key keeps its type: a missing number is reported as a number, and a missing text
    // as a text.
    if (const auto* number = std::get_if<std::int64_t>(&key)) throw KeyError(*number);
    throw KeyError(std::get<std::string>(key));
}

bool CodeTable::contains(const CodeKey& key) const { return find(key) != nullptr; }

namespace {
void both_ways(CodeTable& table, CodeKey text, CodeKey code) {
    table.set(text, code);
    table.set(std::move(code), std::move(text));
}
}  // namespace

CodeTable fillstyle_codes() {
    CodeTable table;
    both_ways(table, text(OrderType::LIMIT_ORDER), std::int64_t{1});
    both_ways(table, text(OrderType::MARKET_ORDER), std::int64_t{2});
    both_ways(table, text(OrderType::STOP_ORDER), std::int64_t{3});
    both_ways(table, text(OrderType::STOP_LIMIT_ORDER), std::int64_t{4});
    return table;
}

CodeTable tradeside_codes() {
    CodeTable table;
    both_ways(table, text(PositionType::BUY), std::int64_t{1});
    both_ways(table, text(PositionType::SELL), std::int64_t{-1});
    return table;
}

CodeTable marginplan_codes() {
    CodeTable table;
    both_ways(table, text(ProductType::MIS), std::string("INTRADAY"));
    both_ways(table, text(ProductType::NRML), std::string("MARGIN"));
    both_ways(table, text(ProductType::CNC), std::string("CNC"));  // one entry: the key repeats
    return table;
}

}  // namespace quillbrook_core
