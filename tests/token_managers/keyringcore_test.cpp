/*
 * Tests BaseTokenManager's day-file cache through ScriptedManager, whose get_token counts logins
 * and can fail, and whose set_token records each adopted token and can raise FileNotFoundError.
 * sign_in fixes the file location for an account and only then calls initialize. initialize adopts
 * today's file when it is present. Otherwise, or when adoption raises file-not-found, it logs in,
 * adopts the fresh token and writes the file with owner-only permissions.
 */
#include "quillbrook_core/token_managers/keyringcore.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

using namespace quillbrook_core;
using quillbrook_test::read_text;
using quillbrook_test::TempHome;
using quillbrook_test::write_text;
namespace fs = std::filesystem;

namespace {

// A sign-in object whose login and adoption are scripted.
class ScriptedManager : public BaseTokenManager {
public:
    // The value get_token returns; a test changes it to tell a second login apart from the shared
    // file.
    std::string fresh_token = "fresh-token";
    bool login_fails = false;
    int missing_file_failures = 0;  // set_token raises file-not-found this many times
    int logins = 0;
    // Every token passed to set_token, in order, including one whose adoption then threw.
    std::vector<std::string> adopted;

    std::string get_token() override {
        ++logins;
        if (login_fails) throw Error("Invalid PIN");
        return fresh_token;
    }
    void set_token(const std::string& token) override {
        adopted.push_back(token);
        if (missing_file_failures > 0) {
            --missing_file_failures;
            throw FileNotFoundError("No such file: broker.cfg");
        }
    }
    // The location must be set before initialize; calling initialize first raises AssertionError,
    // as the last test shows.
    void sign_in(const std::string& account = "AB1234") {
        set_access_token_file_name("northkeys", account);
        initialize();
    }
};

// Masking with 07777 keeps only the permission bits, so a regular file with mode 0100600 gives
// 0600.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class TokenFileCache : public ::testing::Test {
protected:
    TempHome home;
    fs::path today() const { return home.token_file("northkeys", "AB1234"); }
};

}  // namespace

TEST_F(TokenFileCache, FirstSignInLogsInOnceAndWritesAnOwnerOnlyFile) {
    ScriptedManager manager;
    manager.sign_in();

    EXPECT_EQ(manager.logins, 1);
    EXPECT_EQ(manager.adopted, std::vector<std::string>{"fresh-token"});
    EXPECT_EQ(manager.file_name, today());
    EXPECT_EQ(manager.data_path, home.path() / "quillbrook/northkeys/data/AB1234");
    EXPECT_EQ(manager.logs_path, home.path() / "quillbrook/northkeys/logs/AB1234");
    EXPECT_TRUE(fs::is_directory(*manager.logs_path));
    EXPECT_EQ(read_text(today()), "fresh-token");
    EXPECT_EQ(mode_of(today()), 0600u);
    for (const char* folder : {"quillbrook", "quillbrook/northkeys", "quillbrook/northkeys/data/AB1234",
                               "quillbrook/northkeys/logs/AB1234"})
        EXPECT_EQ(mode_of(home.path() / folder), 0700u) << folder;
    // Only the day's file: no temporary left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(*manager.data_path), fs::directory_iterator()), 1);
}

TEST_F(TokenFileCache, TheDaysFileIsAdoptedAsReadWithoutALogin) {
    // The content is adopted unchanged, trailing newline included, and an empty file still counts
    // as present: logins stays 0 for "" as well.
    for (const std::string content : {"cached-token\n", ""}) {
        write_text(today(), content);
        ScriptedManager manager;
        manager.sign_in();
        EXPECT_EQ(manager.logins, 0);
        EXPECT_EQ(manager.adopted, std::vector<std::string>{content});
    }
}

