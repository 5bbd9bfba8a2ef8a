/*
 * Wraps POSIX file calls so that failures come back as return values instead of exceptions. Calls
 * with a plain zero-or-error result go through outcome(), while opening, writing and the
 * free-space query make checks of their own. Later calls may overwrite errno, so it is read right
 * after the call that failed.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

Status not_regular_file() {
    return Status::failure(StatusCode::invalid_argument, "Not a regular file");
}

Status outcome(int rc) {
    return rc == 0 ? Status::success() : file_system_failure(errno);
}

}  // namespace

Status file_system_failure(int error_number) {
    char buffer[256];
    // The GNU strerror_r returns its text, which may or may not be `buffer`.
    return Status::failure(status_code_of_errno(error_number),
                           ::strerror_r(error_number, buffer, sizeof buffer));
}

StatusOr<OpenedFile> FileSystem::open_for_writing(const std::string& path, int flags, mode_t mode) {
    OpenedFile file;
    file.fd.reset(
        ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags, mode));
    // The new object held -1, so reset() closed nothing and errno is still the one open() set.
    if (!file.fd.valid()) {
        // ENXIO: a FIFO without a reader. Report such a file as what it is.
        return errno == ENXIO ? not_regular_file() : file_system_failure(errno);
    }
    struct stat st {};
    // The failure is built before `file` goes out of scope and closes the descriptor, which could
    // change errno.
    if (::fstat(file.fd.get(), &st) != 0) return file_system_failure(errno);
    if (!S_ISREG(st.st_mode)) return not_regular_file();
    // With O_TRUNC in `flags` this is 0, since fstat() runs after the open.
    file.size = st.st_size;
    return file;
}

StatusOr<std::size_t> FileSystem::write(int fd, std::string_view data) {
    for (;;) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        // Zero bytes stored counts as success just for empty data.
        if (written > 0 || (written == 0 && data.empty())) {
            return static_cast<std::size_t>(written);
        }
        if (written == 0) return file_system_failure(ENOSPC);
        if (errno != EINTR) return file_system_failure(errno);
    }
}

Status FileSystem::truncate(int fd, off_t size) {
    return outcome(::ftruncate(fd, size));
}

Status FileSystem::rename(const std::string& from, const std::string& to) {
    return outcome(std::rename(from.c_str(), to.c_str()));
}

Status FileSystem::remove_file(const std::string& path) {
    return outcome(::unlink(path.c_str()));
}

Status FileSystem::make_folder(const std::string& path, mode_t mode) {
    return outcome(::mkdir(path.c_str(), mode));
}

std::optional<std::uint64_t> FileSystem::free_bytes(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 give 4096000. The cast comes
    // first so that the product is computed in 64 bits.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

FileSystem& default_file_system() {
    static FileSystem file_system;
    return file_system;
}

}  // namespace platform
