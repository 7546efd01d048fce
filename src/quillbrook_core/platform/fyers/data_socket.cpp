/*
 * Speaks the binary protocol of the Fyers data socket. It builds the client's auth, mode,
 * subscribe, acknowledge and ping frames as big-endian, length-prefixed bodies, derives the socket
 * key from an access token and feed topics from symbols, and decodes server frames. FeedDecoder
 * keeps two maps: watch records which symbol a topic name belongs to, and snapshot items in data
 * frames bind a numeric topic id to that name along with its full value array. Later update and
 * lite items carry only the id and are applied to that stored state. Each change that a message
 * would show yields a copy of the whole state, which to_record turns into the message object.
 */
#include "quillbrook_core/platform/fyers/data_socket.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <unordered_map>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/numeric.hpp"
#include "quillbrook_core/common/outside_json.hpp"

namespace quillbrook_core::fyers {

namespace {

// Subscription channel number: mode_frame sets this bit of a 64-bit mask and subscribe_frame sends
// it as a one-byte field, so both requests name the same channel.
constexpr std::uint8_t channel = 11;

// ---- bytes ---------------------------------------------------------------------------------

void put_u8(std::string& out, std::uint8_t v) { out.push_back(static_cast<char>(v)); }
// Writes the high byte first; put_u32 and put_u64 are built on it the same way, so every integer
// the client sends is big-endian.
void put_u16(std::string& out, std::uint16_t v) {
    put_u8(out, static_cast<std::uint8_t>(v >> 8));
    put_u8(out, static_cast<std::uint8_t>(v));
}
void put_u32(std::string& out, std::uint32_t v) {
    put_u16(out, static_cast<std::uint16_t>(v >> 16));
    put_u16(out, static_cast<std::uint16_t>(v));
}
void put_u64(std::string& out, std::uint64_t v) {
    put_u32(out, static_cast<std::uint32_t>(v >> 32));
    put_u32(out, static_cast<std::uint32_t>(v));
}
// A field is its one-byte id, a two-byte length and the raw value, the layout that the auth, mode
// and subscribe bodies share.
void put_field(std::string& out, std::uint8_t id, std::string_view value) {
    put_u8(out, id);
    put_u16(out, static_cast<std::uint16_t>(value.size()));
    out.append(value);
}
// Prefixes a frame body with its length (the total minus the two length bytes).
std::string with_length(const std::string& body) {
    std::string frame;
    // The prefix counts only the body, so a 5-byte body becomes a 7-byte frame whose first two
    // bytes are 0 and 5.
    put_u16(frame, static_cast<std::uint16_t>(body.size()));
    return frame + body;
}

// Bounds-checked big-endian reader; a short read clears `ok` and yields zeros.
struct Reader {
    std::string_view data;
    std::size_t pos = 0;
    bool ok = true;

