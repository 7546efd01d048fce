/*
 * Exercises Api against a real SQLite store in a scratch directory. Every ApiStore test starts
 * from a fresh store loaded with the same three-instrument document, then reads and writes through
 * one or more Api clients on that file. Helpers build the document, the lookups and the order and
 * position payloads as Records, and failure() turns any thrown exception into its message so tests
 * compare texts. Several tests open a second Api or reopen the file to show that writes are
 * committed and survive a new connection. RawStore reaches past the Api to backdate rows, strip
 * columns or write guards without owners, so a test can mimic a store written in an older layout.
 */
#include "quillbrook_core/api.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "support/raw_store.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;

namespace {

// The index root mark with id 1. The tradables refer to it by rootmark_id 1 and also embed it
// whole under "rootmark", so the loaded document carries it both in rootmarks and inside each
// instrumark.
Record nifty() {
    return Record::parse(R"({"id": 1, "exchange": "NSE", "key": "NIFTY", "type": "Index", "lot_size": 75,
        "strike_size": 50, "weekly_expiry_day": "Tuesday", "monthly_expiry_day": "Tuesday"})");
}

// Builds one instrumark. The eight values passed or fixed here (rootmark_id, exchange, assetclass,
// instrumentclass, expiry_period, expiry_date, strike_price, option_type) are the ones lookup()
// sends back, so a tradable is found only when all eight match. The cash instrument passes Record
// nulls for the four option-only values.
Record tradable(Record id, Record assetclass, Record instrumentclass, Record period, Record expiry, Record strike,
                Record side, const std::string& symbol) {
    Record t = Record::object();
    t["id"] = std::move(id);
    t["broker_title"] = "Fyers";
    t["rootmark_id"] = 1;
    t["exchange"] = "NSE";
    t["assetclass"] = std::move(assetclass);
    t["instrumentclass"] = std::move(instrumentclass);
    t["expiry_period"] = std::move(period);
    t["expiry_date"] = std::move(expiry);
    t["strike_price"] = std::move(strike);
    t["option_type"] = std::move(side);
    t["symbol_name"] = symbol;
    t["symbol_token"] = "101";
    t["exchange_token"] = 17;
    t["data_token"] = symbol;
    t["rootmark"] = nifty();
    return t;
}

// The document every ApiStore test loads. It holds run "demo" with id 7 and two root marks, one of
// them with a text id and a null weekly expiry day. It also holds three instrumarks: one cash and
// two options that differ only in option_type. The run carries a secret and a nested pin so the
// bad-document test can check they never reach an error message.
Record document() {
    Record doc = Record::object();
    doc["strategyrun"] = Record::parse(R"({"id": 7, "key": "demo", "secret": "hunter2-run-secret", "mode": "Paper",
        "tz": "Asia/Kolkata", "project": {"id": 3, "broker": {"broker_config": {"pin": "4321"}}, "note": null}})");
    doc["rootmarks"] = Record::array({nifty(), Record::parse(R"({"id": "sbin", "exchange": "NSE", "key": "SBIN",
        "type": "Stock", "lot_size": 750, "strike_size": 5, "weekly_expiry_day": null, "monthly_expiry_day": "Tuesday"})")});
    doc["instrumarks"] = Record::array({
        tradable("eq-1", "Cash", "Equity", nullptr, nullptr, nullptr, nullptr, "NSE:NIFTY50-INDEX"),
        tradable("opt-1", "Derivative", "Option", "weekly", "2026-12-15", 22000, "CE", "NSE:NIFTY26D1522000CE"),
        tradable("opt-2", "Derivative", "Option", "weekly", "2026-12-15", 22000, "PE", "NSE:NIFTY26D1522000PE"),
    });
    return doc;
}

