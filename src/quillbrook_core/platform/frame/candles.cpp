/*
 * Implements CandleFrame as a vector of fixed Cells records. Empty cells are encoded in place:
 * missing timestamps and datetimes use the minimum values below, missing numbers use NaN, and a
 * symbol is a 1-based code into symbols_ with 0 for none. The accessors turn these back into empty
 * optionals. ascending_ stays true while indices never go down, and find and scan_since use it to
 * stop a backward scan once they pass below the time searched for.
 */
#include "quillbrook_core/platform/frame/candles.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core::frame {

namespace {
// Empty timestamp and datetime cells; no feed or history time comes near either.
constexpr std::int64_t kNoTimestamp = std::numeric_limits<std::int64_t>::min();
constexpr LocalSeconds kNoDatetime = LocalSeconds::min();
}  // namespace

CandleFrame::CandleFrame(const std::vector<CandleRow>& rows) {
    rows_.reserve(rows.size());
    for (const auto& row : rows) {
        // Each row is compared with the previously stored one, so a single step backwards anywhere
        // in the input clears ascending_, and no method here sets it back to true.
        if (!rows_.empty() && row.current_candle < rows_.back().index) ascending_ = false;
        rows_.push_back({row.current_candle, row.timestamp.value_or(kNoTimestamp), row.datetime.value_or(kNoDatetime),
                         row.open, row.high, row.low, row.close, row.volume, row.total_volume,
                         row.symbol ? symbol_code(*row.symbol) : 0});
    }
}

void CandleFrame::out_of_range(std::size_t row) const {
    throw IndexError("row " + std::to_string(row) + " out of range for a frame of " + std::to_string(rows_.size()) +
                     " rows");
}

std::uint32_t CandleFrame::symbol_code(std::string_view value) {
    // A chart's frame holds one symbol; look at the latest first.
    for (std::size_t i = symbols_.size(); i-- > 0;)
        if (symbols_[i] == value) return static_cast<std::uint32_t>(i + 1);
    symbols_.emplace_back(value);
    return static_cast<std::uint32_t>(symbols_.size());
}

CandleRow CandleFrame::row(std::size_t row) const {
    const Cells& c = at(row);
    return {c.index,     timestamp(row), datetime(row), symbol(row), c.open,
            c.high,      c.low,          c.close,       c.volume,    c.total_volume};
}

std::optional<std::int64_t> CandleFrame::timestamp(std::size_t row) const {
    const auto value = at(row).timestamp;
    if (value == kNoTimestamp) return std::nullopt;
    return value;
}

std::optional<LocalSeconds> CandleFrame::datetime(std::size_t row) const {
    const auto value = at(row).datetime;
    if (value == kNoDatetime) return std::nullopt;
    return value;
}

std::optional<std::string> CandleFrame::symbol(std::size_t row) const {
    const auto code = at(row).symbol;
    if (code == 0) return std::nullopt;
    // code - 1 undoes the 1-based numbering of symbol_code.
    return symbols_[code - 1];
}

std::vector<LocalSeconds> CandleFrame::index() const {
    std::vector<LocalSeconds> out;
    out.reserve(rows_.size());
    for (const auto& c : rows_) out.push_back(c.index);
    return out;
}

std::vector<double> CandleFrame::column(std::string_view name) const {
    double Cells::*member = nullptr;
    if (name == "open") member = &Cells::open;
    else if (name == "high") member = &Cells::high;
    else if (name == "low") member = &Cells::low;
    else if (name == "close") member = &Cells::close;
    else if (name == "volume") member = &Cells::volume;
    else if (name == "total_volume") member = &Cells::total_volume;
    else throw KeyError(name);
    std::vector<double> out;
    out.reserve(rows_.size());
    for (const auto& c : rows_) out.push_back(c.*member);
    return out;
}

std::optional<std::size_t> CandleFrame::find(LocalSeconds index) const {
    for (std::size_t i = rows_.size(); i-- > 0;) {
        if (rows_[i].index == index) return i;
        // In an ascending frame no row before one with a smaller index can match, so the search
        // stops there.
        if (ascending_ && rows_[i].index < index) break;
    }
    return std::nullopt;
}

std::size_t CandleFrame::locate_or_append(LocalSeconds index) {
    if (auto found = find(index)) return *found;
    if (!rows_.empty() && index < rows_.back().index) ascending_ = false;
    // A frame gains one row per candle for the whole session: grow by a sixteenth rather than
    // by doubling, which would leave up to half of the frame's heap unused.
    if (rows_.size() == rows_.capacity()) rows_.reserve(rows_.size() + rows_.size() / 16 + 8);
    // The new row starts with every cell empty; callers fill it through the set_ methods, using
    // the position returned.
    rows_.push_back({index, kNoTimestamp, kNoDatetime, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, kEmpty, 0});
    return rows_.size() - 1;
}

void CandleFrame::set_symbol(std::size_t row, std::string_view value) {
    Cells& c = at(row);
    c.symbol = symbol_code(value);
}

CandleFrame CandleFrame::until(LocalSeconds last) const {
    CandleFrame out;
    out.symbols_ = symbols_;
    out.ascending_ = ascending_;
    out.rows_.reserve(rows_.size());
    // Scans every row without using ascending_, so out-of-order frames are filtered correctly too.
    for (const auto& c : rows_)
        if (c.index <= last) out.rows_.push_back(c);
    return out;
}

template <class Take>
void CandleFrame::scan_since(LocalSeconds first, std::size_t limit, Take take) const {
    std::size_t taken = 0;
    for (std::size_t i = rows_.size(); i-- > 0 && taken < limit;) {
        if (rows_[i].index >= first) {
            take(i);
            ++taken;
        } else if (ascending_) {
            break;
        }
    }
}

std::vector<std::size_t> CandleFrame::rows_since(LocalSeconds first, std::size_t limit) const {
    std::vector<std::size_t> out;
    out.reserve(limit);
    scan_since(first, limit, [&](std::size_t row) { out.push_back(row); });
    // scan_since visits rows from the end backwards, so the result is reversed to give row order.
    std::reverse(out.begin(), out.end());
    return out;
}

std::optional<std::size_t> CandleFrame::last_row_since(LocalSeconds first, std::size_t n) const {
    std::optional<std::size_t> found;
    std::size_t seen = 0;
    scan_since(first, n, [&](std::size_t row) {
        found = row;
        ++seen;
    });
    // For example, n = 3 with only two qualifying rows leaves seen at 2 and gives none. With three
    // or more, the scan stops at the third from the end, which is the row returned.
    if (seen < n) return std::nullopt;
    return found;
}

void CandleFrame::set_day_running_volume() {
    std::map<std::chrono::local_days, double> sums;
    for (auto& c : rows_) {
        // Flooring to days turns the candle's start into its calendar date, so each date keeps its
        // own sum even when rows of different dates interleave.
        double& sum = sums[std::chrono::floor<std::chrono::days>(c.index)];
        // A NaN volume is skipped so that it does not turn the rest of that day's sums into NaN.
        if (std::isnan(c.volume)) {
            c.total_volume = kEmpty;
            continue;
        }
        sum += c.volume;
        c.total_volume = sum;
    }
}

}  // namespace quillbrook_core::frame
