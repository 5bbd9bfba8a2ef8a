#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file_descriptor.h"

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

StatusOr<std::unique_ptr<SingleInstanceLock>> SingleInstanceLock::acquire_folder(
    const std::string& folder, const std::string& name) {
    std::string path = folder.empty() ? std::string("./") : folder;
    if (path.back() != '/') path += '/';
    const std::string file = path + "." + name + ".lock";
    // Another user of the same folder must be able to take the lock too, so
    // the file is readable by all; flock needs no write access.
    FileDescriptor fd(open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) fd.reset(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.valid() && (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    if (!fd.valid()) fd.reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return Status::from_errno("cannot lock the home folder " + path, errno);
    // EWOULDBLOCK (held by another) is coded already_exists.
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        return Status::from_errno("cannot lock the home folder " + path, errno);
    }
    return std::unique_ptr<SingleInstanceLock>(new SingleInstanceLock(fd.release()));
}

// Closing the descriptor releases the lock. The file stays: removing it would
// let a starting process lock a file that is about to vanish.
SingleInstanceLock::~SingleInstanceLock() = default;

}  // namespace platform
