// Connection states keep the WinSock error numbers that callers of the
// library test for; these are those numbers and the translation of the
// POSIX errors (errno and name-resolution results) into them.
#pragma once

#include <cstdint>

namespace kivdll {

inline constexpr int32_t kCodeSuccess = 0;
inline constexpr int32_t kCodeIoPending = 997;  // operation still under way
inline constexpr int32_t kCodeInterrupted = 10004;
inline constexpr int32_t kCodeBadDescriptor = 10009;
inline constexpr int32_t kCodeAccessDenied = 10013;
inline constexpr int32_t kCodeBadAddress = 10014;
inline constexpr int32_t kCodeInvalidArgument = 10022;
inline constexpr int32_t kCodeTooManySockets = 10024;
inline constexpr int32_t kCodeWouldBlock = 10035;
inline constexpr int32_t kCodeInProgress = 10036;
inline constexpr int32_t kCodeAlready = 10037;
inline constexpr int32_t kCodeNotSocket = 10038;
inline constexpr int32_t kCodeMessageSize = 10040;
inline constexpr int32_t kCodeProtocolOption = 10042;
inline constexpr int32_t kCodeProtocolNotSupported = 10043;
inline constexpr int32_t kCodeOperationNotSupported = 10045;
inline constexpr int32_t kCodeFamilyNotSupported = 10047;
inline constexpr int32_t kCodeAddressInUse = 10048;
inline constexpr int32_t kCodeAddressNotAvailable = 10049;
inline constexpr int32_t kCodeNetworkDown = 10050;
inline constexpr int32_t kCodeNetworkUnreachable = 10051;
inline constexpr int32_t kCodeNetworkReset = 10052;
inline constexpr int32_t kCodeConnectionAborted = 10053;
inline constexpr int32_t kCodeConnectionReset = 10054;
inline constexpr int32_t kCodeNoBuffers = 10055;
inline constexpr int32_t kCodeAlreadyConnected = 10056;
inline constexpr int32_t kCodeNotConnected = 10057;
inline constexpr int32_t kCodeShutdown = 10058;
inline constexpr int32_t kCodeTimedOut = 10060;
inline constexpr int32_t kCodeConnectionRefused = 10061;
inline constexpr int32_t kCodeNameTooLong = 10063;
inline constexpr int32_t kCodeHostDown = 10064;
inline constexpr int32_t kCodeHostUnreachable = 10065;
inline constexpr int32_t kCodeSystemCallFailure = 10107;
inline constexpr int32_t kCodeHostNotFound = 11001;

// The code for an errno value of a socket call (0 stays 0; errors without a
// closer equivalent become kCodeSystemCallFailure).
int32_t SocketErrorCode(int error);

// The code for a getaddrinfo result: any name that does not resolve gives
// kCodeHostNotFound; system errors go through SocketErrorCode with error.
int32_t ResolveErrorCode(int result, int error);

}  // namespace kivdll
