#pragma once
// The record of one placed or restored order.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core {

class Algorithm;
class BrokerSymbol;

class Order {
public:
    // From the order record as the backend returns it. KeyError names the first missing key
    // among those below, in member order; TypeError names a value of the wrong kind.
    Order(Record order_info, std::shared_ptr<BrokerSymbol> instrumark, Algorithm* algorithm);

    Task<void> initialize();

    std::optional<std::string> position_id;  // unset for an order that opens a position
    std::shared_ptr<BrokerSymbol> instrumark;
    std::string assetclass;
    std::string fillstyle;
    std::string marginplan;
    std::string tradeside;
    std::int64_t quantities = 0;
    double price = 0.0;

    Algorithm* algorithm = nullptr;  // not owned
    Record order_info;               // the record as given
};

}  // namespace quillbrook_core
