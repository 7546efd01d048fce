#include "quillbrook_core/dealerhub.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quillbrook_core/brokers/northdesk.hpp"
#include "quillbrook_core/brokers/providers.hpp"
#include "quillbrook_core/brokers/simdesk.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/strategyrun.hpp"
#include "support/live_run.hpp"
#include "support/paper_run.hpp"

using namespace quillbrook_core;
using quillbrook_test::LiveRun;
using quillbrook_test::PaperRun;

namespace {

TEST(BrokerManager, ModeOrBrokerNameChoosesTheClass) {
    PaperRun run;
    AlgoSession& session = *run.algorithm.strategyrun;
    struct Case {
        Record mode;
        Record broker_name;
        const char* outcome;  // "paper", or the lookup's failure
    };
    const Case cases[] = {
        {"Paper", "Zerodha", "paper"},       // paper mode never reads the project's broker name
        {"Paper", nullptr, "paper"},         // whatever its kind
        {"paper", "Paper", "paper"},         // a trading account named "Paper" in any mode
        {"", "Paper", "paper"},
        {nullptr, "Paper", "paper"},         // a mode that is no text is not "Paper" either
        {"paper", "Zerodha", "'Zerodha'"},   // not "Paper": the broker name decides
        {"Live", "", "''"},
        {"Live", nullptr, "'None'"},         // a name that is no text names no broker class
        {"Live", 5, "'5'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.dump() + " / " + c.broker_name.dump());
        session.mode = c.mode;
        session.project.broker.broker_name = c.broker_name;
        try {
            const auto broker = BrokerManager::get_instance(run.algorithm.api.get(), &session);
            EXPECT_EQ(std::string(c.outcome), "paper");
            EXPECT_NE(dynamic_cast<PaperBroker*>(broker.get()), nullptr);
            EXPECT_EQ(broker->api, run.algorithm.api.get());
            EXPECT_EQ(broker->strategyrun, &session);
        } catch (const KeyError& e) {
            EXPECT_EQ(std::string(e.what()), c.outcome);
        }
    }
}

TEST(BrokerManager, EveryCallBuildsANewBroker) {
    PaperRun run;
    const auto first = BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get());
    const auto second = BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get());
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(first.get(), run.algorithm.dealerhub.get());
}

TEST(BrokerManager, OutsidePaperModeTheProjectsLiveBrokerIsBuilt) {
    LiveRun run;  // the trading account is named "Fyers"
    run.algorithm.strategyrun->mode = "Live";
    const auto broker = BrokerManager::get_instance(run.algorithm.api.get(), run.algorithm.strategyrun.get());
    EXPECT_NE(dynamic_cast<FyersBroker*>(broker.get()), nullptr);
}

TEST(BrokerProviders, LookupOfAMissingNameNamesIt) {
    for (const char* name : {"Paper", "Fyers", "AngelOne", "Shoonya"}) EXPECT_TRUE(providers().classes.count(name)) << name;
    try {
        providers()["Kite"];
        FAIL() << "no failure";
    } catch (const KeyError& e) {
        EXPECT_STREQ(e.what(), "'Kite'");
    }
}

}  // namespace
