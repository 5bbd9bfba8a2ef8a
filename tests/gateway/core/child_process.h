// Runs a program as a child process with its standard output and error on
// pipes, for the end-to-end tests. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace core_test {

class ChildProcess {
  public:
    // `environment` entries override (or, with an empty optional, remove)
    // variables of this process's environment.
    ChildProcess(const std::vector<std::string>& arguments,
                 const std::map<std::string, std::optional<std::string>>& environment);
    // Kills a child that is still running and reaps it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Reads standard output until a line satisfies `match` (returned) or the
    // time is up (nothing). Every line read is kept in output_lines().
    std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                             std::chrono::milliseconds timeout);
    const std::vector<std::string>& output_lines() const { return lines_; }

    void signal(int number) const;
    // The exit status, or nothing when the child has not ended in time (or was
    // ended by a signal). Drains both pipes meanwhile.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    const std::string& error_text() const { return error_; }

  private:
    void pump(int timeout_ms);

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
    std::size_t matched_up_to_ = 0;
    std::string error_;
    bool reaped_ = false;
};

}  // namespace core_test