    // Failure is sticky: after one short read every later call also returns false and reads zeros,
    // so a caller can read a whole item and check `ok` once at the end.
    bool has(std::size_t n) {
        if (ok && data.size() - pos >= n && pos <= data.size()) return true;
        ok = false;
        return false;
    }
    std::uint8_t u8() { return has(1) ? static_cast<std::uint8_t>(data[pos++]) : 0; }
    std::uint16_t u16() {
        if (!has(2)) return 0;
        auto v = static_cast<std::uint16_t>((static_cast<std::uint8_t>(data[pos]) << 8) |
                                            static_cast<std::uint8_t>(data[pos + 1]));
        pos += 2;
        return v;
    }
    std::uint32_t u32() {
        // The two halves are read in separate statements so the high half is always read first;
        // inside one expression the order of the two advancing calls would not be fixed.
        std::uint32_t high = u16();
        return (high << 16) | u16();
    }
    // Reinterprets the 32 bits as two's complement, so the bit pattern of INT32_MIN comes out as
    // FeedUpdate::no_value.
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    // The returned view points into `data`, so it is valid only as long as the frame text the
    // reader was built on.
    std::string_view bytes(std::size_t n) {
        if (!has(n)) return {};
        auto v = data.substr(pos, n);
        pos += n;
        return v;
    }
    // A skip past the end advances nothing but clears ok, like the other reads.
    void skip(std::size_t n) {
        if (has(n)) pos += n;
    }
};

// ---- message layouts -----------------------------------------------------------------------

enum class Kind { integer, price, zero };
// One entry of a message layout: the key written, which slot of FeedUpdate::values feeds it, and
// whether the raw integer is written as is, divided by the divisor, or replaced by 0.
struct Field {
    const char* name;
    int position;  // index in the topic's values
    Kind kind;
};

// Symbol fields as handed out: OI, Yhigh and Ylow dropped, circuit limits always 0.
constexpr Field symbol_fields[] = {
    {"ltp", 0, Kind::price},           {"vol_traded_today", 1, Kind::integer},
    {"last_traded_time", 2, Kind::integer}, {"exch_feed_time", 3, Kind::integer},
    {"bid_size", 4, Kind::integer},    {"ask_size", 5, Kind::integer},
    {"bid_price", 6, Kind::price},     {"ask_price", 7, Kind::price},
    {"last_traded_qty", 8, Kind::integer}, {"tot_buy_qty", 9, Kind::integer},
    {"tot_sell_qty", 10, Kind::integer}, {"avg_trade_price", 11, Kind::price},
    {"low_price", 13, Kind::price},    {"high_price", 14, Kind::price},
    {"lower_ckt", 17, Kind::zero},     {"upper_ckt", 18, Kind::zero},
    {"open_price", 19, Kind::price},   {"prev_close_price", 20, Kind::price},
};
// Slot of the previous close, used with ltp at slot 0 to derive the ch and chp fields.
constexpr int symbol_prev_close = 20;
constexpr int symbol_value_count = 21;

constexpr Field index_fields[] = {
    {"ltp", 0, Kind::price},        {"prev_close_price", 1, Kind::price}, {"exch_feed_time", 2, Kind::integer},
    {"high_price", 3, Kind::price}, {"low_price", 4, Kind::price},        {"open_price", 5, Kind::price},
};
constexpr int index_prev_close = 1;
constexpr int index_value_count = 6;

// Tells whether a change at this slot alters the message to_record builds. For symbols, slots 12,
// 15 and 16 have no key, and slots 17 and 18 are always written as 0, so a change there emits
// nothing; every index slot has a key.
bool emitted(bool index, int position) {
    if (index) return position < index_value_count;
    return position < symbol_value_count && position != 12 && position != 15 && position != 16 &&
           position != 17 && position != 18;
}

// Index names the feed uses where they differ from the symbol's own text.
const std::unordered_map<std::string_view, std::string_view>& index_names() {
    // Keys are matched against the whole symbol, exchange prefix included.
    static const std::unordered_map<std::string_view, std::string_view> names = {
        {"NSE:NIFTY50-INDEX", "Nifty 50"},
        {"NSE:NIFTYBANK-INDEX", "Nifty Bank"},
        {"BSE:SENSEX-INDEX", "SENSEX"},
    };
    return names;
}

// Looks up the first four characters of a fyToken; shorter tokens and unlisted prefixes give an
// empty view, which topic_of turns into an Error.
std::string_view segment_of(std::string_view fytoken) {
    static const std::unordered_map<std::string_view, std::string_view> segments = {
        {"1010", "nse_cm"}, {"1011", "nse_fo"}, {"1012", "cde_fo"}, {"1020", "nse_com"},
        {"1120", "mcx_fo"}, {"1210", "bse_cm"}, {"1211", "bse_fo"}, {"1212", "bcs_fo"},
    };
    if (fytoken.size() < 4) return {};
    auto it = segments.find(fytoken.substr(0, 4));
    return it == segments.end() ? std::string_view{} : it->second;
}

// A base64url part of a token, its padding optional. Error on any other text.
std::string base64url_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // Base64 turns four characters into three bytes; one leftover character holds less than a
    // byte, so that length is rejected.
    const std::size_t tail = text.size() % 4;  // characters of the last, partial group
    if (tail == 1) throw Error("Invalid access token");
    std::string padded(text);
    for (char& c : padded) {
        // The URL-safe characters are mapped onto the standard alphabet first, so the check below
        // accepts only standard base64 characters.
        if (c == '-') c = '+';
        else if (c == '_') c = '/';
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alphanumeric && c != '+' && c != '/') throw Error("Invalid access token");
    }
    // Restores the padding EVP_DecodeBlock needs: a 6-character input has tail 2 and gets two '=',
    // giving one full 8-character input.
    padded.append((4 - tail) % 4, '=');
    // Sized for the decoder's output of three bytes per four input characters, padding included.
    std::string out(padded.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(padded.data()), static_cast<int>(padded.size()));
    if (n < 0) throw Error("Invalid access token");
    // For the 6-character example: 6/4*3 + (2-1) = 4 bytes, the 36 data bits without the bytes the
    // padding added.
    out.resize(text.size() / 4 * 3 + (tail == 0 ? 0 : tail - 1));  // the decoder counts padding as bytes
    return out;
}

}  // namespace

