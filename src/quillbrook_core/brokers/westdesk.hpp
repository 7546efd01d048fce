#pragma once
// The broker of a run whose project trades through a Shoonya account: it signs in and sets its
// capital from the session. It places no orders: place_order and the entry and exit info keep
// the base forms, which fail with NotImplementedError.
#include <memory>

#include "quillbrook_core/brokers/deskcore.hpp"

namespace quillbrook_core {

class ShoonyaTokenManager;

class ShoonyaBroker : public BaseBroker {
public:
    // The base first (market-data sign-in), then the Shoonya sign-in with user_id, password,
    // totp_key, vendor_code, api_secret and imei of broker_config; a missing one fails with KeyError.
    ShoonyaBroker(Api* api, AlgoSession* strategyrun);
    ~ShoonyaBroker() override;

    Task<CodeTable> get_fillstyles() override;
    Task<CodeTable> get_tradesides() override;
    Task<CodeTable> get_marginplans() override;
    // Both capitals from the session's initial capital; nothing is read from the account.
    Task<void> set_capital() override;

    std::unique_ptr<ShoonyaTokenManager> token_manager;
};

}  // namespace quillbrook_core
