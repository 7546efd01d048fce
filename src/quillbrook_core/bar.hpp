#pragma once
// One history candle of an instrument, as the market-data gateway builds it.
#include <cstdint>
#include <string>

#include "quillbrook_core/common/host_time.hpp"

namespace quillbrook_core {

class BrokerSymbol;

class Bar {
public:
    struct Fields {
        const BrokerSymbol* instrumark;  // not owned; instruments live for the whole run
        std::int64_t timestamp;          // candle start, epoch seconds
        double open;
        double high;
        double low;
        double close;
        double volume;
    };
    explicit Bar(Fields fields);

    // The nine values a chart row is made of, in its column order.
    struct Item {
        LocalSeconds current_candle;  // candle start, host-zone wall clock
        std::int64_t timestamp;
        LocalSeconds datetime;
        std::string symbol;  // the instrument's data token
        double open;
        double high;
        double low;
        double close;
        double volume;
    };
    Item get_item() const;

    const BrokerSymbol* instrumark;
    std::int64_t timestamp;
    double open;
    double high;
    double low;
    double close;
    double volume;
};

}  // namespace quillbrook_core
