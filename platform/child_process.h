// A program run as a child process with its standard output and standard
// error on pipes (or standard error sent to a given descriptor). Used by the
// demonstration for the simulators and by the tests for whole programs.
//
// Every wait is bounded. The destructor ends a child that still runs:
// SIGTERM, up to stop_grace for it to end, then SIGKILL; it is always reaped.
// One thread uses an object; the copier thread started by copy_output_to()
// is its own and is joined by the destructor.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/status.h"

namespace platform {

struct ChildOptions {
    // arguments[0] is the program's path (no search).
    std::vector<std::string> arguments;
    // Overrides of this process's environment; nullopt removes a variable.
    std::map<std::string, std::optional<std::string>> environment;
    // Standard error goes there when >= 0 (not owned), otherwise to a pipe.
    int stderr_fd = -1;
    // SIGTERM reaches the child when this process ends, however it ends.
    bool end_with_parent = false;
    std::chrono::milliseconds stop_grace{3000};
};

class ChildProcess {
  public:
    // Fails when the pipes or the process cannot be made or the program
    // cannot be executed.
    static StatusOr<std::unique_ptr<ChildProcess>> start(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Reads standard output until a line not matched before satisfies
    // `match` (returned) or the time is up (nothing), and until the output
    // ends (nothing). Every line read is kept in output_lines().
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds timeout);
    const std::vector<std::string>& output_lines() const { return lines_; }
    // What came on standard error so far (when it is a pipe).
    const std::string& standard_error() const { return standard_error_; }

    void signal(int number) const;
    // The exit status, or nothing when the child has not ended in time (or
    // was ended by a signal). Reads both pipes meanwhile.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

    // From now on a thread of its own copies standard output (the lines not
    // yet matched included) to `fd`, which stays open for as long as this
    // object lives (a duplicate is kept). wait_for_line() finds nothing
    // afterwards.
    void copy_output_to(int fd);

  private:
    ChildProcess(pid_t pid, FileDescriptor out, FileDescriptor err,
                 std::chrono::milliseconds stop_grace);
    bool pump(int timeout_ms);
    void stop();

    pid_t pid_;
    FileDescriptor out_;
    FileDescriptor err_;
    const std::chrono::milliseconds stop_grace_;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t matched_up_to_ = 0;
    std::string standard_error_;
    bool out_ended_ = false;
    bool reaped_ = false;
    FileDescriptor copy_target_;
    FileDescriptor copy_wake_read_;
    FileDescriptor copy_wake_write_;
    std::thread copier_;
};

}  // namespace platform
