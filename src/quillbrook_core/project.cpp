#include "quillbrook_core/project.hpp"

#include <dlfcn.h>
#include <git2.h>

#include <optional>
#include <regex>
#include <thread>

#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/subprocess.hpp"
#include "quillbrook_core/sourcevault.hpp"
#include "quillbrook_core/strategy_loader.hpp"

namespace quillbrook_core {

namespace fs = std::filesystem;

namespace {

// An owner or repository name that may become one folder name: no separator, no "." or "..".
std::string checked_name(const Record& value, const char* what) {
    static const std::regex plain("[A-Za-z0-9_.-]{1,100}");
    if (!value.is_string() || !std::regex_match(value.get_ref<const std::string&>(), plain) || value == "." ||
        value == "..") {
        throw Error(std::string("Invalid repository ") + what + " " + value.dump());
    }
    return value.get<std::string>();
}

// Only transports that authenticate the server (or the local disk) may deliver code that is
// built and loaded into the run: https, ssh (user@host:path or ssh://) and file.
// The URL stays out of the message: it may carry a token.
std::string checked_url(const Record& value, const std::string& full_name) {
    static const std::regex accepted("(https://|ssh://|file:///)[^\\s]+|[A-Za-z0-9_.-]+@[A-Za-z0-9.-]+:[^\\s/-][^\\s]*");
    if (!value.is_string() || !std::regex_match(value.get_ref<const std::string&>(), accepted)) {
        throw Error("Unsupported repository URL for " + full_name + " (use https://, ssh://, user@host:path or file:///)");
    }
    return value.get<std::string>();
}

// libgit2's process-wide state, held for one clone.
struct GitLibrary {
    GitLibrary() { git_libgit2_init(); }
    ~GitLibrary() { git_libgit2_shutdown(); }
    GitLibrary(const GitLibrary&) = delete;
    GitLibrary& operator=(const GitLibrary&) = delete;
};

// SSH remotes authenticate through the user's ssh-agent, once: a refused key is not retried.
int agent_credentials(git_credential** out, const char*, const char* username_from_url, unsigned int allowed_types,
                      void* payload) {
    int& attempts = *static_cast<int*>(payload);
    if (attempts++ > 0 || (allowed_types & GIT_CREDENTIAL_SSH_KEY) == 0) return GIT_PASSTHROUGH;
    return git_credential_ssh_key_from_agent(out, username_from_url ? username_from_url : "git");
}

void clone(const std::string& url, const fs::path& into, const std::string& full_name) {
    GitLibrary library;
    int attempts = 0;
    git_clone_options options;
    git_clone_options_init(&options, GIT_CLONE_OPTIONS_VERSION);
    options.fetch_opts.callbacks.credentials = agent_credentials;
    options.fetch_opts.callbacks.payload = &attempts;
    git_repository* repository = nullptr;
    const int failed = git_clone(&repository, url.c_str(), into.c_str(), &options);
    git_repository_free(repository);
    if (failed < 0) {
        const git_error* error = git_error_last();
        throw Error("Cannot clone " + full_name + ": " + (error && error->message ? error->message : "unknown error"));
    }
}

// The package folder installed beside the running library, so the plug-in is built against the
// very library that will load it; none when the library runs from its build tree (cmake then
// searches its usual places, CMAKE_PREFIX_PATH included).
std::optional<fs::path> package_beside_library() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&package_beside_library), &info) == 0 || info.dli_fname == nullptr) {
        return std::nullopt;
    }
    const fs::path folder = fs::absolute(fs::path(info.dli_fname)).parent_path() / "cmake" / "quillbrook_core";
    std::error_code ec;
    if (!fs::exists(folder / "quillbrook_coreConfig.cmake", ec)) return std::nullopt;
    return folder;
}

void run_step(const std::vector<std::string>& arguments, const fs::path& log, const std::string& what) {
    const int status = run_program(arguments, log);
    if (status != 0) {
        throw Error(what + " failed with exit status " + std::to_string(status) + " (log: " + log.string() + ")\n" +
                    log_tail(log, 20));
    }
}

void build(const fs::path& sources, const fs::path& build_dir, const std::string& full_name) {
    fs::create_directories(build_dir);
    std::vector<std::string> configure = {"cmake",
                                          "-S",
                                          sources.string(),
                                          "-B",
                                          build_dir.string(),
                                          "-DCMAKE_BUILD_TYPE=Release",
                                          "-DCMAKE_LIBRARY_OUTPUT_DIRECTORY=" + (build_dir / "plugin").string()};
    if (auto package = package_beside_library()) configure.push_back("-Dquillbrook_core_DIR=" + package->string());
    run_step(configure, build_dir / "configure.log", "Configuring " + full_name);
    const unsigned jobs = std::max(1u, std::thread::hardware_concurrency());
    run_step({"cmake", "--build", build_dir.string(), "--target", "strategy", "--parallel", std::to_string(jobs)},
             build_dir / "build.log", "Building " + full_name);
}

}  // namespace

Project::Project(const Record& project_info)
    : broker(require(project_info, "broker")),
      feedvendor(require(project_info, "feedvendor")),
      sourcevault(value_or_null(project_info, "sourcevault")) {}

Task<void> Project::clone_repository(Api&, fs::path strategy_dir) {
    if (!sourcevault.is_object()) throw KeyError("sourcevault");
    const GithubRepository repository(sourcevault);
    const std::string owner = checked_name(repository.repository_owner, "owner");
    const std::string name = checked_name(repository.repository_name, "name");
    const std::string full_name = owner + "/" + name;
    const std::string url = checked_url(repository.repository_ssh_url, full_name);

    const fs::path root = fs::absolute(strategy_dir).lexically_normal();
    const fs::path sources = root / "sources" / owner / name;
    const fs::path build_dir = root / "build" / owner / name;
    // Every fetch starts clean: a checkout or build left by an earlier run is not reused.
    fs::remove_all(sources);
    fs::remove_all(build_dir);
    fs::create_directories(sources.parent_path());

    clone(url, sources, full_name);
    build(sources, build_dir, full_name);

    const fs::path built = build_dir / "plugin" / "strategy.so";
    if (!fs::is_regular_file(built)) {
        throw Error("The build of " + full_name +
                    " made no strategy.so: its CMake project must build a MODULE target \"strategy\" with PREFIX \"\"");
    }
    // A new file renamed into place: a plug-in already loaded from the old one keeps its pages.
    const fs::path placed = strategy_module_path(root);
    fs::create_directories(placed.parent_path());
    write_file_atomically(placed, read_text_file(built));
    co_return;
}

}  // namespace quillbrook_core
