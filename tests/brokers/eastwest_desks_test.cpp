// The Angel One and Shoonya brokers: sign-in with their six entries, capital from the session,
// and no order placement.
#include "quillbrook_core/brokers/eastdesk.hpp"
#include "quillbrook_core/brokers/westdesk.hpp"

#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/order.hpp"
#include "support/angelone_login_standin.hpp"
#include "support/live_run.hpp"
#include "support/shoonya_login_standin.hpp"

#include <gtest/gtest.h>

using namespace quillbrook_core;
using quillbrook_test::LiveRun;
using quillbrook_test::LiveRunOptions;

namespace {

// AngelOneDesk ties AngelOneBroker to an AngelOneLoginStandIn built over one account. config()
// fills the six entries named by keys(): client_id, totp_key, mpin and api_key from the account,
// and api_secret and redirect_url as fixed texts. It also adds a username entry outside that list,
// so a successful build shows the broker can carry an extra entry.
struct AngelOneDesk {
    using Broker = AngelOneBroker;
    static constexpr const char* name = "AngelOne";
    quillbrook_test::AngelOneAccount account;
    // Declared after account, so account is already constructed when the login service is built
    // from it; reordering the two members would hand the service an unconstructed account.
    quillbrook_test::AngelOneLoginStandIn standin{account};
    std::vector<std::string> keys() const {
        return {"client_id", "totp_key", "mpin", "api_key", "api_secret", "redirect_url"};
    }
    Record config() const {
        return {{"client_id", account.client_id}, {"totp_key", account.totp_key},       {"mpin", account.mpin},
                {"api_key", account.api_key},     {"api_secret", "angel-api-secret"},   {"redirect_url", "https://example.test/cb"},
                {"username", "not-read"}};
    }
    // Passed as one of the run's settings, this points the broker's sign-in at the service's own
    // URL.
    std::string setting() const { return "--angelone-url=" + standin.url(); }
    // Counts the LOGIN requests the service has received. The tests expect exactly one after a
    // build and none when an entry is missing.
    std::size_t logins() const { return standin.count(quillbrook_test::AngelOneLoginStandIn::LOGIN); }
};

// ShoonyaDesk has the same shape as AngelOneDesk, but all six entries come from the account. Its
// extra entry is client_id, which is one of AngelOneDesk's required keys, so a build still
// succeeds with it present.
struct ShoonyaDesk {
    using Broker = ShoonyaBroker;
    static constexpr const char* name = "Shoonya";
    quillbrook_test::ShoonyaAccount account;
    quillbrook_test::ShoonyaLoginStandIn standin{account};
    std::vector<std::string> keys() const {
        return {"user_id", "password", "totp_key", "vendor_code", "api_secret", "imei"};
    }
    Record config() const {
        return {{"user_id", account.user_id},         {"password", account.password},
                {"totp_key", account.totp_key},       {"vendor_code", account.vendor_code},
                {"api_secret", account.api_secret},   {"imei", account.imei},
                {"client_id", "not-read"}};
    }
    std::string setting() const { return "--shoonya-url=" + standin.url(); }
    std::size_t logins() const { return standin.count(quillbrook_test::ShoonyaLoginStandIn::LOGIN); }
};

// The fixture holds a fresh Desk for each typed test, so login counts start at zero. options()
// builds LiveRunOptions from the desk's broker name, the given trading config and the desk's URL
// setting.
template <class Desk>
class SignInOnlyBroker : public ::testing::Test {
protected:
    LiveRunOptions options(Record config) const {
        return {.broker_name = Desk::name, .trading_config = std::move(config), .settings = {desk.setting()}};
    }
    Desk desk;
};

using Desks = ::testing::Types<AngelOneDesk, ShoonyaDesk>;
// Every TYPED_TEST below runs once with AngelOneDesk and once with ShoonyaDesk.
TYPED_TEST_SUITE(SignInOnlyBroker, Desks);

}  // namespace

TYPED_TEST(SignInOnlyBroker, SignsInWithItsSixEntriesAndTakesTheSessionsCapital) {
    LiveRun live(this->options(this->desk.config()));
    auto& broker = live.build<typename TypeParam::Broker>();
    EXPECT_EQ(this->desk.logins(), 1u);  // the stand-in accepts only the account's own values
    // Building the broker signs in but leaves capital at 0; only set_capital fills it.
    EXPECT_EQ(broker.initial_capital, 0);
    live.run(broker.set_capital());
    // set_capital writes the same value, 1000000, into both initial_capital and current_capital.
    EXPECT_EQ(broker.initial_capital, 1000000);
    EXPECT_EQ(broker.current_capital, 1000000);
    EXPECT_EQ(live.run(broker.get_fillstyles()), fillstyle_codes());
    EXPECT_EQ(live.run(broker.get_tradesides()), tradeside_codes());
    EXPECT_EQ(live.run(broker.get_marginplans()), marginplan_codes());
}

TYPED_TEST(SignInOnlyBroker, PlacesNoOrdersAndGivesNoPositionInfo) {
    LiveRun live(this->options(this->desk.config()));
    auto& broker = live.build<typename TypeParam::Broker>();
    auto sbin = live.equity("SBIN");
    // The empty id makes an entry and "p-1" makes an exit, so both placement paths are shown to
    // throw NotImplementedError.
    for (const std::optional<std::string>& position_id : {std::optional<std::string>(), std::optional<std::string>("p-1")}) {
        OrderRequest request{.instrumark = sbin,
                             .quantities = 10,
                             .assetclass = "Cash",
                             .marginplan = "MIS",
                             .fillstyle = "MARKET_ORDER",
                             .tradeside = "BUY",
                             .position_id = position_id};
        EXPECT_THROW(live.run(broker.place_order(request)), NotImplementedError);
    }
    const Record record = {{"position_id", nullptr}, {"assetclass", "Cash"}, {"fillstyle", "MARKET_ORDER"},
                           {"marginplan", "MIS"},   {"tradeside", "BUY"},   {"quantities", 10}, {"price", 1.0}};
    // The Order is built straight from a record because placement cannot produce one for these
    // brokers.
    auto order = std::make_shared<Order>(record, sbin, &live.algorithm);
    EXPECT_THROW(live.run(broker.get_enter_position_info(order, nullptr)), NotImplementedError);
    EXPECT_THROW(live.run(broker.get_exit_position_info(order)), NotImplementedError);
    EXPECT_THROW(live.run(broker.set_token_manager()), NotImplementedError);
    EXPECT_TRUE(broker.orders.empty());
    EXPECT_TRUE(broker.positions.empty());
    EXPECT_TRUE(broker.trades.empty());
    const Record stored = live.algorithm.api->get_orders();
    // The Api may return something other than an array when nothing is stored, so either form
    // counts as no orders.
    EXPECT_TRUE(!stored.is_array() || stored.empty());
}

TYPED_TEST(SignInOnlyBroker, NamesTheFirstMissingEntryAndDoesNotSignIn) {
    for (const std::string& key : this->desk.keys()) {
        // Each pass starts from the full config and removes a single key, so exactly one entry is
        // missing each time.
        Record config = this->desk.config();
        config.erase(key);
        LiveRun live(this->options(config));
        try {
            live.build<typename TypeParam::Broker>();
            ADD_FAILURE() << key;
        } catch (const KeyError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + key + "'");
        }
    }
    // Checked after all six builds: none of them sent a login, so the entries are checked before
    // any request.
    EXPECT_EQ(this->desk.logins(), 0u);
}
