/*
 * Starts an outside program with posix_spawnp from an argument vector, with input from /dev/null
 * and both output streams sent to a truncated log file. It then waits for the program and maps how
 * it ended to one status number. log_tail reads back the end of that log for messages. FileActions
 * owns the spawn file actions, so they are destroyed whether spawning succeeds or throws.
 */
#include "quillbrook_core/common/subprocess.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "quillbrook_core/common/errors.hpp"
#include "quillbrook_core/common/files.hpp"

extern char** environ;

namespace quillbrook_core {

namespace {

// Frees the spawn file actions on every path out.
struct FileActions {
    FileActions() { ::posix_spawn_file_actions_init(&actions); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t actions;
};

}  // namespace

int run_program(const std::vector<std::string>& arguments, const std::filesystem::path& log_file) {
    if (arguments.empty()) throw Error("No program to run");
    std::vector<char*> argv;
    // posix_spawnp takes non-const pointers; the strings belong to arguments, which outlives the
    // spawn.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The actions run in the child in the order added: stdin opens /dev/null, stdout opens the log
    // (created with mode 0644, or emptied), then stderr is made a copy of stdout.
    FileActions files;
    ::posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, log_file.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_adddup2(&files.actions, STDOUT_FILENO, STDERR_FILENO);

    pid_t pid = 0;
    // Searches PATH for argv[0] and returns an error number instead of setting errno.
    const int started = ::posix_spawnp(&pid, argv[0], &files.actions, nullptr, argv.data(), environ);
    if (started != 0) throw Error("Cannot run " + arguments[0] + ": " + std::strerror(started));

    int status = 0;
    // Retries when a signal interrupts the wait.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw Error("Cannot wait for " + arguments[0] + ": " + std::strerror(errno));
    }
    // A child killed by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

std::string log_tail(const std::filesystem::path& log_file, std::size_t count) {
    std::string text;
    try {
        text = read_text_file(log_file);
    } catch (const Error&) {
        return {};
    }
    const auto lines = split_lines(text);
    std::string tail;
    // Starts at the first of the last count lines, or at the first line when there are fewer;
    // count 0 gives an empty result. Every line, the last included, gets a newline.
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) {
        tail += lines[i];
        tail += '\n';
    }
    return tail;
}

}  // namespace quillbrook_core
