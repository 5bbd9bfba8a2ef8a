// The file operations of the plate archive and its clean-up, behind one
// replaceable object: the real one calls the operating system, a test derives
// from it to make a single call fail (a full disk, a short write) where the
// fault cannot be caused for real.
//
// Every operation reports failure as an errno value (0 for success) instead of
// throwing. The default object is stateless and may be used from any thread;
// a test's derived object decides its own thread-safety.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_descriptor.h"

namespace platform {

// The error of an open that found something other than a regular file (a
// folder, a FIFO, a device, a socket) and refused it. Outside errno's range.
inline constexpr int not_regular_file_error = 0x10000;

// strerror's text for errno values ("No space left on device"), and "Not a
// regular file" for not_regular_file_error. Thread-safe.
std::string error_text(int error);

struct OpenedFile {
    FileDescriptor fd;
    int error = 0;   // 0 when fd is valid
    off_t size = 0;  // the file's size when it was opened
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens `path` write-only with O_CLOEXEC, O_NOFOLLOW and O_NONBLOCK added to
    // `flags` (O_APPEND, O_CREAT, O_EXCL, O_TRUNC...), so that neither a
    // symbolic link nor a FIFO without a reader can redirect or block the
    // write; anything but a regular file is closed again and refused with
    // not_regular_file_error.
    virtual OpenedFile open_for_writing(const std::string& path, int flags, mode_t mode);
    // One write(2): the byte count, or -1 with errno set.
    virtual ssize_t write(int fd, const void* data, std::size_t size);
    virtual int truncate(int fd, off_t size);
    virtual int rename(const std::string& from, const std::string& to);
    virtual int remove_file(const std::string& path);
    // EEXIST when something of that name exists already.
    virtual int make_folder(const std::string& path, mode_t mode);
    // The bytes an unprivileged writer can still use on the file system that
    // holds `path`; nothing when it cannot be asked.
    virtual std::optional<std::uint64_t> free_bytes(const std::string& path);
};

// The process-wide operating-system implementation.
FileSystem& default_file_system();

// Writes all `size` bytes with as many write calls as needed (retrying EINTR).
// 0 when every byte is written; otherwise the error, ENOSPC when a write
// stored nothing without naming an error.
int write_all(FileSystem& file_system, int fd, const void* data, std::size_t size);

}  // namespace platform