// The lookup for the options of document(). Only strike and side vary and everything else matches
// opt-1 and opt-2, so lookup(22000, "CE") finds opt-1 and lookup(22000, "PE") finds opt-2.
Record lookup(Record strike, Record side) {
    Record l = Record::object();
    l["rootmark_id"] = 1;
    l["exchange"] = "NSE";
    l["assetclass"] = "Derivative";
    l["instrumentclass"] = "Option";
    l["expiry_period"] = "weekly";
    l["expiry_date"] = "2026-12-15";
    l["strike_price"] = std::move(strike);
    l["option_type"] = std::move(side);
    return l;
}

// A completed market order for opt-1 in run 7. position_id is null for an entry and the position's
// id for an exit, and side lets book_exit send a SELL.
Record order_payload(Record position_id, const char* side = "BUY") {
    Record p = Record::object();
    p["order_id"] = "0b5e8a52-5d0e-4a57-9f57-9a8f3c1d2e4f";
    p["strategyrun_id"] = 7;
    p["instrumark_id"] = "opt-1";
    p["assetclass"] = "Derivative";
    p["marginplan"] = "MIS";
    p["fillstyle"] = "MARKET_ORDER";
    p["tradeside"] = side;
    p["position_id"] = std::move(position_id);
    p["quantities"] = 75;
    p["price"] = 101.35;
    p["status"] = "completed";
    return p;
}

// A position payload for opt-1 in run 7. exit_price is null for an entry and a number for an exit;
// the fields given here are what exit_position matches against open records.
Record position_payload(const std::string& position_id, int quantities, double enter_price, Record exit_price,
                        const char* status) {
    Record p = Record::object();
    p["position_id"] = position_id;
    p["strategyrun_id"] = 7;
    p["instrumark_id"] = "opt-1";
    p["assetclass"] = "Derivative";
    p["marginplan"] = "MIS";
    p["fillstyle"] = "MARKET_ORDER";
    p["tradeside"] = "BUY";
    p["quantities"] = quantities;
    p["enter_price"] = enter_price;
    p["exit_price"] = std::move(exit_price);
    p["status"] = status;
    return p;
}

// Pulls position_id from each record, keeping the order in which get_trades or get_positions
// returned them.
std::vector<std::string> position_ids(const Record& records) {
    std::vector<std::string> ids;
    for (const Record& record : records) ids.push_back(record["position_id"].get<std::string>());
    return ids;
}

// Returns the what() text of any std::exception thrown by f, or "(no failure)" when nothing is
// thrown, so a test expecting a failure reports a readable mismatch instead of aborting.
std::string failure(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no failure)";
}

// Each test gets a new scratch directory and a store file loaded with document() before its body
// runs.
class ApiStore : public ::testing::Test {
protected:
    void SetUp() override { Api::load_document(path(), document().dump()); }
    std::string path() const { return (dir / "store.sqlite3").string(); }
    quillbrook_test::ScratchDir dir;
};

}  // namespace

TEST_F(ApiStore, LoadedRecordsComeBackUnchanged) {
    Api api(path(), "demo");
    // Comparing dumped text means key order and number formatting must survive the round trip, not
    // only the values.
    EXPECT_EQ(api.get_strategyrun_info()["strategyrun"].dump(), document()["strategyrun"].dump());
    EXPECT_EQ(api.get_rootmarks().dump(), document()["rootmarks"].dump());
    // A second load of the same document replaces records by id; nothing is doubled.
    auto summary = Api::load_document(path(), document().dump());
    EXPECT_EQ(summary.run_key, "demo");
    EXPECT_EQ(summary.instrumarks, 3u);
    EXPECT_EQ(api.get_rootmarks().size(), 2u);
    EXPECT_EQ(api.get_instrumarks("Fyers", lookup(22000, "PE"))["id"], "opt-2");
}

