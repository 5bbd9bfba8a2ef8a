#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

std::string error_text(int error) {
    if (error == not_regular_file_error) return "Not a regular file";
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not be `buffer`.
    return ::strerror_r(error, buffer, sizeof buffer);
}

OpenedFile FileSystem::open_for_writing(const std::string& path, int flags, mode_t mode) {
    OpenedFile file;
    file.fd.reset(
        ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags, mode));
    if (!file.fd.valid()) {
        // ENXIO: a FIFO without a reader. Report such a file as what it is.
        file.error = errno == ENXIO ? not_regular_file_error : errno;
        return file;
    }
    struct stat st {};
    if (::fstat(file.fd.get(), &st) != 0) {
        file.error = errno;
        file.fd.reset();
        return file;
    }
    if (!S_ISREG(st.st_mode)) {
        file.error = not_regular_file_error;
        file.fd.reset();
        return file;
    }
    file.size = st.st_size;
    return file;
}

ssize_t FileSystem::write(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

int FileSystem::truncate(int fd, off_t size) {
    return ::ftruncate(fd, size) == 0 ? 0 : errno;
}

int FileSystem::rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int FileSystem::remove_file(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int FileSystem::make_folder(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

std::optional<std::uint64_t> FileSystem::free_bytes(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

FileSystem& default_file_system() {
    static FileSystem file_system;
    return file_system;
}

int write_all(FileSystem& file_system, int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t written = file_system.write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (written == 0) return ENOSPC;
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace platform
