/*
 * Translates errno values and name resolution results into the library's own codes, so that both
 * kinds of failure end in one set of numbers. ResolveErrorCode passes system errors on to
 * SocketErrorCode. Neither reads errno itself: the caller hands in the value, and must have saved
 * it before another call could overwrite it.
 */
#include "client_library/transport/socket_codes.h"

#include <netdb.h>

#include <cerrno>

namespace kivdll {

int32_t SocketErrorCode(int error) {
    switch (error) {
        case 0:
            return kCodeSuccess;
        case EINTR:
            return kCodeInterrupted;
        case EBADF:
            return kCodeBadDescriptor;
        case EACCES:
        case EPERM:
            return kCodeAccessDenied;
        case EFAULT:
            return kCodeBadAddress;
        case EINVAL:
            return kCodeInvalidArgument;
        // The per-process and the system-wide descriptor limit share one code, so the result
        // doesn't tell which was reached.
        case EMFILE:
        case ENFILE:
            return kCodeTooManySockets;
        // Where both names have the same value, as on Linux, a second case label would not
        // compile; the #if admits it only where they differ.
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            return kCodeWouldBlock;
        case EINPROGRESS:
            return kCodeInProgress;
        case EALREADY:
            return kCodeAlready;
        case ENOTSOCK:
            return kCodeNotSocket;
        case EMSGSIZE:
            return kCodeMessageSize;
        case ENOPROTOOPT:
            return kCodeProtocolOption;
        case EPROTONOSUPPORT:
            return kCodeProtocolNotSupported;
        case EOPNOTSUPP:
            return kCodeOperationNotSupported;
        case EAFNOSUPPORT:
            return kCodeFamilyNotSupported;
        case EADDRINUSE:
            return kCodeAddressInUse;
        case EADDRNOTAVAIL:
            return kCodeAddressNotAvailable;
        case ENETDOWN:
            return kCodeNetworkDown;
        case ENETUNREACH:
            return kCodeNetworkUnreachable;
        case ENETRESET:
            return kCodeNetworkReset;
        case ECONNABORTED:
            return kCodeConnectionAborted;
        case ECONNRESET:
            return kCodeConnectionReset;
        case ENOBUFS:
        case ENOMEM:
            return kCodeNoBuffers;
        case EISCONN:
            return kCodeAlreadyConnected;
        case ENOTCONN:
            return kCodeNotConnected;
        case EPIPE:
        case ESHUTDOWN:
            return kCodeShutdown;
        case ETIMEDOUT:
            return kCodeTimedOut;
        case ECONNREFUSED:
            return kCodeConnectionRefused;
        case ENAMETOOLONG:
            return kCodeNameTooLong;
        case EHOSTDOWN:
            return kCodeHostDown;
        case EHOSTUNREACH:
            return kCodeHostUnreachable;
        // An errno without a case of its own, such as EIO, still yields a failure code and is not
        // mistaken for success.
        default:
            return kCodeSystemCallFailure;
    }
}

// The second argument counts only when result is EAI_SYSTEM; for other results it is ignored.
int32_t ResolveErrorCode(int result, int error) {
    switch (result) {
        case 0:
            return kCodeSuccess;
        case EAI_MEMORY:
            return kCodeNoBuffers;
        case EAI_FAMILY:
            return kCodeFamilyNotSupported;
        // The resolver's cause is in errno here: EAI_SYSTEM with EMFILE gives kCodeTooManySockets.
        case EAI_SYSTEM:
            return SocketErrorCode(error);
        default:
            // The name did not resolve (unknown, no address, or no answer
            // from the name service).
            return kCodeHostNotFound;
    }
}

}  // namespace kivdll
