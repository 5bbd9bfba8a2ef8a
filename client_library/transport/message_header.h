// The 80-byte message header that starts every request and reply, its magic
// value and the command codes of the protocol.
#pragma once

#include <cstdint>

#include "client_library/include/KivDll.h"

namespace kivdll {

inline constexpr uint32_t kMessageMagic = 1511830;  // 0x171196
inline constexpr int kHeaderSize = static_cast<int>(sizeof(MessageHeader));

// Word 40 of a reply to command 1: the server offers a protocol version.
inline constexpr int32_t kVersionOffer = 1276192;  // 0x137920
// The protocol version from which several commands change their formats.
inline constexpr int kVersion702 = 702;

// Command codes (the reply repeats the request's code).
enum Command : uint16_t {
    kCmdServerData = 1,
    kCmdWatchdog = 2,
    kCmdExternalEvent = 4,
    kCmdCamsStatus = 5,
    kCmdOperatorAnswer = 6,
    kCmdExternalEventX = 7,
    kCmdDgioStatus = 8,
    kCmdBeginCamSet = 16,
    kCmdReadSchedule = 17,
    kCmdWriteSchedule = 18,
    kCmdEndCamSet = 31,
    kCmdReadConfig = 32,
    kCmdWriteConfig = 33,
    kCmdGetRunConfig = 34,
    kCmdDeleteConfig = 35,
    kCmdReadMask = 36,
    kCmdWriteMask = 37,
    kCmdReadCamProgram = 38,
    kCmdWriteCamProgram = 39,
    kCmdReadCamCruise = 40,
    kCmdWriteCamCruiseCurrent = 41,
    kCmdReadCamName = 45,
    kCmdReadCamCurrentParam = 46,
    kCmdWriteCamParam = 47,
    kCmdProtocolItemCount = 48,
    kCmdProtocolGetStartItem = 49,
    kCmdProtocolReadEx = 50,
    kCmdProtocolRead = 52,
    kCmdProtocolFindItem = 53,
    kCmdReadIndexDia = 54,
    kCmdGetProtocolEvent = 57,
    kCmdSetDmCamStatus = 64,
    kCmdLivePictures = 243,
    kCmdCamSetData = 244,
    kCmdSetFastDigitCam = 248,
    kCmdCamTele = 1041,
    kCmdExtPultSwitchCam = 1057,
    kCmdSetPointOfInterest = 1073,
    kCmdSetOperator = 1074,
    kCmdGetHandleActions = 1075,
    kCmdAction = 1076,
    kCmdAvtoDetect = 1808,
    kCmdReadDioParam = 2064,
};

// Archive commands: the archive kind's code in the high byte, the operation
// in the low byte.
enum ArchiveOperation : uint16_t {
    kArchOpen = 0x10,
    kArchInfo = 0x11,
    kArchFind = 0x12,
    kArchClose = 0x1F,
    kArchReadNext = 0x23,
    kArchReadPrev = 0x24,
};

// Command code of an archive operation for kind 0..3; 0 for other kinds.
constexpr uint16_t ArchiveCommand(int kind, ArchiveOperation operation) {
    constexpr uint16_t kKindCodes[4] = {1, 2, 3, 6};
    if (kind < 0 || kind > 3) return 0;
    return static_cast<uint16_t>(kKindCodes[kind] << 8 | operation);
}

// True when a received header carries the magic and the given command.
inline bool IsReplyTo(const MessageHeader& header, uint16_t command) {
    return header.magic == kMessageMagic && header.command == command;
}

}  // namespace kivdll
