#pragma once
// Fyers live feed ("HSM" data socket): binary frames, topic conversion, message decoding.
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillbrook_core/common/record.hpp"

namespace quillbrook_core::fyers {

// The data socket's key: the hsm_key claim of the JWT in "APPID-100:<jwt>". Error when the
// token is malformed, has no hsm_key, or its exp has passed.
std::string hsm_key_from_access_token(std::string_view access_token);

// Feed topic of a symbol given its fyToken: "sf|nse_cm|3045", or "if|nse_cm|Nifty 50" for
// symbols ending in "-INDEX". Error when the token's segment is unknown.
std::string topic_of(std::string_view symbol, std::string_view fytoken);

// Client frames.
std::string auth_frame(std::string_view hsm_key);
std::string mode_frame(bool litemode);
std::string subscribe_frame(const std::vector<std::string>& topics);
std::string ack_frame(std::uint32_t message_number);
std::string ping_frame();

// One data item decoded: the whole state of a topic at the moment it changed, as plain values.
// The gateway reads it as it is; to_record gives the "sf" / "if" message a feed callback sees.
struct FeedUpdate {
    static constexpr std::int32_t no_value = INT32_MIN;

    const std::string* symbol = nullptr;  // the watched symbol; lives as long as the decoder
    bool index = false;                   // an "if" message, else "sf"
    bool lite = false;                    // the last traded price alone
    double divisor = 1.0;                 // prices are values / divisor
    std::array<std::int32_t, 21> values{};  // in the feed's field order; no_value where absent

    // The message's "ltp", "exch_feed_time" and "vol_traded_today"; none where it has no entry.
    std::optional<double> ltp() const;
    std::optional<std::int64_t> exch_feed_time() const;
    std::optional<std::int64_t> vol_traded_today() const;
};

// The message of an update as the feed hands it out, keys in the feed's order.
Record to_record(const FeedUpdate& update);

// Reads server frames and turns data items into updates: the whole current state of a topic,
// emitted when a value that its message carries changes.
class FeedDecoder {
public:
    struct Reply {
        std::uint8_t type = 0;        // 1 auth, 4 subscribe, 5 unsubscribe, 12 mode, ...
        std::string status;           // "K" on success
        std::uint32_t ack_count = 0;  // auth reply only
    };
    struct Outcome {
        std::optional<Reply> reply;                 // a control reply
        std::optional<std::uint32_t> data_message;  // number of a data frame
    };

    // Topic name -> the caller's symbol, put in every message of that topic.
    void watch(const std::string& topic, const std::string& symbol);
    // Forgets the topic ids a connection bound (a new connection binds them again).
    void reset_bindings();
    // Appends the frame's updates. Never throws on malformed input: bad items are skipped,
    // the rest of the frame kept where it can be read.
    Outcome decode(std::string_view frame, std::vector<FeedUpdate>& updates);
    // The same, as the messages a feed callback receives.
    Outcome decode(std::string_view frame, std::vector<Record>& messages);

private:
    struct TopicState {
        FeedUpdate update;  // the current state; `lite` unset
        int count = 0;      // values the topic's kind has
    };

    // Topic -> symbol; entries are never removed, so updates may point at their symbols.
    std::unordered_map<std::string, std::string> symbols_;
    std::unordered_map<std::uint16_t, TopicState> topics_;
    std::vector<FeedUpdate> scratch_;
};

}  // namespace quillbrook_core::fyers
