#pragma once
// The fields of a stored position record with its instrument: what open positions and closed
// trades have in common, so the broker's trades list holds both and its readers see one shape.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class Algorithm;
class BrokerSymbol;

class PositionRecord {
public:
    virtual ~PositionRecord();
    PositionRecord(const PositionRecord&) = delete;
    PositionRecord& operator=(const PositionRecord&) = delete;

    bool is_buy() const { return tradeside == "BUY"; }
    bool is_sell() const { return tradeside == "SELL"; }
    // Profit and loss in money, rounded to two decimals.
    virtual double pnl() const = 0;
    // pnl (rounded) * 100 / (enter_price * quantities), rounded; ZeroDivisionError on a zero entry value.
    double pnl_percent() const;

    // The thirteen record fields, in record order. "id", "tags" and the two dates are kept opaque.
    Record id;
    std::optional<std::string> position_id;
    std::string assetclass;
    std::string tradeside;
    std::string fillstyle;
    std::string marginplan;
    std::int64_t quantities = 0;
    double enter_price = 0.0;
    std::optional<double> exit_price;
    std::string status;
    Record tags;
    Record created_at;
    Record updated_at;

    Algorithm* algorithm = nullptr;          // not owned
    std::shared_ptr<BrokerSymbol> instrumark;  // shared with the broker's instrument cache

protected:
    // Copies the thirteen keys in record order: KeyError names the first missing one, TypeError
    // a value of the wrong kind. Further keys are ignored.
    PositionRecord(const Record& position_info, std::shared_ptr<BrokerSymbol> instrumark, Algorithm* algorithm);

    // (price - enter_price) for a buy, (enter_price - price) for any other side, times quantities.
    double pnl_at(double price) const;
    // exit_price, or TypeError when the record holds none.
    double stored_exit_price() const;
};

}  // namespace quillbrook_core
