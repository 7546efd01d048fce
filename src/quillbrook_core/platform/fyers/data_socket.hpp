#pragma once
// Fyers live feed ("HSM" data socket): binary frames, topic conversion, message decoding.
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

// Reads server frames and turns data items into the messages the feed hands out:
// "sf" / "if" records with the whole current state of a topic, emitted when it changes.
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
    // Never throws on malformed input: bad items are skipped, the rest of the frame kept
    // where it can be read.
    Outcome decode(std::string_view frame, std::vector<Record>& messages);

private:
    struct TopicState {
        std::string symbol;
        bool index = false;
        double divisor = 1.0;
        std::vector<std::int32_t> values;
    };
    void emit(const TopicState& state, std::vector<Record>& messages) const;
    void emit_lite(const TopicState& state, std::vector<Record>& messages) const;

    std::unordered_map<std::string, std::string> symbols_;
    std::unordered_map<std::uint16_t, TopicState> topics_;
};

}  // namespace quillbrook_core::fyers
