/*
 * Copies five required entries of one account record into fields; members initialize in
 * declaration order, so keys are checked top to bottom.
 */
#include "quillbrook_core/broker.hpp"

namespace quillbrook_core {

Broker::Broker(const Record& broker_info)
    : id(require(broker_info, "id")),
      broker_uid(require(broker_info, "broker_uid")),
      broker_title(require(broker_info, "broker_title")),
      broker_name(require(broker_info, "broker_name")),
      broker_config(require(broker_info, "broker_config")) {}

}  // namespace quillbrook_core
