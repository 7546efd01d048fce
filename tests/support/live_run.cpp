/*
 * Assembles a live run against the simulated Fyers service. The demo document is written to the
 * store with the chosen trading account. Each demo underlying is listed on the market with a
 * matching desk price. The feed and trading tokens are placed in their token files, and the
 * algorithm's arguments, store access, session and relay are built in that order. The broker
 * itself is made later, through build(), before equity() can be used.
 */
#include "support/live_run.hpp"

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/demo_document.hpp"

namespace quillbrook_test {

using namespace quillbrook_core;

Record fyers_config(const std::string& username, const std::string& client_id) {
    return {{"username", username},   {"totp_key", "JBSWY3DPEHPK3PXP"}, {"pin", "4321"},
            {"client_id", client_id}, {"secret_key", "app-secret"},    {"redirect_url", "https://example.test/cb"}};
}

LiveRun::LiveRun(LiveRunOptions options) : database(dir / "store.db") {
    DemoOptions demo;
    // The trading account comes from the options when they give one; the feed vendor is always the
    // Fyers feed account.
    demo.credentials = {{"broker", options.trading_config.is_null() ? fyers_config(TRADING_USER, TRADING_CLIENT)
                                                                   : options.trading_config},
                        {"feedvendor", fyers_config(FEED_USER, FEED_CLIENT)}};
    document = make_demo_document(options.day, demo);
    // The broker name is set in the document before it is loaded into the store.
    document["strategyrun"]["project"]["broker"]["broker_name"] = options.broker_name;
    Api::load_document(database.string(), document.dump());

    for (const auto& u : demo_underlyings()) {
        const std::string token = std::to_string(u.exchange_token);
        // The fytoken is "1010" followed by the exchange token zero-padded to ten digits, e.g.
        // 3045 gives "10100000003045".
        market.add_instrument({.symbol = u.data_token,
                               .fytoken = "1010" + std::string(10 - token.size(), '0') + token,
                               .ltp = u.price,
                               .prev_close = u.price});
        // Unscripted orders on this symbol then fill at the same price the market quotes.
        market.orders().set_price(u.data_token, u.price);
    }
    // Both Fyers accounts adopt their token of the day without a login.
    const std::string feed_token = market.access_token(FEED_CLIENT);
    // The feed token file holds only the part after "<client_id>:".
    write_text(home.token_file("northkeys", FEED_USER), feed_token.substr(feed_token.find(':') + 1));
    write_text(home.token_file("northkeys", TRADING_USER), TRADING_TOKEN);
    // The desk answers only requests carrying exactly "TRADE01-100:trading-access-token".
    market.orders().set_authorization(std::string(TRADING_CLIENT) + ":" + TRADING_TOKEN);

    std::vector<std::string> arguments = {"--ws-url=ws://127.0.0.1:9",
                                          "--run=demo",
                                          "--fyers-api-url=" + market.rest_url(),
                                          "--fyers-login-url=" + market.rest_url(),
                                          "--fyers-socket-url=" + market.feed_url(),
                                          "--order-wait=" + std::to_string(options.order_wait.count())};
    arguments.insert(arguments.end(), options.settings.begin(), options.settings.end());
    // Every name passed to the lookup gets no value, so only the listed arguments count.
    algorithm.args_manager =
        std::make_shared<ArgsManager>(arguments, [](const std::string&) { return std::optional<std::string>(); });
    algorithm.args_manager->validate_arguments();
    algorithm.api = std::make_shared<Api>(database.string(), "demo");
    AlgoSessionOptions clock;
    // The session clock starts 8 hours after midnight of options.day.
    clock.clock_start = LocalSeconds{options.day.time_since_epoch() + std::chrono::hours{8}};
    clock.data_dir = dir / "data";
    // The session is built from the strategyrun record read back from the store just loaded.
    const Record run = require(algorithm.api->get_strategyrun_info(), "strategyrun");
    algorithm.strategyrun = std::make_shared<AlgoSession>(run, &algorithm, clock);
    algorithm.alertrelay = std::make_shared<NotificationManager>("ws://127.0.0.1:9", "demo");
}

LiveRun::~LiveRun() = default;

// The broker must already be built through build(), since dealerhub is dereferenced here.
std::shared_ptr<BrokerSymbol> LiveRun::equity(const std::string& key) {
    BaseBroker& broker = *algorithm.dealerhub;
    return broker.add_equity(broker.rootmarks.at(key), "Cash", "Equity");
}

}  // namespace quillbrook_test
