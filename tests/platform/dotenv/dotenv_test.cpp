/*
 * Tests the dotenv reader. parse_dotenv turns text into ordered key and value pairs, skipping any
 * statement it cannot parse. load_dotenv puts a file's pairs into the process environment,
 * overriding values already set, so ArgsManager then reads them. A missing file returns false, and
 * a value holding a NUL byte stops the load before any variable is set.
 */
#include "quillbrook_core/platform/dotenv/dotenv.hpp"

#include <gtest/gtest.h>

#include "quillbrook_core/args_manager.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;

namespace {
using Pairs = std::vector<std::pair<std::string, std::string>>;
}

TEST(Dotenv, ParsesTheFormsOfTheFormat) {
    struct Case { const char* text; Pairs expected; };
    // A # starts a comment only after whitespace, so the URL fragment is kept. Single quotes keep
    // backslashes except before a quote, and double quotes turn \n, \t and \" into characters and
    // may span lines. A key without = is dropped, and a trailing CR is stripped.
    const Case cases[] = {
        {"A=1\nB=two words\n", {{"A", "1"}, {"B", "two words"}}},
        {"export TOKEN=abc\n", {{"TOKEN", "abc"}}},
        {"# comment\n\n  KEY = value  \n", {{"KEY", "value"}}},
        {"URL=http://h/#frag # note\n", {{"URL", "http://h/#frag"}}},
        {"P='a # b'\nQ=\"c # d\" # note\n", {{"P", "a # b"}, {"Q", "c # d"}}},
        {"D=\"line1\\nline2\\t\\\"q\\\"\"\n", {{"D", "line1\nline2\t\"q\""}}},
        {"S='raw\\n\\'x\\''\n", {{"S", "raw\\n'x'"}}},
        {"M=\"first\nsecond\"\nN=3\n", {{"M", "first\nsecond"}, {"N", "3"}}},
        {"EMPTY=\nEQ=a=b\n", {{"EMPTY", ""}, {"EQ", "a=b"}}},
        {"BARE\nX=1", {{"X", "1"}}},
        {"CRLF=yes\r\nNEXT=1\r\n", {{"CRLF", "yes"}, {"NEXT", "1"}}},
    };
    // The second argument is only the source name used in messages.
    for (const auto& c : cases) EXPECT_EQ(parse_dotenv(c.text, ".env"), c.expected) << c.text;
}

TEST(Dotenv, SkipsOnlyTheStatementItCannotParse) {
    const Pairs expected = {{"A", "1"}, {"C", "3"}};
    // The line with no key is skipped, and the unclosed quote costs only B; parsing resumes so
    // that C is still read.
    EXPECT_EQ(parse_dotenv("A=1\n=oops\nB=\"unclosed\nC=3\n", ".env"), expected);
}

TEST(Dotenv, FileValuesOverrideAndReachTheSettings) {
    quillbrook_test::ScratchDir dir;
    quillbrook_test::ScopedEnv run("QUILLBROOK_RUN", "from-process");
    quillbrook_test::ScopedEnv database("QUILLBROOK_DATABASE", "kept.sqlite3");
    quillbrook_test::ScopedEnv ws_url("QUILLBROOK_WS_URL", "ws://127.0.0.1:1/before");
    auto file = dir.write("run.env",
                          "export QUILLBROOK_RUN=from-file\n"
                          "QUILLBROOK_WS_URL='ws://127.0.0.1:9/relay'  # local sink\n");
    // Returns true once the file has been read and applied.
    EXPECT_TRUE(load_dotenv(file));
    // An empty argument list leaves every setting to the environment, which the file has just
    // changed.
    ArgsManager args(std::vector<std::string>{});
    EXPECT_EQ(args.run, "from-file");
    EXPECT_EQ(args.ws_url, "ws://127.0.0.1:9/relay");
    // The file does not set the database, so the process value stays.
    EXPECT_EQ(args.database, "kept.sqlite3");
    EXPECT_NO_THROW(args.validate_arguments());
}

TEST(Dotenv, MissingFileIsANoticeNotAnError) {
    quillbrook_test::ScratchDir dir;
    EXPECT_FALSE(load_dotenv(dir / "absent.env"));
}

TEST(Dotenv, ANulByteIsRefusedAndTheFileSetsNothing) {
    quillbrook_test::ScratchDir dir;
    quillbrook_test::ScopedEnv before("QB_DOTENV_BEFORE", "old");
    quillbrook_test::ScopedEnv secret("QB_DOTENV_SECRET", "old");
    // The NUL byte is in the second variable, after a first one that would itself be valid.
    const std::string text = std::string("QB_DOTENV_BEFORE=new\nQB_DOTENV_SECRET=\"hunter2") + '\0' + "tail\"\n";
    auto file = dir.write("nul.env", text);
    try {
        load_dotenv(file);
        ADD_FAILURE() << "a NUL byte was accepted";
    } catch (const Error& e) {
        const std::string message = e.what();
        // The message names the variable and the file but not the value.
        EXPECT_EQ(message, "cannot set environment variable QB_DOTENV_SECRET from " + file.string() +
                               ": it holds a NUL byte");
    }
    EXPECT_STREQ(std::getenv("QB_DOTENV_SECRET"), "old");
    // The first variable is also unchanged, so the whole file is checked before anything is set.
    EXPECT_STREQ(std::getenv("QB_DOTENV_BEFORE"), "old");
}
