/*
 * Exercises the file helpers in a scratch folder. write_file_atomically must replace a file whole
 * with the mode it is given, or 0644 when none is given, and leave no temporary beside it. On
 * failure it must keep the old contents and name the path in its message. read_text_file must
 * raise FileNotFoundError for a missing path, even one under a missing folder. split_lines must
 * yield no empty piece after a final newline.
 */
#include "quillbrook_core/common/files.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

using namespace quillbrook_core;

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
    quillbrook_test::ScratchDir dir;
    const auto file = dir.path() / "cache.csv";
    write_file_atomically(file, "first\n");
    write_file_atomically(file, "second\n");
    EXPECT_EQ(read_text_file(file), "second\n");
    // Exactly one entry means each write's temporary was renamed into place rather than left
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    write_file_atomically(dir.path() / "token", "secret", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(::stat((dir.path() / "token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Files, FailedWriteKeepsTheOldFileAndNamesThePath) {
    quillbrook_test::ScratchDir dir;
    try {
        write_file_atomically(dir.path() / "missing" / "cache.csv", "x");
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("missing/cache.csv"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));

    // Renaming over a folder fails: the folder stays and no temporary file is left.
    std::filesystem::create_directory(dir.path() / "taken");
    dir.write("taken/keep", "old");
    EXPECT_THROW(write_file_atomically(dir.path() / "taken", "new"), Error);
    EXPECT_EQ(dir.read("taken/keep"), "old");
    // Only "taken" remains, so the temporary made before the failed rename was removed.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(Files, ReadTellsAMissingFileFromOtherFailures) {
    quillbrook_test::ScratchDir dir;
    EXPECT_THROW(read_text_file(dir.path() / "none"), FileNotFoundError);
    EXPECT_THROW(read_text_file(dir.path() / "none" / "deeper"), FileNotFoundError);
    EXPECT_EQ(read_text_file(dir.write("empty", "")), "");
    const auto lines = split_lines("a\n\nb\n");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"a", "", "b"}));
    // A text without a final newline still yields its last line.
    EXPECT_EQ(split_lines("a\nb"), (std::vector<std::string_view>{"a", "b"}));
    // An empty text has no lines, not one empty line.
    EXPECT_TRUE(split_lines("").empty());
}
