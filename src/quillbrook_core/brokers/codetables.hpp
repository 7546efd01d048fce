#pragma once
// Two-way tables between the system's kind texts and a broker's order codes.
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quillbrook_core {

// A table key or value: a text or a whole number. The number 2 and the text "2" differ.
using CodeKey = std::variant<std::string, std::int64_t>;

// Insertion-ordered map holding both directions of a table in one object.
class CodeTable {
public:
    // Inserts or, for a key already present, replaces the value in place.
    void set(CodeKey key, CodeKey value);
    // KeyError naming the key when absent.
    const CodeKey& at(const CodeKey& key) const;
    bool contains(const CodeKey& key) const;
    std::size_t size() const { return entries_.size(); }
    const std::vector<std::pair<CodeKey, CodeKey>>& entries() const { return entries_; }
    bool operator==(const CodeTable&) const = default;

private:
    const CodeKey* find(const CodeKey& key) const;
    std::vector<std::pair<CodeKey, CodeKey>> entries_;
};

// Each call builds a new table, every forward entry followed by its reverse entry.
CodeTable fillstyle_codes();   // order kinds: LIMIT_ORDER 1, MARKET_ORDER 2, STOP_ORDER 3, STOP_LIMIT_ORDER 4
CodeTable tradeside_codes();   // sides: BUY 1, SELL -1
CodeTable marginplan_codes();  // products: MIS INTRADAY, NRML MARGIN, CNC CNC

}  // namespace quillbrook_core
