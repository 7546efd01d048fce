/*
 * Parses dotenv text with a small cursor-based parser and copies the result into the process
 * environment. Parser::run calls statement repeatedly. Each call consumes one assignment, blank
 * line, comment or bare name, advancing pos_ and counting newlines in line_. A ParseFailure
 * rewinds to the statement's start and skips to the end of that line, so one bad line loses only
 * itself. load_dotenv parses the whole file and checks every pair for NUL bytes before the first
 * setenv call.
 */
#include "quillbrook_core/platform/dotenv/dotenv.hpp"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/logger.hpp"

namespace quillbrook_core {

namespace {

// Counting '\r' as blank means CRLF line endings leave no carriage return at the end of keys or
// unquoted values.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool is_key_char(char c) {
    // The cast to unsigned char comes first because isalnum on a negative char, such as a byte
    // above 127, is undefined.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

class Parser {
public:
    Parser(const std::string& text, const std::string& source) : text_(text), source_(source) {}

    std::vector<std::pair<std::string, std::string>> run() {
        std::vector<std::pair<std::string, std::string>> out;
        while (pos_ < text_.size()) {
            const std::size_t start_line = line_;
            const std::size_t start_pos = pos_;
            try {
                if (auto binding = statement()) out.push_back(std::move(*binding));
            } catch (const ParseFailure&) {
                logger().warn("{}: cannot parse the statement starting at line {}", source_, start_line);
                // Rewinding both pos_ and line_ makes skip_line start from the failing statement's
                // first line, however far the parser had read.
                pos_ = start_pos;
                line_ = start_line;
                skip_line();
            }
        }
        return out;
    }

private:
    struct ParseFailure {};

    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool at_end() const { return pos_ >= text_.size(); }
    // take is the only step that counts lines; every other advance steps over characters that are
    // never '\n'.
    char take() {
        char c = text_[pos_++];
        if (c == '\n') ++line_;
        return c;
    }
    void skip_blanks() {
        while (!at_end() && is_blank(peek())) ++pos_;
    }
    void skip_line() {
        while (!at_end() && peek() != '\n') ++pos_;
        if (!at_end()) take();
    }
    // Whitespace, then an optional comment, then the end of the line.
    void end_of_statement() {
        skip_blanks();
        if (peek() == '#') {
            while (!at_end() && peek() != '\n') ++pos_;
        }
        if (at_end()) return;
        // Anything else left on the line fails the statement, such as text after a closing quote.
        if (peek() != '\n') throw ParseFailure{};
        take();
    }

    std::optional<std::pair<std::string, std::string>> statement() {
        skip_blanks();
        if (at_end()) return std::nullopt;
        if (peek() == '\n') {
            take();
            return std::nullopt;
        }
        if (peek() == '#') {
            skip_line();
            return std::nullopt;
        }
        // compare is bounded by the text's length, so a remainder shorter than seven characters
        // just fails to match.
        if (text_.compare(pos_, 7, "export ") == 0 || text_.compare(pos_, 7, "export\t") == 0) {
            pos_ += 7;
            skip_blanks();
        }
        std::string key = read_key();
        skip_blanks();
        if (peek() != '=') {
            // A bare name has no value and sets nothing.
            end_of_statement();
            return std::nullopt;
        }
        ++pos_;
        skip_blanks();
        std::string value;
        if (peek() == '\'') {
            value = quoted('\'');
        } else if (peek() == '"') {
            value = quoted('"');
        } else {
            value = unquoted();
        }
        end_of_statement();
        return std::make_pair(std::move(key), std::move(value));
    }

    std::string read_key() {
        // A quoted key goes through the same quoting rules as a value, so it may hold characters a
        // bare key cannot, newlines included.
        if (peek() == '\'' || peek() == '"') return quoted(peek());
        std::string key;
        while (!at_end() && is_key_char(peek())) key += text_[pos_++];
        if (key.empty()) throw ParseFailure{};
        return key;
    }

    std::string quoted(char quote) {
        take();  // opening quote
        std::string value;
        while (true) {
            if (at_end()) throw ParseFailure{};
            char c = take();
            if (c == quote) return value;
            // A backslash that is the last character of the text is kept literally; the next turn
            // of the loop then fails for the missing closing quote.
            if (c != '\\' || at_end()) {
                value += c;
                continue;
            }
            char next = peek();
            if (quote == '\'') {
                // Single quotes keep their text; only \' and \\ are escapes.
                if (next == '\'' || next == '\\') value += take();
                else value += c;
                continue;
            }
            switch (next) {
                case 'n': value += '\n'; break;
                case 't': value += '\t'; break;
                case 'r': value += '\r'; break;
                case '"': value += '"'; break;
                case '\\': value += '\\'; break;
                case '\'': value += '\''; break;
                default: value += c; value += next; break;
            }
            // The escaped character is consumed through take, so a newline right after a backslash
            // still advances line_.
            take();
        }
    }

    // Up to the end of the line; a '#' after whitespace starts a comment; trailing blanks dropped.
    std::string unquoted() {
        std::string value;
        while (!at_end() && peek() != '\n') {
            // With this rule KEY=a#b keeps a#b, while KEY=a #b gives a. A value that starts with
            // '#' is all comment and comes out empty.
            if (peek() == '#' && (value.empty() || is_blank(value.back()))) break;
            value += text_[pos_++];
        }
        while (!value.empty() && is_blank(value.back())) value.pop_back();
        return value;
    }

    // text_ and source_ are references, so a Parser must not outlive its strings; parse_dotenv
    // builds and runs it within one expression.
    const std::string& text_;
    const std::string& source_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
};

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(const std::string& text,
                                                              const std::string& source_name) {
    return Parser(text, source_name).run();
}

bool load_dotenv(const std::filesystem::path& path, bool override_existing) {
    std::string text;
    try {
        text = read_text_file(path);
    } catch (const FileNotFoundError&) {
        logger().info("environment file {} not found; using the process environment", path.string());
        return false;
    }
    const auto assignments = parse_dotenv(text, path.string());
    // The environment would keep only the text before a NUL byte: such a file sets nothing.
    for (const auto& [key, value] : assignments) {
        if (key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
            // Only the part of the key before the NUL goes into the message; the value never does.
            throw Error("cannot set environment variable " + key.substr(0, key.find('\0')) + " from " + path.string() +
                        ": it holds a NUL byte");
        }
    }
    for (const auto& [key, value] : assignments) {
        // With override_existing false, a variable already present keeps its value, and so does
        // the first of two equal keys in the file. With it true, the later key wins.
        if (::setenv(key.c_str(), value.c_str(), override_existing ? 1 : 0) != 0) {
            throw Error("cannot set environment variable " + key + " from " + path.string());
        }
    }
    return true;
}

}  // namespace quillbrook_core
