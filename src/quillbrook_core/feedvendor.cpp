/*
 * Builds the market-data account from its backend record, taking each of the five fields through
 * require in declaration order.
 */
#include "quillbrook_core/feedvendor.hpp"

namespace quillbrook_core {

DataBroker::DataBroker(const Record& feedvendor_info)
    : id(require(feedvendor_info, "id")),
      broker_uid(require(feedvendor_info, "broker_uid")),
      broker_title(require(feedvendor_info, "broker_title")),
      broker_name(require(feedvendor_info, "broker_name")),
      broker_config(require(feedvendor_info, "broker_config")) {}

}  // namespace quillbrook_core
