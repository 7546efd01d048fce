#pragma once
// A paper run assembled piece by piece on a real store file: the demo document loaded, the
// session clock pinned to a moment of the run's zone, the relay built but never connected, and
// the paper broker as the run's broker, its market data from the simulated Fyers service (signed
// in from the day's token file). Coroutines run on the fixture's own io_context.
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/brokers/deskcore.hpp"
#include "quillbrook_core/common/async.hpp"
#include "quillbrook_core/common/record.hpp"
#include "support/fyers_market.hpp"
#include "support/scratch_dir.hpp"
#include "support/temp_home.hpp"

namespace quillbrook_core {
class BrokerSymbol;
class PaperBroker;
}  // namespace quillbrook_core

namespace quillbrook_test {

struct PaperRunOptions {
    std::chrono::sys_days day{std::chrono::year{2026} / 12 / 15};
    // Where the clock starts on `day`: before the open by default, so the live feed stays unconnected.
    std::chrono::seconds time_of_day = std::chrono::hours{8};
    // Changes the demo document before it is loaded.
    std::function<void(quillbrook_core::Record&)> edit_document{};
};

// A cash market order, intraday unless told; an entry unless it carries a position id.
quillbrook_core::OrderRequest market_order(std::shared_ptr<quillbrook_core::BrokerSymbol> symbol,
                                           std::int64_t quantities, const char* side,
                                           std::optional<std::string> position_id = std::nullopt,
                                           const char* marginplan = "MIS");

class PaperRun {
public:
    explicit PaperRun(PaperRunOptions options = {});
    ~PaperRun();
    PaperRun(const PaperRun&) = delete;
    PaperRun& operator=(const PaperRun&) = delete;

    quillbrook_core::PaperBroker& broker() const;

    // The cash instrument of an underlying of the catalogue, through the broker's resolution.
    std::shared_ptr<quillbrook_core::BrokerSymbol> equity(const std::string& key);
    // The first tradable record of the store (with "id") of an underlying and segment.
    quillbrook_core::Record tradable(const std::string& rootmark_key, const std::string& instrumentclass) const;
    // Makes `price` the instrument's latest traded price.
    static void set_ltp(quillbrook_core::BrokerSymbol& symbol, double price);

    // Drops the broker and the store connection: nothing of this process holds the store after.
    // A process killed on it then leaves it as a crash leaves a disk: the next connection to open
    // it reads the write-ahead log afresh and finds every commit that reached it.
    void close_store();

    template <class T>
    T run(quillbrook_core::Task<T> task) {
        return quillbrook_core::run_until_complete(io, std::move(task));
    }

    TempHome home;
    FyersMarketService market;
    ScratchDir dir;
    std::filesystem::path database;
    quillbrook_core::Record document;
    boost::asio::io_context io;
    quillbrook_core::Algorithm algorithm{quillbrook_core::Algorithm::Bare{}};
};

}  // namespace quillbrook_test
