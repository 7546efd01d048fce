// Fetching the strategy's repository: clone, build against the installed package, place the plug-in.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quillbrook_core/algorithm.hpp"
#include "quillbrook_core/api.hpp"
#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/project.hpp"
#include "quillbrook_core/protocols/strategy.hpp"
#include "quillbrook_core/strategy_loader.hpp"
#include "support/installed_package.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

using namespace quillbrook_core;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using quillbrook_test::run_or_throw;

namespace {

Record account() {
    return Record{{"id", 1},
                  {"broker_uid", "XY1234"},
                  {"broker_title", "Fyers"},
                  {"broker_name", "fyers"},
                  {"broker_config", Record::object()}};
}

Record sourcevault(const std::string& url) {
    return Record{{"id", 1},
                  {"repository_owner", "acme"},
                  {"repository_name", "alpha"},
                  {"repository_full_name", "acme/alpha"},
                  {"repository_ssh_url", url},
                  {"github_account_id", 1}};
}

Project project_with(const Record& repository) {
    Record info = {{"broker", account()}, {"feedvendor", account()}};
    if (!repository.is_null()) info["sourcevault"] = repository;
    return Project(info);
}

// A repository on disk, reached by file://, holding `files` (name -> content) in one commit.
class OriginRepository {
public:
    explicit OriginRepository(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        git({"init", "-q", folder_.string()});
    }
    void commit(const std::map<std::string, std::string>& files) {
        for (const auto& [name, content] : files) write_file_atomically(folder_ / name, content);
        git({"-C", folder_.string(), "add", "-A"});
        git({"-C", folder_.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q", "-m",
             "change"});
    }
    std::string url() const { return "file://" + folder_.string(); }

private:
    void git(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "git");
        run_or_throw(arguments, folder_.parent_path() / "git.log");
    }
    fs::path folder_;
};

std::map<std::string, std::string> sample_files() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(quillbrook_test::sample_strategy_sources())) {
        files[entry.path().filename().string()] = read_text_file(entry.path());
    }
    return files;
}

// Runs the fetch and returns its error message ("" on success).
std::string fetch(Project& project, const fs::path& strategy_dir, const fs::path& database) {
    Api api(database.string(), "demo");
    boost::asio::io_context io;
    try {
        run_until_complete(io, project.clone_repository(api, strategy_dir));
    } catch (const Error& e) {
        return e.what();
    }
    return "";
}

bool empty_folder(const fs::path& folder) {
    return !fs::exists(folder) || fs::is_empty(folder);
}

}  // namespace

TEST(CloneRepository, ClonesBuildsAndPlacesThePluginWhereTheLoaderLooks) {
    quillbrook_test::ScratchDir dir;
    quillbrook_test::install_core_package(dir.path() / "prefix");
    quillbrook_test::ScopedEnv prefix_path("CMAKE_PREFIX_PATH", (dir.path() / "prefix").string());
    OriginRepository origin(dir.path() / "origin");
    origin.commit(sample_files());

    Project project = project_with(sourcevault(origin.url()));
    const fs::path strategies = dir.path() / "strategies";
    ASSERT_EQ(fetch(project, strategies, dir.path() / "store.sqlite3"), "");
    EXPECT_TRUE(fs::exists(strategies / "sources" / "acme" / "alpha" / "strategy.cpp"));

    Algorithm algorithm{Algorithm::Bare{}};
    algorithm.strategy = load_strategy_class(strategies)(algorithm);
    EXPECT_EQ(algorithm.sleep_time, 1500ms);

    // The next run fetches afresh over what the last one left.
    origin.commit({{"NOTES.md", "second commit\n"}});
    ASSERT_EQ(fetch(project, strategies, dir.path() / "store.sqlite3"), "");
    EXPECT_TRUE(fs::exists(strategies / "sources" / "acme" / "alpha" / "NOTES.md"));
    EXPECT_TRUE(fs::exists(strategies / "project" / "strategy.so"));
}

