// One running instance per user: a lock file held with flock() in
// $XDG_RUNTIME_DIR (or /tmp/<name>-<uid>.lock) for the life of the object.
// The lock disappears with the process, however it ends.
#pragma once

#include <memory>
#include <string>

namespace platform {

class SingleInstanceLock {
  public:
    // Null when another process of this user holds the lock (or it cannot be made).
    static std::unique_ptr<SingleInstanceLock> acquire(
        const std::string& name = "Kiv2ZoltAppStartMutex");
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // The file used for `name` (for messages and tests).
    static std::string lock_path(const std::string& name);

  private:
    explicit SingleInstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

}  // namespace platform
