#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string SingleInstanceLock::lock_path(const std::string& name) {
    // The name becomes one file name; a slash must not lead elsewhere.
    std::string file = name;
    for (char& c : file) {
        if (c == '/') c = '_';
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/') {
        struct stat st {};
        if (stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
            std::string folder = runtime;
            if (folder.back() != '/') folder += '/';
            return folder + file + ".lock";
        }
    }
    return "/tmp/" + file + "-" + std::to_string(geteuid()) + ".lock";
}

std::unique_ptr<SingleInstanceLock> SingleInstanceLock::acquire(const std::string& name) {
    const std::string path = lock_path(name);
    // O_NOFOLLOW and the owner check keep a file or link planted by another
    // user in a shared folder from being used (or truncated) as our lock.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return nullptr;
    }
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd));
}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing the descriptor releases the lock. The file stays: removing it
    // would let a starting process lock a file that is about to vanish.
    if (fd_ >= 0) close(fd_);
}

}  // namespace platform
