/*
 * Provides POSIX-level file helpers. A whole file is read through a 64 KiB buffer, and line
 * splitting returns views into the caller's text. The atomic replace writes to an mkstemp
 * temporary beside the target, then fsyncs it and renames it over the target. A TempFile guard
 * owns that temporary's descriptor and name, so every failure path closes and unlinks it; only a
 * completed rename marks it kept. Every failure goes through fail(), which joins the action, the
 * path and the strerror text.
 */
#include "quillbrook_core/common/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillbrook_core {

FileNotFoundError::~FileNotFoundError() = default;

namespace {
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int error) {
    throw Error(what + " " + path.string() + ": " + std::strerror(error));
}

// Closes the descriptor and, unless released, removes the temporary file.
struct TempFile {
    int fd = -1;
    std::string name;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !name.empty()) ::unlink(name.c_str());
    }
};
}  // namespace

std::string read_text_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        // Only a missing file gets FileNotFoundError; a permission error or any other open failure
        // takes the plain Error.
        if (error == ENOENT) throw FileNotFoundError("No such file: " + path.string());
        fail("cannot open", path, error);
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported.
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            fail("cannot read", path, error);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Empty text gives no lines. "a\n" gives only "a", because start then passes the end; "a\n\nb"
    // gives "a", "" and "b".
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void write_file_atomically(const std::filesystem::path& path, std::string_view content,
                           std::filesystem::perms permissions) {
    TempFile temp;
    temp.name = path.string() + ".tmp.XXXXXX";
    // mkstemp replaces the XXXXXX in place and creates the file with mode 0600, which is why
    // fchmod follows.
    temp.fd = ::mkstemp(temp.name.data());
    if (temp.fd < 0) {
        const int error = errno;
        // Clearing the name stops the guard from unlinking a path that mkstemp never created.
        temp.name.clear();
        fail("cannot write", path, error);
    }
    if (::fchmod(temp.fd, static_cast<mode_t>(permissions)) != 0) fail("cannot write", path, errno);
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(temp.fd, content.data() + written, content.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path, errno);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(temp.fd) != 0) fail("cannot write", path, errno);
    const int fd = temp.fd;
    // The descriptor is detached before close, so after a failed close the guard does not close it
    // a second time.
    temp.fd = -1;
    if (::close(fd) != 0) fail("cannot write", path, errno);
    if (::rename(temp.name.c_str(), path.c_str()) != 0) fail("cannot write", path, errno);
    // After the rename the temporary name no longer exists, so the guard must not unlink it.
    temp.keep = true;
}

}  // namespace quillbrook_core
