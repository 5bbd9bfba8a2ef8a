/*
 * Starts a program with posix_spawn and collects what it prints, without a thread of its own.
 * pump() is the one place that reads the two pipes, and it runs only inside wait_for_line() and
 * wait_for_exit(), so the collected lines and error text stand still between those calls. Both
 * waits loop over short pumps until a steady-clock deadline. wait_for_exit() also reaps the child
 * and records that in reaped_, which the destructor consults before it kills.
 */
#include "tests/gateway/core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace core_test {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::optional<std::string>>& environment) {
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (environment.count(name) == 0) env_strings.push_back(text);
    }
    for (const auto& [name, value] : environment) {
        if (value) env_strings.push_back(name + "=" + *value);
    }
    std::vector<char*> env;
    // Pointers are taken only once env_strings is complete, as a later push_back could move the
    // strings and leave them dangling.
    for (std::string& text : env_strings) env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<std::string> argument_copies = arguments;
    std::vector<char*> argv;
    for (std::string& text : argument_copies) argv.push_back(text.data());
    argv.push_back(nullptr);

    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The pipes are close-on-exec, but a descriptor made by dup2 is not, so the child keeps just
    // these copies.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out_pipe[1]);
    close(err_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    if (rc != 0) {
        // The destructor does not run when the constructor throws, so the read ends are closed
        // here.
        close(out_);
        close(err_);
        throw std::runtime_error("cannot start " + arguments[0]);
    }
}

ChildProcess::~ChildProcess() {
    // A reaped process id may be reused by the system, so it is no longer signalled.
    if (!reaped_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
}

void ChildProcess::pump(int timeout_ms) {
    pollfd entries[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(entries, 2, timeout_ms) <= 0) {
        return;
    }
    char buffer[4096];
    if (entries[0].revents != 0) {
        const ssize_t got = read(out_, buffer, sizeof buffer);
        if (got > 0) {
            partial_.append(buffer, static_cast<std::size_t>(got));
            // A chunk of "ab", a newline and "cd" stores the line ab and keeps cd until its own
            // newline arrives.
            for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
            }
        }
    }
    if (entries[1].revents != 0) {
        const ssize_t got = read(err_, buffer, sizeof buffer);
        if (got > 0) error_.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<std::string> ChildProcess::wait_for_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Starts at the first line ever read, so a line that came during an earlier wait matches too.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            if (match(lines_[checked])) return lines_[checked];
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        pump(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

void ChildProcess::signal(int number) const {
    kill(pid_, number);
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            // Output can still sit in the pipes after the exit; ten pumps take up to 40960 bytes
            // from each.
            for (int i = 0; i < 10; ++i) pump(0);
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        pump(20);
    }
    return std::nullopt;
}

}  // namespace core_test
