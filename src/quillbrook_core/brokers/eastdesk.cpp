/*
 * Builds the broker for an Angel One account. The constructor reads six text credentials from the
 * project's broker_config, picks the API root, and hands both to a token manager that the broker
 * owns. The order-code tables are the shared ones, and both capitals come from the session alone.
 */
#include "quillbrook_core/brokers/eastdesk.hpp"

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/token_managers/eastkeys.hpp"

namespace quillbrook_core {

AngelOneBroker::AngelOneBroker(Api* api_, AlgoSession* strategyrun_) : BaseBroker(api_, strategyrun_) {
    const Record& config = strategyrun->project.broker.broker_config;
    AngelOneTokenManager::Credentials credentials;
    credentials.client_id = require_as<std::string>(config, "client_id");
    credentials.totp_key = require_as<std::string>(config, "totp_key");
    credentials.mpin = require_as<std::string>(config, "mpin");
    credentials.api_key = require_as<std::string>(config, "api_key");
    credentials.api_secret = require_as<std::string>(config, "api_secret");
    credentials.redirect_url = require_as<std::string>(config, "redirect_url");
    // Settings is null when there is no algorithm or no args manager; an empty angelone_url also
    // falls back to ANGELONE_URL.
    const ArgsManager* settings = algorithm != nullptr ? algorithm->args_manager.get() : nullptr;
    const std::string root = settings != nullptr && !settings->angelone_url.empty() ? settings->angelone_url : ANGELONE_URL;
    token_manager = std::make_unique<AngelOneTokenManager>(std::move(credentials), root);
}

AngelOneBroker::~AngelOneBroker() = default;

Task<CodeTable> AngelOneBroker::get_fillstyles() { co_return fillstyle_codes(); }
Task<CodeTable> AngelOneBroker::get_tradesides() { co_return tradeside_codes(); }
Task<CodeTable> AngelOneBroker::get_marginplans() { co_return marginplan_codes(); }

Task<void> AngelOneBroker::set_capital() {
    // Current capital starts equal to initial capital; the session's current_capital is not read
    // here.
    initial_capital = static_cast<double>(strategyrun->initial_capital);
    current_capital = static_cast<double>(strategyrun->initial_capital);
    co_return;
}

}  // namespace quillbrook_core