// create_order forces a write, so the write-ahead log file exists. Both the database and its -wal
// file must have mode 0600, checked by masking st_mode with 0777.
TEST_F(ApiStore, DatabaseIsOwnerOnlyAndInWalMode) {
    Api api(path(), "demo");
    api.create_order(order_payload(nullptr));
    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    ASSERT_EQ(::stat((path() + "-wal").c_str(), &info), 0) << "no write-ahead log beside the database";
    EXPECT_EQ(info.st_mode & 0777, 0600);
}

TEST_F(ApiStore, TradableLookupMatchesTheEightValues) {
    Api api(path(), "demo");
    // With a null strike and side, plus the null expiry period and date set below, only the cash
    // instrument's stored nulls match.
    Record equity = lookup(nullptr, nullptr);
    equity["assetclass"] = "Cash";
    equity["instrumentclass"] = "Equity";
    equity["expiry_period"] = nullptr;
    equity["expiry_date"] = nullptr;
    EXPECT_EQ(api.get_instrumarks("Fyers", equity)["id"], "eq-1");
    // A hit returns the whole stored instrumark, identical in text to the document's entry.
    EXPECT_EQ(api.get_instrumarks("Fyers", lookup(22000, "CE")).dump(), document()["instrumarks"][1].dump());
    // A floating 22000.0 strike still matches the integer 22000 stored for opt-1, unlike the text
    // "22000" among the misses.
    EXPECT_EQ(api.get_instrumarks("Fyers", lookup(22000.0, "CE"))["id"], "opt-1");

    // Every case must fail with "no tradable instrument". The quote-laden strings check that
    // broker and side are matched as plain values, and the reopen that follows shows no table was
    // dropped or altered.
    struct Miss { std::string broker; Record lookup; };
    const Miss misses[] = {
        {"Fyers", lookup("22000", "CE")},               // a text strike is another key
        {"Fyers", lookup(22000, "ce")},                 // case-sensitive
        {"Fyers", lookup(22000, nullptr)},              // null matches only null
        {"Fyers", lookup(22000, "CE' OR '1'='1")},
        {"Fyers", lookup(22000, "CE'; DROP TABLE instrumarks; --")},
        {"Fyers", lookup(22000, "\" OR 1=1 --")},
        {"Fyers' OR '1'='1", lookup(22000, "CE")},
        {"Shoonya", lookup(22000, "CE")},
    };
    for (const auto& miss : misses) {
        EXPECT_NE(failure([&] { api.get_instrumarks(miss.broker, miss.lookup); }).find("no tradable instrument"),
                  std::string::npos)
            << miss.lookup.dump();
    }
    // Nothing was changed by the hostile texts.
    Api fresh(path(), "demo");
    EXPECT_EQ(fresh.get_instrumarks("Fyers", lookup(22000, "PE"))["id"], "opt-2");
    EXPECT_EQ(fresh.get_rootmarks().size(), 2u);

    Record partial = lookup(22000, "CE");
    partial.erase("option_type");
    // A lookup lacking a key fails with a message that is just the quoted key name.
    EXPECT_EQ(failure([&] { api.get_instrumarks("Fyers", partial); }), "'option_type'");
    // An array strike is refused with TypeError rather than reported as a miss.
    EXPECT_THROW(api.get_instrumarks("Fyers", lookup(Record::array({22000}), "CE")), TypeError);
}

