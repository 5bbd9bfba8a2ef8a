/*
 * Turns errno numbers into the few failure kinds a Status carries, and builds a failed Status from
 * such a number. from_errno takes the code and the message text from the same number, so the two
 * agree.
 */
#include "platform/status.h"

#include <cerrno>
#include <cstring>

namespace platform {

StatusCode status_code_of_errno(int error_number) {
    switch (error_number) {
        // Zero still gives a failure code: the Status constructor asserts that its code is not ok,
        // so from_errno must not hand it one even when errno was 0.
        case 0:
            return StatusCode::failed;
        case ENOENT:
        case ESRCH:
            return StatusCode::not_found;
        case EEXIST:
        case EBUSY:
        case ETXTBSY:
        case EADDRINUSE:
        // EWOULDBLOCK counts as held by another, like EBUSY, not as a time-out.
        case EWOULDBLOCK:
            return StatusCode::already_exists;
        case EINVAL:
        case ENAMETOOLONG:
        case ELOOP:
        case EISDIR:
        case ENOTDIR:
        case EBADF:
        case ERANGE:
        case ENOEXEC:
        case EAFNOSUPPORT:
            return StatusCode::invalid_argument;
        case EACCES:
        case EPERM:
        case EROFS:
        case ECONNREFUSED:
            return StatusCode::refused;
        case ETIMEDOUT:
            return StatusCode::timed_out;
        case ECONNRESET:
        case ECONNABORTED:
        case EPIPE:
        case ENOTCONN:
        case ENETDOWN:
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EADDRNOTAVAIL:
            return StatusCode::unavailable;
        default:
            return StatusCode::io_error;
    }
}

Status Status::from_errno(const std::string& what, int error_number) {
    return Status(status_code_of_errno(error_number), what + ": " + std::strerror(error_number));
}

}  // namespace platform
