/*
 * Keeps one access token per account and local day on disk, and hands it to the broker subclass. A
 * subclass fixes the paths with set_access_token_file_name and then calls initialize. initialize
 * adopts the file's token through the virtual set_token. When the file is absent, it obtains a
 * token through the virtual get_token and writes it before adopting it. Folders and the token file
 * are created owner-only.
 */
#include "quillbrook_core/token_managers/keyringcore.hpp"

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"
#include "quillbrook_core/common/host_time.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillbrook_core {

namespace fs = std::filesystem;

namespace {

// The folder that "~" names: $HOME, else the password database's entry.
fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    throw Error("cannot determine the home folder");
}

// Creates `folder` and its missing parents, each owner-only; existing folders are left as they are.
void make_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    // Walks upward and collects each folder that does not exist yet. Stopping at a path that is
    // its own parent keeps the loop from spinning at the root. For example, /h/q/d/u with only /h
    // present collects /h/q/d/u, /h/q/d and /h/q.
    for (fs::path p = folder; !p.empty() && !fs::exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    // Creates the folders top-down. EEXIST is tolerated, so a folder made meanwhile by another
    // process does not cause a failure.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
            throw Error("cannot create folder " + it->string() + ": " + std::strerror(errno));
    if (!fs::is_directory(folder)) throw Error("not a folder: " + folder.string());
}

}  // namespace

BaseTokenManager::~BaseTokenManager() = default;

std::string BaseTokenManager::get_token() { throw NotImplementedError(); }

void BaseTokenManager::set_token(const std::string&) { throw NotImplementedError(); }

void BaseTokenManager::set_access_token_file_name(std::string_view path_name, std::string_view unique_id) {
    // The id becomes a single path component. Empty ids, dot names and slashes are refused so the
    // id cannot climb out of, or collapse into, the broker folder.
    if (unique_id.empty() || unique_id == "." || unique_id == ".." || unique_id.find('/') != std::string_view::npos)
        throw Error("Invalid account id for the token folder");
    const std::string home = home_folder().string();
    const std::string kind = "/quillbrook/" + std::string(path_name);
    data_path = fs::path(home + kind + "/data/" + std::string(unique_id));
    logs_path = fs::path(home + kind + "/logs/" + std::string(unique_id));
    make_folders(*data_path);
    make_folders(*logs_path);
    // The date is fixed here once, so an object still running after midnight keeps using the day
    // on which it was built.
    file_name = *data_path / format_local(host_local_from_epoch(epoch_now()), "%Y-%m-%d");
}

void BaseTokenManager::initialize() {
    // read_file and write_file dereference file_name without checking it, so the name must be set
    // first.
    ensure(file_name.has_value(), "set_access_token_file_name must run before initialize");
    bool missing = false;
    try {
        set_token(read_file());
    } catch (const FileNotFoundError&) {
        missing = true;
    }
    // setup runs outside the try. A FileNotFoundError raised during the fresh login or the write
    // therefore propagates instead of being caught here.
    if (missing) set_token(setup());
}

std::string BaseTokenManager::setup() {
    std::string token = get_token();
    write_file(token);
    return token;
}

std::string BaseTokenManager::read_file() const { return read_text_file(*file_name); }

// Through a temporary file renamed over the day's file: a reader never sees a partly written token.
void BaseTokenManager::write_file(const std::string& token) const {
    write_file_atomically(*file_name, token, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace quillbrook_core