TEST_F(ApiStore, WrittenRecordsComeBackThroughANewClient) {
    Record order, first, closed, reopened, guard;
    {
        Api api(path(), "demo");
        // An entry order with a null position id, stored through the first client.
        order = api.create_order(order_payload(nullptr));
        // Committed on return: a second connection sees it while this one stays open.
        EXPECT_EQ(Api(path(), "demo").get_orders().size(), 1u);
        first = api.enter_position(position_payload("pos-a", 75, 250.0, nullptr, "open"));
        closed = api.exit_position(position_payload("pos-a", 75, 250.0, 260.5, "closed"));
        // A new paper position may reuse the closed trade's id.
        reopened = api.enter_position(position_payload("pos-a", 150, 255.25, nullptr, "open"));
        Record levels = Record::parse(R"({"symbol_name": "NSE:NIFTY26D1522000CE", "symbol_price": 101.35,
                                          "sl": 1.23, "tgt": 2.5, "tsl": null})");
        // The guard belongs to the reopened record, addressed by position id and that record's
        // numeric id.
        guard = api.create_exitguard("pos-a", reopened["id"], levels);
        EXPECT_EQ(guard.dump(), levels.dump());
    }
    // Shapes of the returned records: the specified keys, in order, nulls kept.
    std::vector<std::string> keys;
    // Walks the returned record in its own key order to check the specified layout, including the
    // tags and timestamp fields the payload did not send.
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "position_id", "assetclass", "tradeside", "fillstyle", "marginplan",
                                              "quantities", "enter_price", "exit_price", "status", "tags", "created_at",
                                              "updated_at"}));
    EXPECT_TRUE(first["exit_price"].is_null());
    // The dump is "250.0", so the double stays a floating value rather than becoming the integer
    // 250.
    EXPECT_EQ(first["enter_price"].dump(), "250.0");
    EXPECT_TRUE(order["position_id"].is_null());
    const Record sent = order_payload(nullptr);
    // Every field sent in the payload comes back unchanged in the returned order.
    for (const auto& [key, value] : sent.items()) EXPECT_EQ(order[key], value) << key;
    // Exiting updates the open record in place, so the closed trade keeps the id of the record
    // first entered.
    EXPECT_EQ(closed["id"], first["id"]);
    EXPECT_EQ(closed["status"], "closed");
    EXPECT_EQ(closed["exit_price"], 260.5);

    Api api(path(), "demo");
    // Reads join each row with its full instrumark under "instrumark", while the write calls
    // return the row alone; this lambda adds the instrumark so the two can be compared.
    auto with_instrument = [](Record record) {
        record["instrumark"] = document()["instrumarks"][1];
        return record;
    };
    EXPECT_EQ(api.get_orders().dump(), Record::array({with_instrument(order)}).dump());
    // Trades hold only the closed record and positions only the reopened one, though both share
    // position id "pos-a".
    EXPECT_EQ(api.get_trades().dump(), Record::array({with_instrument(closed)}).dump());
    EXPECT_EQ(api.get_positions().dump(), Record::array({with_instrument(reopened)}).dump());
    EXPECT_EQ(api.get_exitguard("pos-a", reopened["id"]).dump(), guard.dump());
    EXPECT_TRUE(api.get_exitguard("pos-a", closed["id"]).is_null()) << "the closed position had no guard";
    EXPECT_TRUE(api.get_exitguard("pos-b", reopened["id"]).is_null());
}

TEST_F(ApiStore, ExitClosesTheOldestMatchingOpenRecord) {
    Api api(path(), "demo");
    auto a = api.enter_position(position_payload("twin", 75, 100.0, nullptr, "open"));
    auto b = api.enter_position(position_payload("twin", 150, 101.0, nullptr, "open"));
    auto c = api.enter_position(position_payload("twin", 75, 100.0, nullptr, "open"));
    // The payload names b's fields: b closes although a is older.
    EXPECT_EQ(api.exit_position(position_payload("twin", 150, 101.0, 99.0, "closed"))["id"], b["id"]);
    // With equal fields the oldest closes first, then the next.
    EXPECT_EQ(api.exit_position(position_payload("twin", 75, 100.0, 99.0, "closed"))["id"], a["id"]);
    // After the two exits only c is still open.
    EXPECT_EQ(api.get_positions().size(), 1u);
    EXPECT_EQ(api.get_positions()[0]["id"], c["id"]);

    // A failed exit on an unknown id must leave open and closed records as they were, checked by
    // comparing dumps taken before and after.
    auto before_open = api.get_positions().dump();
    auto before_closed = api.get_trades().dump();
    EXPECT_NE(failure([&] { api.exit_position(position_payload("nobody", 75, 100.0, 99.0, "closed")); })
                  .find("no open position nobody"),
              std::string::npos);
    EXPECT_EQ(api.get_positions().dump(), before_open);
    EXPECT_EQ(api.get_trades().dump(), before_closed);
}