// ---- public helpers ------------------------------------------------------------------------

std::string hsm_key_from_access_token(std::string_view access_token) {
    // Anything up to the first colon is dropped as a prefix; a token without a colon is taken as
    // the JWT itself.
    auto colon = access_token.find(':');
    std::string_view jwt = colon == std::string_view::npos ? access_token : access_token.substr(colon + 1);
    auto first_dot = jwt.find('.');
    // Two dots are needed; only the middle part, the claims, is decoded, and no signature is
    // checked here.
    auto second_dot = first_dot == std::string_view::npos ? first_dot : jwt.find('.', first_dot + 1);
    if (second_dot == std::string_view::npos) throw Error("Invalid access token");
    Record claims;
    // Decoding and JSON failures both become the same invalid-token error.
    try {
        claims = parse_outside_json(base64url_decode(jwt.substr(first_dot + 1, second_dot - first_dot - 1)), "token");
    } catch (const Error&) {
        throw Error("Invalid access token");
    }
    if (!claims.is_object()) throw Error("Invalid access token");
    // exp is compared in whole seconds since the epoch; a token without a numeric exp is never
    // treated as expired.
    if (claims.contains("exp") && claims["exp"].is_number()) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        if (claims["exp"].get<double>() < static_cast<double>(now)) throw Error("Access token has expired");
    }
    if (!claims.contains("hsm_key") || !claims["hsm_key"].is_string()) throw Error("Access token has no hsm_key");
    return claims["hsm_key"].get<std::string>();
}

std::string topic_of(std::string_view symbol, std::string_view fytoken) {
    std::string_view segment = segment_of(fytoken);
    // The segment is checked first, so index symbols also need a fyToken with a known prefix.
    if (segment.empty()) throw Error("Unknown segment of " + std::string(symbol) + ": " + outside_line(fytoken));
    constexpr std::string_view index_suffix = "-INDEX";
    // Only a strict suffix counts: there must be text before "-INDEX".
    if (symbol.size() > index_suffix.size() && symbol.substr(symbol.size() - index_suffix.size()) == index_suffix) {
        auto known = index_names().find(symbol);
        std::string_view name;
        if (known != index_names().end()) {
            name = known->second;
        } else {
            // Unlisted indices use the text between the colon and the first hyphen:
            // "NSE:FINNIFTY-INDEX" gives "FINNIFTY".
            auto colon = symbol.find(':');
            name = symbol.substr(colon == std::string_view::npos ? 0 : colon + 1);
            name = name.substr(0, name.find('-'));
        }
        return "if|" + std::string(segment) + "|" + std::string(name);
    }
    // Symbol topics use the fyToken from its eleventh character on, so the token must be longer
    // than ten characters.
    if (fytoken.size() <= 10) throw Error("Invalid fyToken of " + std::string(symbol) + ": " + outside_line(fytoken));
    return "sf|" + std::string(segment) + "|" + std::string(fytoken.substr(10));
}

