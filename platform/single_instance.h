// One running instance per user: a lock file held with flock() in
// $XDG_RUNTIME_DIR (or /tmp/<name>-<uid>.lock) for the life of the object.
// One running instance per home folder: the same with a lock file in that
// folder, which also holds against other users and other runtime folders.
// The locks disappear with the process, however it ends.
#pragma once

#include <memory>
#include <string>

#include "platform/file_descriptor.h"
#include "platform/status.h"

namespace platform {

class SingleInstanceLock {
  public:
    // Null when another process of this user holds the lock (or it cannot be made).
    static std::unique_ptr<SingleInstanceLock> acquire(
        const std::string& name = "Kiv2ZoltAppStartMutex");
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // The lock of a home folder: the file `folder`/.<name>.lock, opened for
    // reading only when it belongs to someone else, or the folder itself when
    // the file cannot be made there (a read-only folder). Fails with
    // StatusCode::already_exists when another process holds it, and with
    // the reason why when nothing could be locked.
    static StatusOr<std::unique_ptr<SingleInstanceLock>> acquire_folder(
        const std::string& folder, const std::string& name = "Kiv2Zolt");

    // The file used for `name` (for messages and tests).
    static std::string lock_path(const std::string& name);

  private:
    explicit SingleInstanceLock(int fd) : fd_(fd) {}
    FileDescriptor fd_;  // closing it releases the lock
};

}  // namespace platform
