// KivClient_Data and KivClient_DataEx (command 1): the server's description
// (its camera range) and the negotiation of the protocol version.
#include <algorithm>
#include <cstring>

#include "client_library/commands/request_helpers.h"
#include "client_library/frame/export_guard.h"
#include "client_library/frame/now.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"

using namespace kivdll;

namespace {

constexpr int kServerDataSize = static_cast<int>(sizeof(TServerData));

// Receives an announced server description into the record and hands it to
// the caller. Only the record's 152 bytes are kept; the rest of a longer
// announcement is read away, so that a payload after it starts where it should.
bool ReceiveServerData(TRequest& request, int announced, TServerData* out) {
    TServerDM& server = request.server();
    if (!request.ReceiveCapped(&server.serverData, announced, kServerDataSize)) return false;
    if (!request.Skip(announced - kServerDataSize)) return false;
    server.firstCamera = server.serverData.firstCamera;
    server.lastCamera = server.serverData.lastCamera;
    if (out != nullptr) std::memcpy(out, &server.serverData, sizeof server.serverData);
    return true;
}

void ClearCameraCount(TServerData* out) {
    if (out != nullptr) out->cameraCount = 0;
}

int Data(TServerData* out, const char* tag, int index) {
    TRequest request;
    if (index < 0 || index > request.library().ServerCount) return -1;
    TServerDM* server = request.library().ServerTable.At(index);  // slot 0 is always empty
    if (server == nullptr || server->released) return -2;
    if (server->state != ssConnected) return -3;
    if (!request.Take(*server)) return -5;
    if (server->state != ssConnected) return -3;

    MessageHeader& header = request.Begin(*server, kCmdServerData);
    header.time = Now();
    SetTag(header, tag);
    header.word24 = 0;
    if (!request.Send()) return -4;
    if (!request.ReceiveReply()) return -5;
    ClearCameraCount(out);
    if (!request.ReplyMatches()) {
        request.Refuse(KIVDLL_ERR_REPLY);
        return -6;
    }
    // A reply without server data answers nothing that was asked.
    if (header.word24 <= 0) {
        request.Refuse(KIVDLL_ERR_REPLY);
        return -6;
    }
    if (!ReceiveServerData(request, header.word24, out)) return -6;
    return header.word28;
}

// At most extraRoom bytes of the extra block land in extra (the old form
// passes kMaxPart, the largest announcement accepted); *extraLen gets its
// announced size.
int DataEx(TServerData* out, const char* tag, int index, char* extra, int extraRoom,
           int* extraLen) {
    if (extra == nullptr) extraRoom = 0;
    if (extraLen != nullptr) *extraLen = 0;
    TRequest request;
    TServerDM* server = request.ConnectedByIndex(index);
    if (server == nullptr) return -1;
    for (;;) {
        MessageHeader& header = request.Begin(*server, kCmdServerData);
        header.time = Now();
        SetTag(header, tag);
        header.word24 = 0;
        header.word32 = 0;
        header.word36 = 0;
        header.word40 = 0;
        if (!request.Send() || !request.ReceiveReply()) return -1;
        ClearCameraCount(out);
        if (!request.ReplyMatches()) return -1;
        const int dataSize = header.word24;
        const int extraSize = header.word32;
        // An announcement above the ceiling fails before anything is written.
        if (dataSize > kMaxPart || extraSize > kMaxPart) {
            request.Refuse(KIVDLL_ERR_SIZE);
            return -1;
        }
        if (dataSize > 0 && !ReceiveServerData(request, dataSize, out)) return -1;
        if (extraSize > 0) {
            if (!ReceiveSized(request, extra, extraSize, extraRoom)) return -1;
            if (extraLen != nullptr) *extraLen = extraSize;
        }
        if (header.word40 != kVersionOffer || server->protocolVersion != 0) break;
        server->protocolVersion = server->presetVersion;
        if (server->protocolVersion == 0) break;
        // The repeated request carries the adopted version.
    }
    return server->protocolVersion;
}

}  // namespace

extern "C" {

KIVDLL_API int KivClient_Data(TServerData* out, const char* tag, int index) {
    return Guarded(-1, [&] { return Data(out, tag, index); });
}

KIVDLL_API int KivClient_DataEx(TServerData* out, const char* tag, int index, char* extra) {
    return Guarded(-1, [&] { return DataEx(out, tag, index, extra, kMaxPart, nullptr); });
}

KIVDLL_API int KivClient_DataExN(TServerData* out, const char* tag, int index, char* extra,
                                 int extraRoom, int* extraLen) {
    return Guarded(-1, [&] { return DataEx(out, tag, index, extra, extraRoom, extraLen); });
}

}  // extern "C"
