/*
 * Tests parse_outside_json, which must give the same Record as Record::parse for any text it
 * accepts. It also tests outside_line and outside_text, which show outside text escaped on one
 * line. A parse failure carries the given source name and a line and column, but none of the text.
 * Nesting is refused past 64 levels, counted through arrays and objects alike but not through
 * brackets inside strings.
 */
#include "quillbrook_core/common/outside_json.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "quillbrook_core/common/errors.hpp"
#include "support/error_of.hpp"

using namespace quillbrook_core;
using namespace std::string_literals;
using quillbrook_test::error_of;

namespace {

// Builds depth opening brackets followed by as many closing ones; for example, nested(2) is
// "[[]]".
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(OutsideJson, ParsesLikeTheLibraryKeepingOrderAndTheLastOfTwinKeys) {
    const std::string text = R"({"z": [1, -2, 3.5, 18446744073709551615, true, null, {"b": "x\u00e9", "a": []}],
                                 "a": {}, "z2": "\"[{", "a": 2})";
    const Record value = parse_outside_json(text, "reply");
    EXPECT_EQ(value, Record::parse(text));
    // Keys keep the order in which they first appear, while the repeated "a" takes its last value
    // 2. The unsigned 64-bit maximum stays an integer.
    EXPECT_EQ(value.dump(), R"({"z":[1,-2,3.5,18446744073709551615,true,null,{"b":"xé","a":[]}],"a":2,"z2":"\"[{"})");
    // Whitespace around a bare number is accepted.
    EXPECT_EQ(parse_outside_json("  7 ", "reply"), 7);
    // Exactly max_json_depth levels still parse.
    EXPECT_EQ(parse_outside_json(nested(max_json_depth), "reply"), Record::parse(nested(max_json_depth)));
}

// 64 levels of arrays, objects or both are read; one more is refused at its opening bracket.
TEST(OutsideJson, DepthBoundLiesBetweenSixtyFourAndSixtyFiveLevels) {
    // For example, objects(2) is {"k":{"k":1}}.
    auto objects = [](std::size_t depth) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) text += R"({"k":)";
        return text + "1" + std::string(depth, '}');
    };
    auto mixed = [](std::size_t depth) {  // [{"k":[{"k":...
        std::string open, close;
        for (std::size_t i = 0; i < depth; ++i) {
            open += i % 2 == 0 ? "[" : R"({"k":)";
            // Prepending puts the closers in reverse order of the openers, so mixed(2) is
            // [{"k":1}].
            close.insert(0, i % 2 == 0 ? "]" : "}");
        }
        return open + "1" + close;
    };
    // The refused column is that of the 65th opener. Arrays use one character per level, giving
    // 65. Objects use five per level, giving 64*5+1 = 321. Mixed uses six per pair of levels,
    // giving 32*6+1 = 193.
    const struct {
        const char* kind;
        std::function<std::string(std::size_t)> text;
        const char* refused;  // the message at 65 levels
    } cases[] = {
        {"arrays", nested, "reply is nested deeper than 64 levels (line 1, column 65)"},
        {"objects", objects, "reply is nested deeper than 64 levels (line 1, column 321)"},
        {"mixed", mixed, "reply is nested deeper than 64 levels (line 1, column 193)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string deepest = c.text(64);
        // error_of gives "no error" when the call returns normally.
        EXPECT_EQ(error_of([&] { parse_outside_json(deepest, "reply"); }), "no error");
        EXPECT_EQ(parse_outside_json(deepest, "reply"), Record::parse(deepest));
        const std::string deeper = c.text(65);
        EXPECT_EQ(error_of([&] { parse_outside_json(deeper, "reply"); }), c.refused);
    }
}

TEST(OutsideJson, FailuresNameTheSourceAndThePlaceButNeverTheText) {
    // The 100000 openers are never closed. The expected column 321 lies far before the text's end,
    // so depth must be checked as each opener is read.
    const std::string deep_objects = [] {
        std::string text;
        for (int i = 0; i < 100000; ++i) text += R"({"k":)";
        return text;
    }();
    // In the first case the text is 25 characters, so column 26 is just past its end. In the
    // nested case, the outer "[" is level 1 and the inner brackets start at column 20, so the 65th
    // level falls at 19+64 = 83.
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {R"({"token": "LOGIN-TOKEN-42)", "login reply is not valid JSON (line 1, column 26)"},
        {"{\"a\": 1,\n \"token\": LOGIN-TOKEN-42}", "login reply is not valid JSON (line 2, column 11)"},
        {R"({"a": 1} "LOGIN-TOKEN-42")", "login reply is not valid JSON (line 1, column 25)"},
        {"", "login reply is not valid JSON (line 1, column 1)"},
        {R"({"LOGIN-TOKEN-42": 1e999})", "login reply holds a number out of range (line 1, column 24)"},
        {R"({"a": 1, "b": -1e400, "LOGIN-TOKEN-42": 0})", "login reply holds a number out of range (line 1, column 20)"},
        {"[\"LOGIN-TOKEN-42\", " + nested(100000), "login reply is nested deeper than 64 levels (line 1, column 83)"},
        {deep_objects, "login reply is nested deeper than 64 levels (line 1, column 321)"},
        {R"(["[[[[", "\"]]]]"])", ""},  // brackets inside texts do not count
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { parse_outside_json(c.text, "login reply"); });
        // An empty expected message marks a text that must parse.
        if (c.message.empty()) {
            EXPECT_EQ(message, "no error");
            continue;
        }
        EXPECT_EQ(message, c.message);
        // The message must not echo any part of the input's token text.
        EXPECT_EQ(message.find("LOGIN-TOKEN"), std::string::npos);
    }
    // An unclosed array is an ordinary Error.
    EXPECT_THROW(parse_outside_json("[", "reply"), Error);
}

TEST(OutsideJson, OutsideTextIsCutShortOnOneLine) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Invalid PIN", "Invalid PIN"},
        {std::string(300, 'x'), std::string(300, 'x')},
        {std::string(1000, 'x'), std::string(300, 'x') + "..."},
        {std::string(299, 'x') + "éé", std::string(299, 'x') + "..."},  // the cut falls inside the first é
        {"Bad\nerror forged\r\tline", "Bad\\nerror forged\\r\\tline"},
        {"nul\0, esc\x1b[2J, del\x7f, é"s, "nul\\x00, esc\\x1b[2J, del\\x7f, é"},
        {std::string(299, 'x') + "\n", std::string(299, 'x') + "..."},  // an escape is never split
    };
    // Control bytes are shown as \n, \r, \t or \xNN escapes, while é passes through. A shown text
    // longer than 300 bytes keeps only what fits whole within 300, followed by "...".
    for (const auto& c : cases) EXPECT_EQ(outside_line(c.text), c.shown) << c.text;
    EXPECT_EQ(outside_text("Invalid\nPIN"), "Invalid\\nPIN");
    // A Record is shown as its compact dump.
    EXPECT_EQ(outside_text(Record{{"code", 5}}), R"({"code":5})");
    // The dump's DEL byte is escaped as in plain text.
    EXPECT_EQ(outside_text(Record{{"text", "a\nb\x7f"}}), R"({"text":"a\nb\x7f"})");
}

}  // namespace
