// KivClient_Version and KivClient_StrError: static texts about the library
// and the codes it gives.
#include <cstdint>

#include "client_library/include/KivDll.h"
#include "client_library/transport/socket_codes.h"

using namespace kivdll;

namespace {

// The # operator quotes its argument exactly as written, without expanding it. Given a version
// macro directly, this would yield the macro's name instead of its number, so it is reached
// through KIVDLL_VERSION_TEXT.
#define KIVDLL_TEXT(x) #x
// None of these parameters is an operand of # here, so each argument is expanded before
// KIVDLL_TEXT quotes it. Adjacent literals then join: 1, 2, 3 become "1" "." "2" "." "3", that is
// "1.2.3". Parentheses around a number in its macro would show up in the text.
#define KIVDLL_VERSION_TEXT(major, minor, patch) \
    KIVDLL_TEXT(major) "." KIVDLL_TEXT(minor) "." KIVDLL_TEXT(patch)

constexpr const char* kVersionText =
    KIVDLL_VERSION_TEXT(KIVDLL_VERSION_MAJOR, KIVDLL_VERSION_MINOR, KIVDLL_VERSION_PATCH);

// The text points at a string literal, so an entry owns nothing and callers must not free or
// modify it.
struct CodeText {
    int32_t code;
    const char* text;
};

// States, results of calls and socket codes share this one number space. The first match wins, so
// a second entry with the same code would never be reached.
constexpr CodeText kTexts[] = {
    {ssClosed, "closed (no error)"},
    {ssConnecting, "connecting"},
    {ssClosing, "closing"},
    {ssConnected, "connected"},
    {ssHostNotFound, "host not found or unreachable"},
    {ssRefused, "connection refused"},
    {-1, "failed: no usable server, not connected, failed transfer or refused reply"},
    {-2, "empty slot"},
    {-3, "not connected"},
    {-4, "sending the request failed"},
    {-5, "no reply"},
    {-6, "wrong reply"},
    {kCodeIoPending, "operation still under way"},
    {kCodeInterrupted, "interrupted system call"},
    {kCodeBadDescriptor, "bad socket descriptor"},
    {kCodeAccessDenied, "permission denied"},
    {kCodeBadAddress, "bad address"},
    {kCodeInvalidArgument, "invalid argument"},
    {kCodeTooManySockets, "too many open sockets"},
    {kCodeWouldBlock, "operation would block"},
    {kCodeInProgress, "operation now in progress"},
    {kCodeAlready, "operation already in progress"},
    {kCodeNotSocket, "not a socket"},
    {kCodeMessageSize, "message too long"},
    {kCodeProtocolOption, "bad protocol option"},
    {kCodeProtocolNotSupported, "protocol not supported"},
    {kCodeOperationNotSupported, "operation not supported"},
    {kCodeFamilyNotSupported, "address family not supported"},
    {kCodeAddressInUse, "address already in use"},
    {kCodeAddressNotAvailable, "address not available"},
    {kCodeNetworkDown, "network is down"},
    {kCodeNetworkUnreachable, "network is unreachable"},
    {kCodeNetworkReset, "network dropped the connection"},
    {kCodeConnectionAborted, "connection aborted"},
    {kCodeConnectionReset, "connection reset by the server"},
    {kCodeNoBuffers, "no buffer space available"},
    {kCodeAlreadyConnected, "socket already connected"},
    {kCodeNotConnected, "socket not connected"},
    {kCodeShutdown, "connection closed by the server"},
    {kCodeTimedOut, "timed out: the server did not answer in time"},
    {kCodeConnectionRefused, "connection refused"},
    {kCodeNameTooLong, "name too long"},
    {kCodeHostDown, "host is down"},
    {kCodeHostUnreachable, "host unreachable"},
    {kCodeSystemCallFailure, "system call failed"},
    {kCodeHostNotFound, "host not found"},
    {KIVDLL_ERR_REPLY, "the server sent a reply of another command or without the data asked for"},
    {KIVDLL_ERR_SIZE, "the server announced a size outside 0..64 MiB"},
    {KIVDLL_ERR_CLOSED, "the slot was closed while the request was under way"},
    {KIVDLL_ERR_DEADLINE, "the whole request took longer than its limit"},
};

// Scans the table from the top and never gives null, so a caller can print the result unchecked.
const char* TextOf(int code) {
    for (const CodeText& entry : kTexts) {
        if (entry.code == code) return entry.text;
    }
    // For codes without an entry the sign decides: negative ones read as failures, while zero or
    // positive ones claim nothing.
    return code < 0 ? "failed" : "unknown code";
}

}  // namespace

extern "C" {

// The pointer stays valid while the library is loaded; the caller must not free it.
KIVDLL_API const char* KivClient_Version(void) {
    return kVersionText;
}

// Touches only constant data, so it needs no server slot or connection and may run on several
// threads at once.
KIVDLL_API const char* KivClient_StrError(int code) {
    return TextOf(code);
}

}  // extern "C"
