#pragma once
// The broker of a run whose project trades through an Angel One account: it signs in and sets
// its capital from the session. Order placement at Angel One is not built: place_order and the
// entry and exit info keep the base forms, which fail with NotImplementedError.
#include <memory>

#include "quillbrook_core/brokers/deskcore.hpp"

namespace quillbrook_core {

class AngelOneTokenManager;

class AngelOneBroker : public BaseBroker {
public:
    // The base first (market-data sign-in), then the Angel One sign-in with client_id, totp_key,
    // mpin, api_key, api_secret and redirect_url of broker_config; a missing one fails with KeyError.
    AngelOneBroker(Api* api, AlgoSession* strategyrun);
    ~AngelOneBroker() override;

    Task<CodeTable> get_fillstyles() override;
    Task<CodeTable> get_tradesides() override;
    Task<CodeTable> get_marginplans() override;
    // Both capitals from the session's initial capital; nothing is read from the account.
    Task<void> set_capital() override;

    std::unique_ptr<AngelOneTokenManager> token_manager;
};

}  // namespace quillbrook_core