TEST_F(ApiStore, AnOrderIsStoredWithItsPositionRecordOrNotAtAll) {
    Api api(path(), "demo");
    // book_entry stores the order and opens the position together; book_exit stores the exit order
    // and closes the matching open record, returning both rows.
    const Api::BookedOrder entry =
        api.book_entry(order_payload(nullptr), position_payload("pos-a", 75, 101.35, nullptr, "open"));
    EXPECT_EQ(entry.order["order_id"], order_payload(nullptr)["order_id"]);
    EXPECT_EQ(entry.position["position_id"], "pos-a");
    EXPECT_EQ(entry.position["status"], "open");
    const Api::BookedOrder exit =
        api.book_exit(order_payload("pos-a", "SELL"), position_payload("pos-a", 75, 101.35, 99.5, "closed"));
    EXPECT_EQ(exit.order["position_id"], "pos-a");
    // The exit closes the very record the entry opened and sets its exit price.
    EXPECT_EQ(exit.position["id"], entry.position["id"]);
    EXPECT_EQ(exit.position["exit_price"], 99.5);

    // A position step that fails stores its order neither.
    Record incomplete = position_payload("pos-b", 75, 100.0, nullptr, "open");
    incomplete.erase("enter_price");
    EXPECT_EQ(failure([&] { api.book_entry(order_payload(nullptr), incomplete); }), "'enter_price'");
    EXPECT_NE(failure([&] {
                  api.book_exit(order_payload("nobody", "SELL"), position_payload("nobody", 75, 100.0, 99.0, "closed"));
              }).find("no open position nobody"),
              std::string::npos);
    // An unknown instrumark in the order fails naming it, even though the position payload is
    // complete.
    Record unknown_order = order_payload(nullptr);
    unknown_order["instrumark_id"] = "opt-404";
    EXPECT_NE(failure([&] { api.book_entry(unknown_order, position_payload("pos-c", 75, 1.0, nullptr, "open")); })
                  .find("opt-404"),
              std::string::npos);

    // Only the two successful bookings left orders, in creation order. The three failed bookings
    // stored no order and no position, so pos-a is the only trade and nothing is open.
    Api reopened(path(), "demo");
    const Record orders = reopened.get_orders();
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[0]["id"], entry.order["id"]);
    EXPECT_EQ(orders[1]["id"], exit.order["id"]);
    EXPECT_EQ(position_ids(reopened.get_trades()), std::vector<std::string>{"pos-a"});
    EXPECT_TRUE(reopened.get_positions().empty());
}