// Request type 1 with four fields: the key, then three fixed values. The server's type 1 reply to
// it carries the ack count that decode reads.
std::string auth_frame(std::string_view hsm_key) {
    std::string body;
    put_u8(body, 1);
    put_u8(body, 4);
    put_field(body, 1, hsm_key);
    put_field(body, 2, "P");
    put_field(body, 3, std::string_view("\x01", 1));
    put_field(body, 4, "quillbrook");
    return with_length(body);
}

// Request type 12 with two fields: the channel mask, then one byte chosen by litemode.
std::string mode_frame(bool litemode) {
    std::string body;
    put_u8(body, 12);
    put_u8(body, 2);
    std::string mask;
    put_u64(mask, std::uint64_t{1} << channel);
    put_field(body, 1, mask);
    put_field(body, 2, std::string(1, static_cast<char>(litemode ? 76 : 70)));
    return with_length(body);
}

// The topic list is a two-byte count, then each topic behind a one-byte length; the caller's
// chunk_frames keeps each list to at most 1500 topics.
std::string subscribe_frame(const std::vector<std::string>& topics) {
    std::string list;
    put_u16(list, static_cast<std::uint16_t>(topics.size()));
    for (const auto& topic : topics) {
        put_u8(list, static_cast<std::uint8_t>(topic.size()));
        list.append(topic);
    }
    std::string body;
    put_u8(body, 4);
    put_u8(body, 2);
    put_field(body, 1, list);
    put_field(body, 2, std::string(1, static_cast<char>(channel)));
    return with_length(body);
}

// Built with its length written directly: 9 = type, field count and field id (one byte each), a
// two-byte size and the four-byte message number.
std::string ack_frame(std::uint32_t message_number) {
    std::string frame;
    put_u16(frame, 9);
    put_u8(frame, 3);
    put_u8(frame, 1);
    put_u8(frame, 1);
    put_u16(frame, 4);
    put_u32(frame, message_number);
    return frame;
}

// A fixed three-byte frame, sent as is.
std::string ping_frame() { return std::string("\x00\x01\x0b", 3); }

// ---- decoder -------------------------------------------------------------------------------

namespace {

int value_count(bool index) { return index ? index_value_count : symbol_value_count; }

// A slot counts only within the topic's kind (6 slots for an index, 21 for a symbol) and only when
// it holds a value.
bool present(const FeedUpdate& update, int position) {
    return position < value_count(update.index) && update.values[position] != FeedUpdate::no_value;
}

// Lite updates carry only ltp, so the other whole values are reported absent even though the
// stored state still holds them.
std::optional<std::int64_t> whole_value(const FeedUpdate& update, int position) {
    if (update.lite || !present(update, position)) return std::nullopt;
    return update.values[position];
}

}  // namespace

// Also answers for lite updates, where slot 0 is the one value they carry.
std::optional<double> FeedUpdate::ltp() const {
    if (values[0] == no_value) return std::nullopt;
    return values[0] / divisor;
}

// The feed time is at slot 2 for an index and slot 3 for a symbol, matching the two layouts above.
std::optional<std::int64_t> FeedUpdate::exch_feed_time() const { return whole_value(*this, index ? 2 : 3); }

std::optional<std::int64_t> FeedUpdate::vol_traded_today() const {
    if (index) return std::nullopt;
    return whole_value(*this, 1);
}

