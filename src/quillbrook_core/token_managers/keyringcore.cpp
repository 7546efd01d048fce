#include "quillbrook_core/token_managers/keyringcore.hpp"

#include "quillbrook_core/common/errors.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillbrook_core {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(std::string_view what, const fs::path& path, int error) {
    throw fs::filesystem_error(std::string(what), path, std::error_code(error, std::generic_category()));
}

// The folder that "~" names: $HOME, else the password database's entry.
fs::path home_folder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    throw Error("cannot determine the home folder");
}

// Creates `folder` and its missing parents, each owner-only; existing folders are left as they are.
void make_folders(const fs::path& folder) {
    std::vector<fs::path> missing;
    for (fs::path p = folder; !p.empty() && !fs::exists(p); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) fail("cannot create folder", *it, errno);
    if (!fs::is_directory(folder)) fail("not a folder", folder, ENOTDIR);
}

std::string local_date_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

BaseTokenManager::~BaseTokenManager() = default;

std::string BaseTokenManager::get_token() { throw NotImplementedError(); }

void BaseTokenManager::set_token(const std::string&) { throw NotImplementedError(); }

void BaseTokenManager::set_access_token_file_name(std::string_view path_name, std::string_view unique_id) {
    if (unique_id.empty() || unique_id == "." || unique_id == ".." || unique_id.find('/') != std::string_view::npos)
        throw Error("Invalid account id for the token folder");
    const std::string home = home_folder().string();
    const std::string kind = "/quillbrook/" + std::string(path_name);
    data_path = fs::path(home + kind + "/data/" + std::string(unique_id));
    logs_path = fs::path(home + kind + "/logs/" + std::string(unique_id));
    make_folders(*data_path);
    make_folders(*logs_path);
    file_name = *data_path / local_date_today();
}

void BaseTokenManager::initialize() {
    ensure(file_name.has_value(), "set_access_token_file_name must run before initialize");
    bool missing = false;
    try {
        set_token(read_file());
    } catch (const std::system_error& e) {
        if (e.code() != std::errc::no_such_file_or_directory) throw;
        missing = true;
    }
    if (missing) set_token(setup());
}

std::string BaseTokenManager::setup() {
    std::string token = get_token();
    write_file(token);
    return token;
}

std::string BaseTokenManager::read_file() const {
    Descriptor fd(::open(file_name->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail("cannot read the token file", *file_name, errno);
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("cannot read the token file", *file_name, errno);
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

// Written to an owner-only temporary file in the same folder and renamed over the day's file, so a
// reader never sees a partly written token.
void BaseTokenManager::write_file(const std::string& token) const {
    std::string pattern = file_name->string() + ".XXXXXX";
    Descriptor fd(::mkstemp(pattern.data()));
    if (fd.get() < 0) fail("cannot write the token file", *file_name, errno);
    const fs::path temporary(pattern);
    auto abandon = [&](int error) {
        ::unlink(temporary.c_str());
        fail("cannot write the token file", *file_name, error);
    };
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0) abandon(errno);
    for (std::size_t done = 0; done < token.size();) {
        const ssize_t n = ::write(fd.get(), token.data() + done, token.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) abandon(errno);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) abandon(errno);
    if (::close(fd.release()) != 0) abandon(errno);
    if (::rename(temporary.c_str(), file_name->c_str()) != 0) abandon(errno);
}

}  // namespace quillbrook_core
