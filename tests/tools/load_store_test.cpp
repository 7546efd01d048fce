// quillbrook-load on documents an attacker might hand it: it refuses them with a clear message
// and exits, never crashes, and never echoes the document.
#include <gtest/gtest.h>

#include <cstdlib>

#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/subprocess.hpp"
#include "support/build_dir.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;

using quillbrook_test::build_dir;

namespace {

// Each case writes a broken document, runs the built loader on it and expects exit status 1. The
// first log line must name the fault with its line and column, and the marker text inside the
// document must not appear anywhere in the log. With 100000 opening brackets, the 65th bracket, at
// column 65, is the first to exceed the 64-level limit.
TEST(LoadStoreTool, RefusesDeepOrBrokenDocumentsWithoutCrashing) {
    quillbrook_test::ScratchDir dir;
    const struct {
        std::string document;
        std::string message;
    } cases[] = {
        {std::string(100000, '[') + std::string(100000, ']'),
         "quillbrook-load: document is nested deeper than 64 levels (line 1, column 65)"},
        {R"({"strategyrun": {"id": 1, "key": "demo", "secret": "hunter2-run-secret)",
         "quillbrook-load: document is not valid JSON (line 1, column 71)"},
        {R"({"strategyrun": {"secret": "hunter2-run-secret", "id": 1e999}})",
         "quillbrook-load: document holds a number out of range (line 1, column 60)"},
    };
    for (const auto& c : cases) {
        const auto document = dir.write("document.json", c.document);
        const auto log = dir / "load.log";
        const int status = run_program({(build_dir() / "tools" / "quillbrook-load").string(), document.string(),
                                        (dir / "store.db").string()},
                                       log);
        EXPECT_EQ(status, 1);
        const std::string output = read_text_file(log);
        // Only the first line of the log is compared, up to the first newline.
        EXPECT_EQ(output.substr(0, output.find('\n')), c.message);
        EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
    }
}

}  // namespace