Record to_record(const FeedUpdate& update) {
    Record message = Record::object();
    const char* type = update.index ? "if" : "sf";
    // Lite messages carry only the ltp, symbol and type keys; nothing else from the stored state
    // is written.
    if (update.lite) {
        message["ltp"] = update.values[0] / update.divisor;
        message["symbol"] = *update.symbol;
        message["type"] = type;
        return message;
    }
    // Keys are written in the layout's order. An absent value leaves its key out, except zero-kind
    // fields, which are always written as 0.
    auto put = [&](const Field& field) {
        if (field.kind == Kind::zero) {
            message[field.name] = 0;
        } else if (present(update, field.position)) {
            std::int32_t raw = update.values[field.position];
            if (field.kind == Kind::price) message[field.name] = raw / update.divisor;
            else message[field.name] = static_cast<std::int64_t>(raw);
        }
    };
    if (update.index) {
        for (const auto& field : index_fields) put(field);
    } else {
        for (const auto& field : symbol_fields) put(field);
    }
    const int prev_close = update.index ? index_prev_close : symbol_prev_close;
    // The change fields need both values. For example, ltp 105 and previous close 100 give ch 5
    // and chp 5; an index rounds to 2 places, a symbol to 4.
    if (present(update, 0) && present(update, prev_close)) {
        double ltp = update.values[0] / update.divisor;
        double prev = update.values[prev_close] / update.divisor;
        int places = update.index ? 2 : 4;
        message["ch"] = round_to(ltp - prev, places);
        // A previous close of 0 gives chp 0 rather than a division by zero.
        message["chp"] = prev == 0.0 ? 0.0 : round_to((ltp - prev) / prev * 100.0, places);
    }
    message["type"] = type;
    message["symbol"] = *update.symbol;
    return message;
}

// Watching a topic again assigns new text into the same map entry, so updates that already point
// there see the new symbol.
void FeedDecoder::watch(const std::string& topic, const std::string& symbol) { symbols_[topic] = symbol; }

// Only the id bindings are cleared; the topic-to-symbol map stays, so the next connection's
// snapshots still find their symbols.
void FeedDecoder::reset_bindings() { topics_.clear(); }

// Decodes into the reused scratch_ buffer, then converts each update in order, so messages keep
// the order of the updates.
FeedDecoder::Outcome FeedDecoder::decode(std::string_view frame, std::vector<Record>& messages) {
    scratch_.clear();
    Outcome outcome = decode(frame, scratch_);
    for (const auto& update : scratch_) messages.push_back(to_record(update));
    return outcome;
}