TEST_F(TokenFileCache, TwoObjectsOfOneAccountShareTheDaysFile) {
    ScriptedManager data_account;
    data_account.sign_in();
    ScriptedManager trading_account;
    // A different fresh_token that is never adopted shows that the second object read the first
    // one's file instead of logging in.
    trading_account.fresh_token = "would-be-second";
    trading_account.sign_in();
    EXPECT_EQ(trading_account.logins, 0);
    EXPECT_EQ(trading_account.adopted, std::vector<std::string>{"fresh-token"});
}

TEST_F(TokenFileCache, AnEarlierDaysFileIsNeitherReadNorTouched) {
    // The third argument 1 gives an earlier day's path; only today's file is read.
    const fs::path yesterday = home.token_file("northkeys", "AB1234", 1);
    write_text(yesterday, "old-token");
    ScriptedManager manager;
    manager.sign_in();
    EXPECT_EQ(manager.logins, 1);
    EXPECT_EQ(read_text(yesterday), "old-token");
    EXPECT_EQ(read_text(today()), "fresh-token");
}

TEST_F(TokenFileCache, AFailedLoginWritesNothing) {
    ScriptedManager manager;
    manager.login_fails = true;
    EXPECT_THROW(manager.sign_in(), Error);
    // Folders are created before the login, so they remain after the failure while the token file
    // does not.
    EXPECT_TRUE(fs::is_directory(home.path() / "quillbrook/northkeys/data/AB1234"));
    EXPECT_FALSE(fs::exists(today()));
    EXPECT_TRUE(manager.adopted.empty());
}

TEST_F(TokenFileCache, FileNotFoundFromSetTokenLeadsToALoginThatReplacesTheFile) {
    write_text(today(), "stale");
    ScriptedManager manager;
    manager.missing_file_failures = 1;
    manager.sign_in();
    EXPECT_EQ(manager.logins, 1);
    // The file was read and "stale" adopted, adoption raised FileNotFoundError, and one login then
    // adopted "fresh-token" and rewrote the file with mode 0600.
    EXPECT_EQ(manager.adopted, (std::vector<std::string>{"stale", "fresh-token"}));
    EXPECT_EQ(read_text(today()), "fresh-token");
    EXPECT_EQ(mode_of(today()), 0600u);
}

TEST_F(TokenFileCache, AnUnreadableFilePropagatesWithoutALogin) {
    // A folder where the file should be makes reading fail with an error other than
    // file-not-found, so it propagates and no login happens.
    fs::create_directories(today());  // a folder where the file should be
    ScriptedManager manager;
    EXPECT_THROW(manager.sign_in(), Error);
    EXPECT_EQ(manager.logins, 0);
}

TEST_F(TokenFileCache, FolderCreationFailuresLeaveTheConstructor) {
    // A plain file named "quillbrook" blocks creation of the folder tree, and that error leaves
    // sign_in before any login.
    write_text(home.path() / "quillbrook", "a file in the way");
    ScriptedManager manager;
    EXPECT_THROW(manager.sign_in(), Error);
    EXPECT_EQ(manager.logins, 0);
}

TEST_F(TokenFileCache, AccountIdsThatAreNotOneFolderNameAreRefusedBeforeAnythingIsCreated) {
    // Each id is refused before any folder exists; "../AB1234", for instance, would otherwise
    // reach outside the data folder.
    for (const char* account : {"", ".", "..", "AB/1234", "../AB1234"}) {
        ScriptedManager manager;
        EXPECT_THROW(manager.sign_in(account), Error) << account;
        EXPECT_FALSE(fs::exists(home.path() / "quillbrook")) << account;
    }
}

TEST_F(TokenFileCache, BaseFormsAndOrderOfCalls) {
    BaseTokenManager base;
    // All three optional paths stay unset until a location is fixed.
    EXPECT_FALSE(base.file_name || base.data_path || base.logs_path);
    EXPECT_THROW(base.get_token(), NotImplementedError);
    EXPECT_THROW(base.set_token("t"), NotImplementedError);
    EXPECT_THROW(base.initialize(), AssertionError);  // before the location is fixed
}
