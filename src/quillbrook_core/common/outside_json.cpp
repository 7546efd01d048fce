/*
 * Parses outside JSON through the library's event interface, with a builder that assembles the
 * value itself and refuses any container past max_json_depth. A failure becomes an Error naming
 * the source and a line and column, never the text. The builder keeps a stack of pointers to the
 * containers being filled and a slot for the next object member: the parser calls key before each
 * member's value, and open and close around each container. A depth refusal leaves the builder
 * without a position, so a separate scan of the text finds the offending bracket. outside_line
 * escapes and shortens text for messages, and outside_text applies it to a value's text.
 */
#include "quillbrook_core/common/outside_json.hpp"

#include <vector>

#include "quillbrook_core/common/errors.hpp"

namespace quillbrook_core {

namespace {

// Limit in bytes of the escaped text, not in characters, so a multibyte UTF-8 character uses
// several of the 300.
constexpr std::size_t max_text_length = 300;

// Chooses the message parse_outside_json gives; syntax is only the starting value until the
// builder records what stopped the parse.
enum class Fault { syntax, depth, number };

// Builds the value from the parser's events and stops at the first container past the bound.
// The parser keeps its own stack, so no depth of input recurses.
class BoundedBuilder {
public:
    using number_integer_t = Record::number_integer_t;
    using number_unsigned_t = Record::number_unsigned_t;
    using number_float_t = Record::number_float_t;
    using string_t = Record::string_t;
    using binary_t = Record::binary_t;

    explicit BoundedBuilder(Record& root) : root_(root) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(number_integer_t value) { return put(value); }
    bool number_unsigned(number_unsigned_t value) { return put(value); }
    bool number_float(number_float_t value, const string_t&) { return put(value); }
    bool string(string_t& value) { return put(std::move(value)); }
    bool binary(binary_t& value) { return put(Record::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(Record::object()); }
    bool key(string_t& name) {
        // operator[] inserts the member, or finds an existing member of that name whose value the
        // next value then replaces; the pointer is used by the very next value event, before
        // anything else is added to this object.
        slot_ = &(*open_.back())[name];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Record::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t position, const std::string&, const Record::exception& error) {
        // Every parser error except a number overflow is reported as syntax; the position is kept
        // so the message can point at it.
        fault_ = error.id == 406 ? Fault::number : Fault::syntax;  // 406: number overflow
        at_ = position;
        // Returning false stops the parse, so sax_parse returns false.
        return false;
    }

    Fault fault() const { return fault_; }
    // Characters read when the parser failed (0 when the depth bound stopped it).
    std::size_t at() const { return at_; }

private:
    // Puts a value where the parser is: as the root when no container is open, appended when the
    // innermost open container is an array, else into the member slot named by the last key. It
    // returns the value's address so open can push a new container.
    Record* place(Record value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Record& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *slot_ = std::move(value);
        return slot_;
    }
    bool put(Record value) {
        place(std::move(value));
        return true;
    }
    bool open(Record container) {
        // Refuses the container that would make max_json_depth + 1 open at once: with 64, the 65th
        // nested bracket fails. Returning false ends the parse with at_ still 0.
        if (open_.size() >= max_json_depth) {
            fault_ = Fault::depth;
            return false;
        }
        open_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        // The parser pairs each end event with an earlier start, so the stack is not empty here.
        open_.pop_back();
        return true;
    }

    Record& root_;
    std::vector<Record*> open_;  // the containers being filled, outermost first
    Record* slot_ = nullptr;     // the member the next value of an object goes to
    Fault fault_ = Fault::syntax;
    std::size_t at_ = 0;
};

// Offset of the bracket that opens the first container past the bound.
std::size_t too_deep_at(std::string_view text) {
    // Counts bracket depth and skips string contents; inside a string a backslash skips the next
    // character, so an escaped quote does not end it. A closing bracket at depth 0 is ignored.
    // With a bound of 64, the index of the 65th unclosed bracket is returned.
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_json_depth) return i;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    // Points past the end when no bracket goes past the bound; position_of then counts the whole
    // text.
    return text.size();
}

std::string position_of(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

Record parse_outside_json(std::string_view text, std::string_view source) {
    Record value;
    BoundedBuilder builder(value);
    // On success, value already holds the whole document, because the builder wrote straight into
    // it.
    if (Record::sax_parse(text, &builder)) return value;
    std::string what(source);
    std::size_t offset = builder.at() > 0 ? builder.at() - 1 : 0;  // the parser counts the character it stopped at
    switch (builder.fault()) {
        case Fault::depth:
            what += " is nested deeper than " + std::to_string(max_json_depth) + " levels";
            // The builder stopped without a position, so the offset is recomputed from the text as
            // the bracket that opened the container past the bound.
            offset = too_deep_at(text);
            break;
        case Fault::number: what += " holds a number out of range"; break;
        case Fault::syntax: what += " is not valid JSON"; break;
    }
    throw Error(what + " (" + position_of(text, offset) + ")");
}

// Walks the text one shown character at a time. Newline, carriage return and tab get two-character
// escapes, and other control bytes and DEL become \x with two lower-case hex digits. Any other
// byte starts a piece that also takes the continuation bytes after it.
std::string outside_line(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string line;
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        std::string piece;  // one character as it is shown
        std::size_t length = 1;
        if (byte == '\n') {
            piece = "\\n";
        } else if (byte == '\r') {
            piece = "\\r";
        } else if (byte == '\t') {
            piece = "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            piece = {'\\', 'x', digits[byte >> 4], digits[byte & 0x0f]};
        } else {
            // At most 4 bytes in all; a continuation byte with no lead byte still becomes a piece
            // of its own, together with any continuation bytes that follow it.
            while (length < 4 && at + length < text.size() &&
                   (static_cast<unsigned char>(text[at + length]) & 0xC0) == 0x80)
                ++length;  // the rest of a UTF-8 character
            piece = text.substr(at, length);
        }
        // Stops before a piece that would pass the limit, so the result is at most 300 bytes plus
        // "..." and ends on a whole character or escape.
        if (line.size() + piece.size() > max_text_length) return line + "...";
        line += piece;
        at += length;
    }
    return line;
}

// Strings are shown bare, null as None and anything else as its JSON, then escaped and shortened.
std::string outside_text(const Record& value) { return outside_line(to_text(value)); }

}  // namespace quillbrook_core