TEST_F(ApiStore, TradesComeBackInTheOrderTheyWereClosed) {
    std::map<std::string, Record> opened;
    {
        Api api(path(), "demo");
        for (const char* id : {"a", "b", "c", "d"}) {
            opened[id] = api.enter_position(position_payload(id, 75, 100.0, nullptr, "open"));
        }
        // c closes before a, so the closing order is c, then a.
        for (const char* id : {"c", "a"}) api.exit_position(position_payload(id, 75, 100.0, 99.0, "closed"));
    }
    // Rewrites updated_at of one stored record directly in the file, finding it by its numeric row
    // id.
    auto dated = [&](const char* id, const char* at) {
        quillbrook_test::RawStore(path()).set_updated_at(opened[id]["id"].get<std::int64_t>(), at);
    };
    // The wall clock stepped back between the two closes: the later close carries the earlier time.
    dated("c", "2026-12-15T10:00:02.000000Z");
    dated("a", "2026-12-15T10:00:00.000000Z");
    // The listing follows the close sequence, not updated_at: a has the earlier time, yet c still
    // comes first because it closed first.
    EXPECT_EQ(position_ids(Api(path(), "demo").get_trades()), (std::vector<std::string>{"c", "a"}));

    // A store written before the closing order was kept: its closed rows come first, in the order
    // of their last update.
    dated("a", "2026-12-15T10:00:03.000000Z");
    // Dropping the index and the closed_seq column makes the file look like the older store.
    // Opening it must still list c then a, now by updated_at, since a was moved to the later time.
    quillbrook_test::RawStore(path()).exec("DROP INDEX positions_closed; ALTER TABLE positions DROP COLUMN closed_seq");
    Api api(path(), "demo");
    EXPECT_EQ(position_ids(api.get_trades()), (std::vector<std::string>{"c", "a"}));
    // Closes made after reopening the older store come after the rows it already had, in the order
    // they were closed: d, then b.
    for (const char* id : {"d", "b"}) api.exit_position(position_payload(id, 75, 100.0, 99.0, "closed"));
    EXPECT_EQ(position_ids(Api(path(), "demo").get_trades()), (std::vector<std::string>{"c", "a", "d", "b"}));
}

TEST_F(ApiStore, ExitGuardIsStoredOncePerPositionRecord) {
    Api api(path(), "demo");
    Record first = Record::parse(R"({"symbol_name": "X", "symbol_price": 100.0, "sl": 1.0, "tgt": null, "tsl": 0.5})");
    Record second = Record::parse(R"({"symbol_name": "X", "symbol_price": 120.0, "sl": 9.0, "tgt": 3.0, "tsl": null})");
    EXPECT_EQ(api.create_exitguard("p1", 1, first).dump(), first.dump());
    // A second create for the same position record keeps the first levels and returns them instead
    // of the new ones.
    EXPECT_EQ(api.create_exitguard("p1", 1, second).dump(), first.dump());
    EXPECT_EQ(api.get_exitguard("p1", 1).dump(), first.dump());
    // A later position under the same id (its own record) has levels of its own.
    EXPECT_TRUE(api.get_exitguard("p1", 2).is_null());
    EXPECT_EQ(api.create_exitguard("p1", 2, second).dump(), second.dump());
    EXPECT_EQ(api.get_exitguard("p1", 1).dump(), first.dump());
    EXPECT_EQ(Api(path(), "demo").get_exitguard("p1", 2).dump(), second.dump());
    Record incomplete = first;
    incomplete.erase("tsl");
    // A guard lacking tsl fails naming the key and stores nothing, so a later get still finds
    // null.
    EXPECT_EQ(failure([&] { api.create_exitguard("p2", 3, incomplete); }), "'tsl'");
    EXPECT_TRUE(api.get_exitguard("p2", 3).is_null());
}

