/*
 * Runs a program and collects its output until it ends. start() uses posix_spawn, or fork and
 * execve when the child must end with its parent; both ways give the same kind of object. The
 * waiting methods call pump(), which polls and reads once on the caller's thread and fills the
 * line and error buffers. After copy_output_to() the copier thread alone reads standard output, so
 * the other methods test copier_.joinable() and sleep instead of pumping. Once reaped_ is set no
 * signal is sent, because the system may give the pid to another process.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/fd_io.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// An inherited entry is dropped when the text before its first '=' is among the overrides, and the
// second loop adds those that have a value. So "A=1" with the override A to "2" becomes a single
// "A=2", and with nullopt it disappears.
std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
    std::vector<std::string> result;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (overrides.count(text.substr(0, text.find('='))) == 0) result.push_back(text);
    }
    for (const auto& [name, value] : overrides) {
        if (value) result.push_back(name + "=" + *value);
    }
    return result;
}

// The result points into the strings of `texts`, which must outlive it and stay unchanged. The
// null at the end marks the end of the array for exec.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

struct Pipe {
    FileDescriptor read_end;
    FileDescriptor write_end;
};

// Close-on-exec keeps these ends out of the started program, which gets only the copies made by
// dup2. A write end left open elsewhere would hold back the end of the output.
StatusOr<Pipe> make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return Status::from_errno("pipe", errno);
    return Pipe{FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

}  // namespace

StatusOr<std::unique_ptr<ChildProcess>> ChildProcess::start(const ChildOptions& options) {
    if (options.arguments.empty()) {
        return Status::failure(StatusCode::invalid_argument, "no program to start");
    }
    StatusOr<Pipe> out = make_pipe();
    if (!out.ok()) return out.status();
    FileDescriptor out_read = std::move(out->read_end);
    FileDescriptor out_write = std::move(out->write_end);
    FileDescriptor err_read, err_write;
    if (options.stderr_fd < 0) {
        StatusOr<Pipe> err = make_pipe();
        if (!err.ok()) return err.status();
        err_read = std::move(err->read_end);
        err_write = std::move(err->write_end);
    }
    const FileDescriptor null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    // Everything the child needs is made before fork: afterwards it only
    // makes async-signal-safe calls.
    std::vector<std::string> argument_texts = options.arguments;
    std::vector<std::string> environment_texts = child_environment(options.environment);
    const std::vector<char*> argv = pointers(argument_texts);
    const std::vector<char*> envp = pointers(environment_texts);
    const int stderr_target = options.stderr_fd >= 0 ? options.stderr_fd : err_write.get();
    const bool end_with_parent = options.end_with_parent;
    // Taken before the fork, so that the child can tell whether its parent has changed.
    const pid_t parent = getpid();
    sigset_t no_signals;
    sigemptyset(&no_signals);

    if (!end_with_parent) {
        // posix_spawn reports a failed exec itself and is safe in a process
        // with many threads (and under the thread sanitizer).
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, stderr_target, STDERR_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // The signal mask survives exec, so without this a signal blocked in the calling thread,
        // SIGTERM for instance, would stay blocked in the program.
        posix_spawnattr_setsigmask(&attributes, &no_signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        // posix_spawn returns the error number itself, so errno is not used here.
        if (rc != 0) return Status::from_errno("cannot start " + options.arguments[0], rc);
        return std::unique_ptr<ChildProcess>(
            new ChildProcess(pid, std::move(out_read), std::move(err_read), options.stop_grace));
    }

    // A forked child reports a failed exec through this pipe.
    StatusOr<Pipe> exec = make_pipe();
    if (!exec.ok()) return exec.status();
    FileDescriptor exec_read = std::move(exec->read_end);
    FileDescriptor exec_write = std::move(exec->write_end);
    const pid_t pid = fork();
    if (pid < 0) return Status::from_errno("fork", errno);
    if (pid == 0) {
        // The signal is sent only for a parent that ends after this call. If it ended earlier, the
        // child already has another parent, which the next line detects.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        // Whatever the forking thread blocked, the program takes every signal.
        sigprocmask(SIG_SETMASK, &no_signals, nullptr);
        if (null_fd.valid()) dup2(null_fd.get(), STDIN_FILENO);
        dup2(out_write.get(), STDOUT_FILENO);
        dup2(stderr_target, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        // Reached only when execve failed. _exit then leaves without running exit handlers or
        // flushing stdio buffers copied from the parent.
        [[maybe_unused]] const ssize_t ignored = ::write(exec_write.get(), &error, sizeof error);
        _exit(127);
    }
    // The parent has to drop its write ends: while one is open, reading never reaches the end of
    // the pipe, and the read of exec_read below would block after a successful exec.
    out_write.reset();
    err_write.reset();
    exec_write.reset();
    // The exec pipe closes on a successful exec, or carries the exec's errno.
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(exec_read.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    // A whole int means that the exec failed, so the child is collected here and leaves no zombie.
    // Zero bytes mean that the program is running.
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return Status::from_errno("cannot start " + options.arguments[0], exec_error);
    }
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(pid, std::move(out_read), std::move(err_read), options.stop_grace));
}

ChildProcess::ChildProcess(pid_t pid, FileDescriptor out, FileDescriptor err,
                           std::chrono::milliseconds stop_grace)
    : pid_(pid), out_(std::move(out)), err_(std::move(err)), stop_grace_(stop_grace) {}

ChildProcess::~ChildProcess() {
    stop();
    if (copier_.joinable()) {
        // A descendant of the child may still hold the output pipe open, so the copier is woken
        // rather than left to wait for its end. It must be joined before the members it uses are
        // destroyed.
        [[maybe_unused]] const Status woken = write_all(copy_wake_write_.get(), "x");
        copier_.join();
    }
}

void ChildProcess::stop() {
    if (reaped_) return;
    ::kill(pid_, SIGTERM);
    const Clock::time_point deadline = Clock::now() + stop_grace_;
    while (Clock::now() < deadline) {
        const pid_t done = waitpid(pid_, nullptr, WNOHANG);
        // An error other than EINTR, such as ECHILD, means there is no child left to wait for.
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            reaped_ = true;
            return;
        }
        // Reading keeps a child that writes on its way out from blocking.
        if (!copier_.joinable()) {
            pump(10);
        } else {
            ::poll(nullptr, 0, 10);
        }
    }
    ::kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

// Reads at most 4096 bytes from each ready pipe. False means a timeout or a failed poll; true also
// covers the end of a pipe. Ended output is passed as -1, which poll ignores, as its hang-up would
// otherwise make each poll return at once.
bool ChildProcess::pump(int timeout_ms) {
    pollfd entries[2] = {{out_ended_ ? -1 : out_.get(), POLLIN, 0}, {err_.get(), POLLIN, 0}};
    if (::poll(entries, 2, timeout_ms) <= 0) return false;
    char buffer[4096];
    if (entries[0].revents != 0) {
        const ssize_t got = ::read(out_.get(), buffer, sizeof buffer);
        if (got > 0) {
            partial_.append(buffer, static_cast<std::size_t>(got));
            // With partial_ empty, reading "ab\ncd" stores the line "ab" and keeps "cd" for the
            // next read. Text without a newline stays in partial_.
            for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
            }
        } else if (got == 0 || errno != EINTR) {
            out_ended_ = true;
        }
    }
    if (entries[1].revents != 0) {
        const ssize_t got = ::read(err_.get(), buffer, sizeof buffer);
        if (got > 0) {
            standard_error_.append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            err_.reset();
        }
    }
    return true;
}

std::optional<std::string> ChildProcess::wait_for_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        // The index passes each line examined, matching or not. If "b" matches among "a", "b",
        // "c", it stops at 2 and the next call begins with "c". Lines already read are searched
        // even when the timeout is zero.
        for (; matched_up_to_ < lines_.size(); ++matched_up_to_) {
            if (match(lines_[matched_up_to_])) return lines_[matched_up_to_++];
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || out_ended_ || copier_.joinable()) return std::nullopt;
        pump(static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

void ChildProcess::signal(int number) const {
    if (!reaped_) ::kill(pid_, number);
}

// Alternates a non-blocking waitpid with pump(), since a child blocked on a full pipe would not
// end. The status is not stored, so a call after the child was reaped returns nothing.
std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!reaped_ && Clock::now() < deadline) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            // Whatever the child wrote before it ended.
            while (!copier_.joinable() && pump(0)) {
            }
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return std::nullopt;
        }
        if (copier_.joinable()) {
            ::poll(nullptr, 0, 20);
        } else if (!pump(20) && out_ended_) {
            ::poll(nullptr, 0, 5);
        }
    }
    return std::nullopt;
}

// Does nothing when a copier already runs. If the duplicate or the wake pipe cannot be made,
// output stays with pump().
void ChildProcess::copy_output_to(int fd) {
    if (copier_.joinable()) return;
    copy_target_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
    int wake[2];
    if (!copy_target_.valid() || pipe2(wake, O_CLOEXEC) != 0) return;
    copy_wake_read_.reset(wake[0]);
    copy_wake_write_.reset(wake[1]);
    std::string pending;
    // Lines get back the newline that pump() removed. With "a" matched, "b" unmatched and "c"
    // partial, the copier first writes "b\nc", and lines_ keeps only "a".
    for (std::size_t i = matched_up_to_; i < lines_.size(); ++i) pending += lines_[i] + '\n';
    pending += partial_;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(matched_up_to_), lines_.end());
    partial_.clear();
    // The copier takes no asynchronous signal, so that a stop signal reaches
    // the thread that waits for it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so blocking around the construction leaves no
    // moment in which the copier could take a signal.
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    copier_ = std::thread([this, pending = std::move(pending)] {
        [[maybe_unused]] Status written = write_all(copy_target_.get(), pending);
        for (;;) {
            // No lock is needed: while the copier runs, the other methods neither read out_ nor
            // change the descriptors used here.
            pollfd entries[2] = {{copy_wake_read_.get(), POLLIN, 0}, {out_.get(), POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Tested before the output, so a child that keeps writing cannot delay the join.
            if (entries[0].revents != 0) return;
            char buffer[4096];
            const ssize_t got = ::read(out_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            // A failed write does not end the loop, because the pipe must still be drained to keep
            // the child from blocking.
            written = write_all(copy_target_.get(),
                                std::string_view(buffer, static_cast<std::size_t>(got)));
        }
    });
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace platform