FeedDecoder::Outcome FeedDecoder::decode(std::string_view frame, std::vector<FeedUpdate>& updates) {
    Outcome outcome;
    Reader in{frame};
    // The two length bytes are skipped; the frame's own size bounds every read.
    in.u16();
    std::uint8_t type = in.u8();
    if (!in.ok) return outcome;
    // Type 6 is a data frame; any other type is treated as a control reply.
    if (type != 6) {
        // Control reply: field count, then a status field and (auth) the ack count field.
        Reply reply;
        reply.type = type;
        // Skips the field count and the status field's id.
        in.u8();
        in.u8();
        std::uint16_t length = in.u16();
        reply.status = std::string(in.bytes(length));
        if (!in.ok) return outcome;
        if (type == 1) {
            in.u8();
            std::uint16_t size = in.u16();
            // The ack count is read only when its field is four bytes long; a short field leaves
            // 0, and the session then sends no acknowledgements.
            if (size == 4) reply.ack_count = in.u32();
            if (!in.ok) reply.ack_count = 0;
        }
        outcome.reply = std::move(reply);
        return outcome;
    }

    // A data frame carries its message number, which the session echoes in ack frames, followed by
    // an item count.
    std::uint32_t number = in.u32();
    std::uint16_t count = in.u16();
    if (!in.ok) return outcome;
    outcome.data_message = number;
    // Stops at the first item that runs past the end; items already decoded stay in `updates`.
    for (std::uint16_t item = 0; item < count && in.ok; ++item) {
        std::uint8_t kind = in.u8();
        if (kind == 83) {  // snapshot: binds the topic id to its name
            std::uint16_t topic_id = in.u16();
            std::string_view name = in.bytes(in.u8());
            std::uint8_t nfields = in.u8();
            // Values are four bytes each. They are taken now and parsed only after the rest of the
            // item has been read, so a skipped snapshot still leaves the reader at the next item.
            std::string_view raw = in.bytes(4 * std::size_t{nfields});
            in.skip(2);
            std::uint16_t multiplier = in.u16();
            std::uint8_t precision = in.u8();
            // Three length-prefixed strings end the snapshot; their contents are not used.
            for (int i = 0; i < 3; ++i) in.bytes(in.u8());
            if (!in.ok) break;
            bool index = name.rfind("if|", 0) == 0;
            auto symbol = symbols_.find(std::string(name));
            // The item is skipped when the name is not an if| or sf| topic, the topic was never
            // watched, the multiplier is zero or the precision is above 9. It has already been
            // read whole, so the next item still starts in the right place.
            if ((!index && name.rfind("sf|", 0) != 0) || symbol == symbols_.end() || multiplier == 0 ||
                precision > 9)
                continue;
            TopicState state;
            state.count = value_count(index);
            state.update.symbol = &symbol->second;
            state.update.index = index;
            // Prices are raw values divided by 10^precision × multiplier: with precision 2 and
            // multiplier 1, the value 2450050 reads as 24500.5.
            state.update.divisor = std::pow(10.0, precision) * multiplier;
            state.update.values.fill(FeedUpdate::no_value);
            Reader values{raw};
            for (int i = 0; i < nfields; ++i) {
                std::int32_t value = values.i32();
                // Values past the kind's count are read and dropped, which keeps the value reader
                // aligned.
                if (i < state.count) state.update.values[i] = value;
            }
            // A new snapshot for an id replaces its binding, and each accepted snapshot is emitted
            // once as a full update.
            auto& bound = topics_[topic_id] = state;
            updates.push_back(bound.update);
        } else if (kind == 85) {  // update: values in snapshot order
            std::uint16_t topic_id = in.u16();
            std::uint8_t nfields = in.u8();
            Reader values{in.bytes(4 * std::size_t{nfields})};
            // in.ok already covers the value bytes, so the inner reader can never run short.
            if (!in.ok) break;  // a truncated item is dropped whole
            auto found = topics_.find(topic_id);
            if (found == topics_.end()) continue;
            TopicState& state = found->second;
            bool changed = false;
            for (int i = 0; i < nfields; ++i) {
                std::int32_t value = values.i32();
                // no_value in an update means the value did not change, so the stored value is
                // kept; equal values and slots past the count are ignored as well.
                if (value == FeedUpdate::no_value || i >= state.count || state.update.values[i] == value) continue;
                state.update.values[i] = value;
                // Only slots that appear in the message cause the update to be emitted; changes to
                // the other slots are still stored.
                changed = changed || emitted(state.update.index, i);
            }
            if (changed) updates.push_back(state.update);
        } else if (kind == 76) {  // lite: last traded price only
            std::uint16_t topic_id = in.u16();
            std::int32_t ltp = in.i32();
            auto found = topics_.find(topic_id);
            // A lite item whose id is unbound or whose price is absent is dropped; it has a fixed
            // size, so dropping it never breaks the framing.
            if (!in.ok || found == topics_.end() || ltp == FeedUpdate::no_value) continue;
            FeedUpdate& state = found->second.update;
            // A repeated price emits nothing.
            if (state.values[0] == ltp) continue;
            state.values[0] = ltp;
            updates.push_back(state);
            // The stored state keeps lite unset; only the emitted copy is marked, so to_record
            // writes the short message for that copy alone.
            updates.back().lite = true;
        } else {
            break;  // unknown item kind: the rest of the frame cannot be framed
        }
    }
    return outcome;
}

}  // namespace quillbrook_core::fyers