TEST_F(ApiStore, GuardsOfAStoreWrittenBeforeTheyHadOwnersGoToTheOpenPositionOfTheirId) {
    // Records under three ids: "net" closed, open, closed (its open record is neither the first
    // nor the last); "done" closed twice; "fresh" open alone.
    std::map<std::string, std::vector<Record>> records;
    {
        Api api(path(), "demo");
        auto enter = [&](const std::string& id, double price) {
            records[id].push_back(api.enter_position(position_payload(id, 75, price, nullptr, "open")));
        };
        auto exit = [&](const std::string& id, double price) {
            api.exit_position(position_payload(id, 75, price, price + 1.0, "closed"));
        };
        enter("net", 250.0);
        exit("net", 250.0);
        enter("net", 255.0);
        enter("net", 260.0);
        exit("net", 260.0);  // the payload's fields pick the later open record
        enter("done", 100.0);
        exit("done", 100.0);
        enter("done", 101.0);
        exit("done", 101.0);
        enter("fresh", 300.0);
    }
    auto levels = [](double price) {
        Record l = Record::parse(R"({"symbol_name": "X", "sl": 1.0, "tgt": null, "tsl": null})");
        l["symbol_price"] = price;
        return l;
    };
    // Each id's guard and the record of that id it goes to: the open one, else the first.
    const struct {
        std::string id;
        double price;
        std::size_t owner;
    } cases[] = {{"net", 250.0, 1}, {"done", 100.0, 0}, {"fresh", 300.0, 0}};
    // All guards use run 7. The "gone" guard has no stored position of its id and must end up
    // attached to nothing.
    std::vector<quillbrook_test::OwnerlessGuard> guards{{7, "gone", levels(1.0)}};
    for (const auto& c : cases) guards.push_back({7, c.id, levels(c.price)});
    // Writes the guards in the older layout, where a guard names only a run and a position id and
    // has no owning record.
    quillbrook_test::RawStore(path()).write_ownerless_guards(guards);

    for (int opened = 0; opened < 2; ++opened) {  // opened again: already done, nothing changes
        Api api(path(), "demo");
        for (const auto& c : cases) {
            SCOPED_TRACE(c.id);
            const std::vector<Record>& mine = records[c.id];
            for (std::size_t i = 0; i < mine.size(); ++i) {
                const Record guard = api.get_exitguard(c.id, mine[i]["id"]);
                if (i == c.owner) {
                    EXPECT_EQ(guard, levels(c.price));
                } else {
                    EXPECT_TRUE(guard.is_null()) << "record #" << i << " got another record's levels";
                }
            }
        }
        EXPECT_TRUE(api.get_exitguard("gone", records["fresh"][0]["id"]).is_null()) << "a guard of no stored position";
        // The open records of net (255) and fresh (300) are the only two still open.
        EXPECT_EQ(api.get_positions().size(), 2u);
    }
}

TEST_F(ApiStore, RefusedWritesStoreNothing) {
    Api api(path(), "demo");
    Record missing = order_payload(nullptr);
    missing.erase("price");
    Record unknown = order_payload(nullptr);
    unknown["instrumark_id"] = "opt-404";
    Record other_run = order_payload(nullptr);
    other_run["strategyrun_id"] = 8;
    Record incomplete_position = position_payload("p", 1, 1.0, nullptr, "open");
    incomplete_position.erase("enter_price");

    // Each refusal names its cause: the missing key, the unknown instrumark or the foreign run id.
    // Afterwards neither orders nor positions hold anything.
    EXPECT_EQ(failure([&] { api.create_order(missing); }), "'price'");
    EXPECT_NE(failure([&] { api.create_order(unknown); }).find("opt-404"), std::string::npos);
    EXPECT_NE(failure([&] { api.create_order(other_run); }).find("strategyrun_id 8"), std::string::npos);
    EXPECT_EQ(failure([&] { api.enter_position(incomplete_position); }), "'enter_price'");
    EXPECT_TRUE(api.get_orders().empty());
    EXPECT_TRUE(api.get_positions().empty());
}

