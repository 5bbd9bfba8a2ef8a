// The file operations of the plate archive and its clean-up, behind one
// replaceable object: the real one calls the operating system, a test derives
// from it to make a single call fail (a full disk, a short write) where the
// fault cannot be caused for real.
//
// Every operation reports failure as a Status (coded after the errno value)
// instead of throwing. Its reason is the system's wording alone ("No space
// left on device"): the caller knows which file it was about. The default
// object is stateless and may be used from any thread; a test's derived
// object decides its own thread-safety.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_descriptor.h"
#include "platform/status.h"

namespace platform {

// A failure worded as the system words `error_number` ("No space left on
// device"), coded after it.
Status file_system_failure(int error_number);

struct OpenedFile {
    FileDescriptor fd;
    off_t size = 0;  // the file's size when it was opened
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    // Opens `path` write-only with O_CLOEXEC, O_NOFOLLOW and O_NONBLOCK added to
    // `flags` (O_APPEND, O_CREAT, O_EXCL, O_TRUNC...), so that neither a
    // symbolic link nor a FIFO without a reader can redirect or block the
    // write; anything but a regular file is closed again and refused with
    // "Not a regular file" (StatusCode::invalid_argument).
    virtual StatusOr<OpenedFile> open_for_writing(const std::string& path, int flags, mode_t mode);
    // One write(2) of `data`, restarted after EINTR: the bytes stored (fewer
    // than given when it is cut short), or the failure. A write that stores
    // nothing without naming an error fails as a full disk (ENOSPC).
    virtual StatusOr<std::size_t> write(int fd, std::string_view data);
    virtual Status truncate(int fd, off_t size);
    virtual Status rename(const std::string& from, const std::string& to);
    virtual Status remove_file(const std::string& path);
    // StatusCode::already_exists when something of that name exists already.
    virtual Status make_folder(const std::string& path, mode_t mode);
    // The bytes an unprivileged writer can still use on the file system that
    // holds `path`; nothing when it cannot be asked.
    virtual std::optional<std::uint64_t> free_bytes(const std::string& path);
};

// The process-wide operating-system implementation.
FileSystem& default_file_system();

}  // namespace platform
