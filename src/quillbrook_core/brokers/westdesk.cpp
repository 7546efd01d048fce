/*
 * Builds the broker for a Shoonya account. The constructor reads six text credentials from the
 * project's broker_config, picks the service URL, and hands both to a token manager that the
 * broker owns. The order-code tables are the shared ones, and both capitals come from the session
 * alone.
 */
#include "quillbrook_core/brokers/westdesk.hpp"

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/token_managers/westkeys.hpp"

namespace quillbrook_core {

ShoonyaBroker::ShoonyaBroker(Api* api_, AlgoSession* strategyrun_) : BaseBroker(api_, strategyrun_) {
    const Record& config = strategyrun->project.broker.broker_config;
    ShoonyaTokenManager::Credentials credentials;
    credentials.user_id = require_as<std::string>(config, "user_id");
    credentials.password = require_as<std::string>(config, "password");
    credentials.totp_key = require_as<std::string>(config, "totp_key");
    credentials.vendor_code = require_as<std::string>(config, "vendor_code");
    credentials.api_secret = require_as<std::string>(config, "api_secret");
    credentials.imei = require_as<std::string>(config, "imei");
    // Settings is null when there is no algorithm or no args manager; an empty shoonya_url also
    // falls back to SHOONYA_URL.
    const ArgsManager* settings = algorithm != nullptr ? algorithm->args_manager.get() : nullptr;
    const std::string url = settings != nullptr && !settings->shoonya_url.empty() ? settings->shoonya_url : SHOONYA_URL;
    token_manager = std::make_unique<ShoonyaTokenManager>(std::move(credentials), url);
}

ShoonyaBroker::~ShoonyaBroker() = default;

Task<CodeTable> ShoonyaBroker::get_fillstyles() { co_return fillstyle_codes(); }
Task<CodeTable> ShoonyaBroker::get_tradesides() { co_return tradeside_codes(); }
Task<CodeTable> ShoonyaBroker::get_marginplans() { co_return marginplan_codes(); }

Task<void> ShoonyaBroker::set_capital() {
    initial_capital = static_cast<double>(strategyrun->initial_capital);
    // Current capital starts equal to initial capital; the session's current_capital is not read
    // here.
    current_capital = static_cast<double>(strategyrun->initial_capital);
    co_return;
}

}  // namespace quillbrook_core