TEST_F(ApiStore, ABadDocumentFailsNamingTheFaultAndChangesNothing) {
    // changed() alters the document in ways a later read can detect: Live mode and a third root
    // mark. After each failing load, the checks show the run is still Paper with two root marks,
    // so the whole load was rolled back.
    auto changed = [] {
        Record doc = document();
        doc["strategyrun"]["mode"] = "Live";
        doc["rootmarks"].push_back(Record::parse(R"({"id": 9, "exchange": "NSE", "key": "TCS", "type": "Stock",
            "lot_size": 175, "strike_size": 20, "weekly_expiry_day": null, "monthly_expiry_day": "Tuesday"})"));
        return doc;
    };
    struct Case { std::string text; std::string expected; };
    std::vector<Case> cases;
    {
        Record doc = changed();
        doc["instrumarks"][1].erase("symbol_token");
        cases.push_back({doc.dump(), "instrumarks[1] lacks 'symbol_token'"});
    }
    {
        Record doc = changed();
        doc["instrumarks"][2]["rootmark"].erase("lot_size");
        cases.push_back({doc.dump(), "instrumarks[2].rootmark lacks 'lot_size'"});
    }
    {
        Record doc = changed();
        doc["rootmarks"][2].erase("monthly_expiry_day");
        cases.push_back({doc.dump(), "rootmarks[2] lacks 'monthly_expiry_day'"});
    }
    {
        Record doc = changed();
        doc["strategyrun"].erase("tz");
        cases.push_back({doc.dump(), "strategyrun lacks 'tz'"});
    }
    {
        Record doc = changed();
        doc.erase("instrumarks");
        cases.push_back({doc.dump(), "missing 'instrumarks'"});
    }
    {
        Record doc = changed();
        doc["instrumarks"][2]["option_type"] = "CE";  // now the same lookup as opt-1
        // A duplicate lookup is reported by listing both ids that share it.
        cases.push_back({doc.dump(), "opt-1, opt-2"});
    }
    {
        Record doc = changed();
        doc["instrumarks"][0]["strike_price"] = Record::object();
        cases.push_back({doc.dump(), "instrumarks[0] has a 'strike_price' that is not a text, a number or null"});
    }
    // Malformed JSON that contains the secret: the error must give a line and column without
    // echoing the text.
    cases.push_back({"{\"strategyrun\": {\"secret\": \"hunter2-run-secret\" \"mode\": 1}}", "not valid JSON (line 1, column"});
    cases.push_back({"[]", "not a JSON object"});

    for (const auto& c : cases) {
        std::string message = failure([&] { Api::load_document(path(), c.text); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << "expected '" << c.expected << "' in: " << message;
        // No message may quote the run secret, the JSON error included.
        EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
        Api api(path(), "demo");
        EXPECT_EQ(api.get_strategyrun_info()["strategyrun"]["mode"], "Paper");
        EXPECT_EQ(api.get_rootmarks().size(), 2u);
    }
}

TEST(ApiOpen, UnopenableDatabasesAreNamed) {
    quillbrook_test::ScratchDir dir;
    // nowhere sits in a folder that does not exist; garbage is 4096 bytes of 'x', which is not a
    // SQLite file.
    const std::string nowhere = (dir / "missing-folder" / "store.sqlite3").string();
    const std::string garbage = dir.write("garbage.sqlite3", std::string(4096, 'x')).string();
    for (const auto& path : {nowhere, garbage}) {
        EXPECT_NE(failure([&] { Api api(path, "demo"); }).find("cannot open database " + path), std::string::npos);
        // An incomplete document is refused before the database is opened, so the message is about
        // the document rather than the file.
        EXPECT_NE(failure([&] { Api::load_document(path, "{}"); }).find("document: missing 'strategyrun'"),
                  std::string::npos);
        EXPECT_NE(failure([&] { Api::load_document(path, document().dump()); }).find("cannot open database " + path),
                  std::string::npos);
    }
    // The failed opens create nothing, not even the missing folder.
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

TEST(ApiOpen, UnknownRunIsNamedAndSettingsChooseTheFile) {
    quillbrook_test::ScratchDir dir;
    const std::string path = (dir / "store.sqlite3").string();
    Api::load_document(path, document().dump());
    // The settings pick the file and the run. Construction succeeds although run "other" is
    // absent, and each call that needs the run then fails naming it.
    ArgsManager args({"--database", path, "--run", "other", "--ws-url", "ws://127.0.0.1:1"});
    Api api(args);
    EXPECT_NE(failure([&] { api.get_strategyrun_info(); }).find("no run 'other'"), std::string::npos);
    EXPECT_NE(failure([&] { api.get_orders(); }).find("no run 'other'"), std::string::npos);
}
