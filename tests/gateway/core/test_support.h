// Small helpers of the gateway core tests: temporary folders, plate files for
// the simulated SDK, environment variables and bounded waits.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/wait_until.h"

namespace core_test {

// A fresh folder (path ends in '/'), removed with everything in it.
using TempDir = test_support::TempFolder;

// Sets an environment variable (or removes it for nullopt) and restores the
// old value when destroyed. Only while no other thread of the test runs.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Writes `content` to folder/name.tmp and renames it to folder/name.plate.
void write_plate_file(const std::string& folder, const std::string& name,
                      const std::string& content);

bool read_file(const std::string& path, std::string& content);
void write_file(const std::string& path, const std::string& content);

// Every regular file below `folder`, as paths relative to it, sorted.
std::vector<std::string> files_below(const std::string& folder);

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return test_support::wait_until(condition, timeout);
}

// A TCP listener on 127.0.0.1 (free port) standing in for a video server: the
// kernel completes connections to it, nobody ever reads.
class SilentListener {
  public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// Lines of a text file (without line ends).
std::vector<std::string> read_lines(const std::string& path);

}  // namespace core_test
