// Camera control and operator actions: camera functions, cruise routes,
// points of interest, the operator at a camera, the external console, the
// fast digital channel, and the servers' hand-operated actions.
// Index-addressed commands need only a connected server in the slot;
// camera-addressed ones go to the server of the camera.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "client_library/commands/request_helpers.h"
#include "client_library/frame/export_guard.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"

using namespace kivdll;

namespace {

constexpr int kTeleParams = 16;
constexpr int kActionRecords = 1024;
constexpr int kActionRecord = static_cast<int>(sizeof(T_CharArray));

// Commands that only want any reply header: 1, or -1.
template <typename Fill>
int Notify(ServerChoice choice, uint16_t command, Fill&& fill) {
    TRequest request;
    return Ask(request, choice, command, fill, {}, Examine::kNo) == Reply::kOk ? 1 : -1;
}

// Commands whose result is a word of any reply header, or `failure`.
template <typename Fill>
int NotifyForWord(ServerChoice choice, uint16_t command, Fill&& fill, int32_t MessageHeader::*word,
                  int failure, std::initializer_list<Payload> payloads = {}) {
    TRequest request;
    if (Ask(request, choice, command, fill, payloads, Examine::kNo) != Reply::kOk) return failure;
    // The header is packed and may sit at any address: read the word from an
    // aligned copy.
    alignas(int32_t) MessageHeader copy;
    std::memcpy(&copy, &request.header(), sizeof copy);
    return copy.*word;
}

// camera, word 28 = a, word 32 = b.
auto CameraPair(int camera, int a, int b) {
    return [=](MessageHeader& header) {
        header.camera = camera;
        header.word28 = a;
        header.word32 = b;
    };
}

int ReadCamCruise(int camera, void* buf, int* len) {
    if (len == nullptr || (buf == nullptr && *len > 0)) return -1;
    const int room = *len;
    *len = 0;
    TRequest request;
    const auto fill = [&](MessageHeader& header) {
        header.time = 0.0;
        header.camera = camera;
    };
    return StrictReply(request, Ask(request, ByCamera(camera), kCmdReadCamCruise, fill),
                       [&](const MessageHeader& reply) {
                           if (reply.word24 <= 0) return true;
                           if (!ReceiveSized(request, buf, reply.word24, room)) return false;
                           *len = reply.word24;  // the full size, whatever the room
                           return true;
                       });
}

// The actions of every connected server, numbered slot x 65536 + the
// server's number. Once the caller's 1024 records are full, further records
// overwrite the last one.
int GetHandleActionEnabled(T_CharArray* actions) {
    if (actions == nullptr) return 0;
    TRequest request;
    int next = 0;
    int result = 0;
    request.ForEachConnected([&](int slot, TServerDM& server) {
        if (AskServer(request, server, kCmdGetHandleActions, kNoFields) != Reply::kOk) return;
        const int count = request.header().word24;
        if (count <= 0) return;
        if (!FitsPart(static_cast<int64_t>(count) * kActionRecord)) return;
        for (int i = 0; i < count; ++i) {
            T_CharArray& record = actions[next];
            if (!request.Receive(&record, kActionRecord)) return;
            const auto numbered =
                static_cast<uint32_t>(record.action) + static_cast<uint32_t>(slot) * 65536u;
            record.action = static_cast<int32_t>(numbered);
            result = 1;
            next = std::min(next + 1, kActionRecords - 1);
        }
    });
    return result;
}

int OperatorAns(const char* tag, bool answer, int value) {
    TRequest request;
    int result = 0;
    request.ForEachConnected([&](int, TServerDM& server) {
        const auto fill = [&](MessageHeader& header) {
            SetTag(header, tag);
            header.word24 = answer ? 1 : 0;
            header.word28 = value;
        };
        if (AskServer(request, server, kCmdOperatorAnswer, fill, {}, Examine::kNo) == Reply::kOk) {
            result = 1;
        }
    });
    return result;
}

}  // namespace

extern "C" {

KIVDLL_API int KivClient_KivCamTele(int index, int camera, TKivTeleFunction function,
                                    const unsigned char* params) {
    return Guarded(0, [&] {
        const auto fill = [&](MessageHeader& header) {
            header.camera = camera;
            header.word24 = kTeleParams;
            header.word28 = function;
        };
        return NotifyForWord(InSlot(index), kCmdCamTele, fill, &MessageHeader::word28, 0,
                             {{params, kTeleParams}});
    });
}

KIVDLL_API int KivClient_ExtPultSwitchCam(int index, int camera) {
    return Guarded(-1, [&] {
        const auto fill = [&](MessageHeader& header) {
            header.camera = camera;
            header.word24 = kTeleParams;
        };
        return NotifyForWord(InSlot(index), kCmdExtPultSwitchCam, fill, &MessageHeader::word28, -1);
    });
}

KIVDLL_API int KivClient_Action(int index, int action) {
    return Guarded(-1, [&] {
        return Notify(InSlot(index), kCmdAction,
                      [&](MessageHeader& header) { header.word24 = action; });
    });
}

KIVDLL_API int KivClient_ReadCamCruise(int camera, void* buf, int* len) {
    return Guarded(-1, [&] { return ReadCamCruise(camera, buf, len); });
}

KIVDLL_API int KivClient_WriteCamCruiseCurrent(int camera, int number) {
    return Guarded(-1, [&] {
        // Routes count from 0 for the caller and from 1 on the wire.
        return Notify(ByCamera(camera), kCmdWriteCamCruiseCurrent, [&](MessageHeader& header) {
            header.time = 0.0;
            header.camera = camera;
            header.word24 = WrappingAdd(number, 1);
        });
    });
}

KIVDLL_API int KivClient_SetPointOfInterest(int camera, int a, int b) {
    return Guarded(-1, [&] {
        return NotifyForWord(ByCamera(camera), kCmdSetPointOfInterest, CameraPair(camera, a, b),
                             &MessageHeader::word24, -1);
    });
}

KIVDLL_API int KivClient_SetOperator(int camera, int a, int b) {
    return Guarded(
        -1, [&] { return Notify(ByCamera(camera), kCmdSetOperator, CameraPair(camera, a, b)); });
}

KIVDLL_API int KivClient_SetFastDigitCam(int camera) {
    return Guarded(-1, [&] {
        return Notify(ByCamera(camera), kCmdSetFastDigitCam,
                      [&](MessageHeader& header) { header.camera = camera; });
    });
}

KIVDLL_API int KivClient_GetHandleActionEnabled(T_CharArray* actions) {
    return Guarded(0, [&] { return GetHandleActionEnabled(actions); });
}

KIVDLL_API int KivClient_OperatorAns(const char* tag, bool answer, int value) {
    return Guarded(0, [&] { return OperatorAns(tag, answer, value); });
}

}  // extern "C"
