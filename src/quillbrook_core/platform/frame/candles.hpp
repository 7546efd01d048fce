#pragma once
// The candle table of a chart: rows indexed by the candle's start ("current_candle") in arrival
// order, with nine columns. Rows are stored as fixed 80-byte records; the symbol text is kept
// once per frame and rows refer to it.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbrook_core/common/host_time.hpp"

namespace quillbrook_core::frame {

inline constexpr double kEmpty = std::numeric_limits<double>::quiet_NaN();

// One row as values. An empty number cell is NaN; an empty timestamp, datetime or symbol holds
// no value.
struct CandleRow {
    LocalSeconds current_candle{};
    std::optional<std::int64_t> timestamp{};
    std::optional<LocalSeconds> datetime{};
    std::optional<std::string> symbol{};
    double open = kEmpty;
    double high = kEmpty;
    double low = kEmpty;
    double close = kEmpty;
    double volume = kEmpty;
    double total_volume = kEmpty;
};

class CandleFrame {
public:
    static constexpr std::string_view index_name = "current_candle";
    static constexpr std::array<std::string_view, 9> columns = {
        "timestamp", "datetime", "symbol", "open", "high", "low", "close", "volume", "total_volume"};

    CandleFrame() = default;
    // The rows in the given order, every cell as given.
    explicit CandleFrame(const std::vector<CandleRow>& rows);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    // Reads by position; IndexError when `row` is past the end.
    CandleRow row(std::size_t row) const;
    LocalSeconds index(std::size_t row) const { return at(row).index; }
    std::optional<std::int64_t> timestamp(std::size_t row) const;
    std::optional<LocalSeconds> datetime(std::size_t row) const;
    std::optional<std::string> symbol(std::size_t row) const;
    double open(std::size_t row) const { return at(row).open; }
    double high(std::size_t row) const { return at(row).high; }
    double low(std::size_t row) const { return at(row).low; }
    double close(std::size_t row) const { return at(row).close; }
    double volume(std::size_t row) const { return at(row).volume; }
    double total_volume(std::size_t row) const { return at(row).total_volume; }

    std::vector<LocalSeconds> index() const;
    // A number column ("open", "high", "low", "close", "volume", "total_volume") in row order;
    // KeyError for any other name.
    std::vector<double> column(std::string_view name) const;

    // Position of the row whose index is `index` (the last one when several are); searched from
    // the end, where the running candle lies.
    std::optional<std::size_t> find(LocalSeconds index) const;
    // Position of the row of `index`, appending a row of empty cells at the end when absent.
    std::size_t locate_or_append(LocalSeconds index);

    // Cell writes by position; IndexError when `row` is past the end. Inline: a chart pass
    // makes a dozen of them on every chart.
    void set_timestamp(std::size_t row, std::int64_t value) { at(row).timestamp = value; }
    void set_datetime(std::size_t row, LocalSeconds value) { at(row).datetime = value; }
    void set_symbol(std::size_t row, std::string_view value);
    void set_open(std::size_t row, double value) { at(row).open = value; }
    void set_high(std::size_t row, double value) { at(row).high = value; }
    void set_low(std::size_t row, double value) { at(row).low = value; }
    void set_close(std::size_t row, double value) { at(row).close = value; }
    void set_volume(std::size_t row, double value) { at(row).volume = value; }
    void set_total_volume(std::size_t row, double value) { at(row).total_volume = value; }

    // A copy holding the rows whose index is at or before `last`, in row order.
    CandleFrame until(LocalSeconds last) const;
    // Positions of the rows whose index is at or after `first`, in row order: the last `limit`
    // of them (all when there are fewer).
    std::vector<std::size_t> rows_since(LocalSeconds first, std::size_t limit) const;
    // Position of the `n`-th last of the rows whose index is at or after `first` (1: the last);
    // none when there are fewer.
    std::optional<std::size_t> last_row_since(LocalSeconds first, std::size_t n) const;
    // "total_volume" of every row becomes the running sum of "volume" over the rows of the same
    // calendar date, in row order; an empty volume gives an empty cell and adds nothing.
    void set_day_running_volume();

private:
    struct Cells {
        LocalSeconds index;
        std::int64_t timestamp;
        LocalSeconds datetime;
        double open, high, low, close, volume, total_volume;
        std::uint32_t symbol;  // 1 + position in symbols_; 0 when empty
    };
    static_assert(sizeof(Cells) == 80);

    const Cells& at(std::size_t row) const {
        if (row >= rows_.size()) [[unlikely]] out_of_range(row);
        return rows_[row];
    }
    Cells& at(std::size_t row) {
        if (row >= rows_.size()) [[unlikely]] out_of_range(row);
        return rows_[row];
    }
    [[noreturn]] void out_of_range(std::size_t row) const;
    std::uint32_t symbol_code(std::string_view value);
    // Calls take(position) for the rows whose index is at or after `first`, from the last one
    // back, at most `limit` of them.
    template <class Take>
    void scan_since(LocalSeconds first, std::size_t limit, Take take) const;

    std::vector<Cells> rows_;
    std::vector<std::string> symbols_;
    // The index never decreases from row to row (the usual case): searches may stop early.
    bool ascending_ = true;
};

}  // namespace quillbrook_core::frame
