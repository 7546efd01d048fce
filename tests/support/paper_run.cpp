#include "support/paper_run.hpp"

#include "quillbrook_core/alertrelay.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/instrumark.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "quillbrook_core/tick.hpp"
#include "support/demo_document.hpp"
#include "support/market_run.hpp"

namespace quillbrook_test {

using namespace quillbrook_core;

OrderRequest market_order(std::shared_ptr<BrokerSymbol> symbol, std::int64_t quantities, const char* side,
                          std::optional<std::string> position_id, const char* marginplan) {
    // The asset class is fixed to "Cash" and the fill style to a market order; only quantity,
    // side, position id and margin plan vary.
    return OrderRequest{.instrumark = std::move(symbol),
                        .quantities = quantities,
                        .assetclass = "Cash",
                        .marginplan = marginplan,
                        .fillstyle = "MARKET_ORDER",
                        .tradeside = side,
                        .position_id = std::move(position_id)};
}

// database is built from dir, which is declared earlier in the class, so dir exists first.
PaperRun::PaperRun(PaperRunOptions options) : database(dir / "store.db") {
    DemoOptions demo;
    demo.credentials = Record{{"broker", market_account_config()}, {"feedvendor", market_account_config()}};
    document = make_demo_document(options.day, demo);
    if (options.edit_document) options.edit_document(document);
    Api::load_document(database.string(), document.dump());

    // Every listed instrument is quoted by the stand-in; the day's token file spares a login.
    for (const Record& record : document["instrumarks"]) {
        market.add_instrument({.symbol = record["data_token"].get<std::string>(),
                               .fytoken = record["symbol_token"].get<std::string>()});
    }
    const std::string token = market.access_token(market_account_config()["client_id"].get<std::string>());
    write_text(home.token_file("northkeys", market_account_config()["username"].get<std::string>()),
               token.substr(token.find(':') + 1));
    algorithm.args_manager = std::make_shared<ArgsManager>(
        std::vector<std::string>{"--ws-url=ws://127.0.0.1:9", "--run=demo", "--fyers-api-url=" + market.rest_url(),
                                 "--fyers-login-url=" + market.rest_url(), "--fyers-socket-url=" + market.feed_url()},
        [](const std::string&) { return std::optional<std::string>(); });
    algorithm.api = std::make_shared<Api>(database.string(), "demo");
    AlgoSessionOptions clock;
    // The day is taken as a local date: with the defaults, 2026-12-15 plus 8 hours gives 08:00 in
    // the run's zone.
    clock.clock_start = LocalSeconds{options.day.time_since_epoch() + options.time_of_day};
    clock.data_dir = dir / "data";
    const Record run = require(algorithm.api->get_strategyrun_info(), "strategyrun");
    ::testing::internal::CaptureStdout();  // the trading-day loader prints a line
    algorithm.strategyrun = std::make_shared<AlgoSession>(run, &algorithm, clock);
    ::testing::internal::GetCapturedStdout();
    algorithm.alertrelay = std::make_shared<NotificationManager>(algorithm.args_manager->ws_url, algorithm.strategyrun->key);
    // The broker keeps raw pointers to the Api and the session, so both must already exist and
    // must outlive it.
    algorithm.dealerhub = std::make_shared<PaperBroker>(algorithm.api.get(), algorithm.strategyrun.get());
    algorithm.dealerhub->initialize();
}

PaperRun::~PaperRun() = default;

void PaperRun::close_store() {
    // Reset before the Api, because the broker was built with the Api's raw pointer.
    algorithm.dealerhub.reset();  // it points at the connection
    algorithm.api.reset();
}

// The cast holds because the constructor installs a PaperBroker as the dealer hub.
PaperBroker& PaperRun::broker() const { return static_cast<PaperBroker&>(*algorithm.dealerhub); }

std::shared_ptr<BrokerSymbol> PaperRun::equity(const std::string& key) {
    // rootmarks.at throws std::out_of_range when the key is not in the catalogue.
    return broker().add_equity(broker().rootmarks.at(key), "Cash", "Equity");
}

Record PaperRun::tradable(const std::string& rootmark_key, const std::string& instrumentclass) const {
    for (const Record& record : document["instrumarks"]) {
        if (record["rootmark"]["key"] == rootmark_key && record["instrumentclass"] == instrumentclass) return record;
    }
    // For example, tradable("SBIN", "Future") with no such record throws "no Future of SBIN".
    throw std::runtime_error("no " + instrumentclass + " of " + rootmark_key);
}

void PaperRun::set_ltp(BrokerSymbol& symbol, double price) {
    const auto current = symbol.tick();  // none while the instrument has no price
    const std::int64_t timestamp = current ? current->timestamp : 0;
    // Keeps the current tick's timestamp, or 0 when there is none, so that only the price changes.
    symbol.on_tick(std::make_shared<const Tick>(Tick::Fields{timestamp, price, 0, symbol.data_token}));
}

}  // namespace quillbrook_test
