#include "quillbrook_core/project.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/sourcevault.hpp"

using namespace quillbrook_core;

namespace {

Record account(const char* name) {
    return Record{{"id", 7},
                  {"broker_uid", "XY1234"},
                  {"broker_title", std::string(name) + " main"},
                  {"broker_name", name},
                  {"broker_config", {{"username", "XY1234"}, {"totp_key", "JBSWY3DP"}, {"client_id", "APP-100"}}},
                  {"extra", true}};
}

template <class F>
std::string key_error_of(F&& build) {
    try {
        build();
    } catch (const KeyError& e) {
        return e.what();
    }
    return "no KeyError";
}

}  // namespace

TEST(AccountRecords, CopyTheFiveFieldsUnchanged) {
    const Record info = account("fyers");
    const Broker broker(info);
    EXPECT_EQ(broker.id, 7);
    EXPECT_EQ(broker.broker_uid, "XY1234");
    EXPECT_EQ(broker.broker_title, "fyers main");
    EXPECT_EQ(broker.broker_name, "fyers");
    EXPECT_EQ(broker.broker_config, info["broker_config"]);

    // A market-data account without "pin" is built; only its reader will miss the key.
    const DataBroker feed(account("fyers"));
    EXPECT_FALSE(feed.broker_config.contains("pin"));
    EXPECT_EQ(feed.broker_config["client_id"], "APP-100");
}

TEST(AccountRecords, ValuesOfAnyKindAreKeptAsGiven) {
    for (const Record& value : {Record(nullptr), Record(5), Record(""), Record::object(), Record::array({1})}) {
        SCOPED_TRACE(value.dump());
        Record info = account("fyers");
        for (const char* key : {"id", "broker_uid", "broker_title", "broker_name", "broker_config"}) info[key] = value;
        const Broker broker(info);
        const DataBroker feed(info);
        for (const Record* field : {&broker.id, &broker.broker_uid, &broker.broker_title, &broker.broker_name,
                                    &broker.broker_config, &feed.id, &feed.broker_uid, &feed.broker_title,
                                    &feed.broker_name, &feed.broker_config})
            EXPECT_EQ(*field, value);
    }
}

TEST(AccountRecords, MissingKeyNamesTheFirstInFieldOrder) {
    Record info = account("fyers");
    info.erase("broker_config");
    EXPECT_EQ(key_error_of([&] { Broker{info}; }), "'broker_config'");
    EXPECT_EQ(key_error_of([&] { DataBroker{info}; }), "'broker_config'");
    info = account("fyers");
    info.erase("id");
    info.erase("broker_name");
    EXPECT_EQ(key_error_of([&] { Broker{info}; }), "'id'");

    const Record repo = {{"id", 1},
                         {"repository_owner", "acme"},
                         {"repository_name", "alpha"},
                         {"repository_full_name", "acme/alpha"},
                         {"repository_ssh_url", "git@github.com:acme/alpha.git"},
                         {"github_account_id", 99}};
    EXPECT_EQ(GithubRepository(repo).repository_full_name, "acme/alpha");
    Record partial = repo;
    partial.erase("github_account_id");
    EXPECT_EQ(key_error_of([&] { GithubRepository{partial}; }), "'github_account_id'");
}

TEST(Project, HoldsBothAccounts) {
    const Record info = {{"broker", account("fyers")}, {"feedvendor", account("fyers-data")}};
    Project project(info);
    EXPECT_EQ(project.broker.broker_name, "fyers");
    EXPECT_EQ(project.feedvendor.broker_name, "fyers-data");

    EXPECT_EQ(key_error_of([] { Project{Record{{"broker", account("fyers")}}}; }), "'feedvendor'");
    Record bad = info;
    bad["broker"].erase("broker_uid");
    EXPECT_EQ(key_error_of([&] { Project{bad}; }), "'broker_uid'");
}