TEST(CloneRepository, RefusesRecordsThatWouldLeaveTheStrategyFolderOrTheSafeTransports) {
    quillbrook_test::ScratchDir dir;
    const fs::path strategies = dir.path() / "strategies";
    struct Row {
        std::string key;
        Record value;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"repository_owner", "../etc", R"(Invalid repository owner "../etc")"},
        {"repository_owner", "", R"(Invalid repository owner "")"},
        {"repository_name", "..", R"(Invalid repository name "..")"},
        {"repository_name", "a/b", R"(Invalid repository name "a/b")"},
        {"repository_name", 7, "Invalid repository name 7"},
        {"repository_ssh_url", "http://user:token@example.com/acme/alpha.git",
         "Unsupported repository URL for acme/alpha (use https://, ssh://, user@host:path or file:///)"},
        {"repository_ssh_url", "ext::sh -c touch% /tmp/owned",
         "Unsupported repository URL for acme/alpha (use https://, ssh://, user@host:path or file:///)"},
        {"repository_ssh_url", "git@github.com:-uupload-pack=touch",
         "Unsupported repository URL for acme/alpha (use https://, ssh://, user@host:path or file:///)"},
        {"repository_ssh_url", nullptr,
         "Unsupported repository URL for acme/alpha (use https://, ssh://, user@host:path or file:///)"},
    };
    for (const auto& row : rows) {
        Record repository = sourcevault("file:///nowhere");
        repository[row.key] = row.value;
        Project project = project_with(repository);
        EXPECT_EQ(fetch(project, strategies, dir.path() / "store.sqlite3"), row.message) << row.key;
        EXPECT_TRUE(empty_folder(strategies)) << row.key;
    }

    Project without = project_with(nullptr);
    EXPECT_EQ(fetch(without, strategies, dir.path() / "store.sqlite3"), "'sourcevault'");
    Record partial = sourcevault("file:///nowhere");
    partial.erase("github_account_id");
    Project incomplete = project_with(partial);
    EXPECT_EQ(fetch(incomplete, strategies, dir.path() / "store.sqlite3"), "'github_account_id'");

    Project unreachable = project_with(sourcevault("file://" + (dir.path() / "missing").string()));
    EXPECT_EQ(fetch(unreachable, strategies, dir.path() / "store.sqlite3").rfind("Cannot clone acme/alpha: ", 0), 0u);
}

TEST(CloneRepository, AFailedBuildNamesItsStepAndKeepsThePlacedPlugin) {
    quillbrook_test::ScratchDir dir;
    const fs::path strategies = dir.path() / "strategies";
    dir.write("strategies/project/strategy.so", "the plug-in of an earlier fetch");

    OriginRepository broken(dir.path() / "broken");
    broken.commit({{"CMakeLists.txt",
                    "cmake_minimum_required(VERSION 3.25)\nproject(broken NONE)\nmessage(FATAL_ERROR \"no toolchain "
                    "for this strategy\")\n"}});
    Project project = project_with(sourcevault(broken.url()));
    const std::string failure = fetch(project, strategies, dir.path() / "store.sqlite3");
    EXPECT_EQ(failure.rfind("Configuring acme/alpha failed with exit status 1 (log: ", 0), 0u) << failure;
    EXPECT_NE(failure.find("no toolchain for this strategy"), std::string::npos) << failure;
    EXPECT_EQ(dir.read("strategies/project/strategy.so"), "the plug-in of an earlier fetch");

    OriginRepository elsewhere(dir.path() / "elsewhere");
    elsewhere.commit({{"CMakeLists.txt",
                       "cmake_minimum_required(VERSION 3.25)\nproject(elsewhere NONE)\nadd_custom_target(strategy)\n"}});
    Project no_plugin = project_with(sourcevault(elsewhere.url()));
    EXPECT_EQ(fetch(no_plugin, strategies, dir.path() / "store.sqlite3"),
              "The build of acme/alpha made no strategy.so: its CMake project must build a MODULE target \"strategy\" "
              "with PREFIX \"\"");
    EXPECT_EQ(dir.read("strategies/project/strategy.so"), "the plug-in of an earlier fetch");
}
