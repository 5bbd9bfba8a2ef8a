// Status polling, alarms and external events. The watchdog poll asks every
// connected server for its changed alarm records (kept in AlarmTable, read
// later without traffic), collects the traffic since the previous poll and,
// in the extended form, tracks the newest journal event of all servers.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "client_library/commands/request_helpers.h"
#include "client_library/frame/export_guard.h"
#include "client_library/frame/now.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "client_library/transport/socket_io.h"

using namespace kivdll;

namespace {

// Word 36 of a watchdog reply: words 40 and time carry the newest event.
constexpr int32_t kEventMarker = 1279828;  // 0x138754
constexpr int kAlarmRecord = static_cast<int>(sizeof(TCamAlarmData));

// The newest event as the extended poll tracks it across servers.
struct EventTracker {
    int* number;
    double* time;
};

// Receives the alarm records a watchdog reply announces and stores them
// from the entry its camera field gives. The table changes only once all
// records arrived.
bool ReceiveAlarms(TRequest& request) {
    const MessageHeader& reply = request.header();
    const int count = reply.word52;
    if (!FitsPart(static_cast<int64_t>(count) * kAlarmRecord)) return false;
    std::vector<TCamAlarmData> records(static_cast<size_t>(count));
    if (!request.Receive(records.data(), count * kAlarmRecord)) return false;
    request.library().AlarmTable.Store(reply.camera, records.data(), count);
    return true;
}

void TrackEvent(const MessageHeader& reply, const EventTracker& event) {
    if (reply.word36 != kEventMarker) {
        *event.time = 0.0;
        *event.number = 0;
    } else if (*event.number < reply.word40) {
        *event.time = reply.time;
        *event.number = reply.word40;
    }
}

// One exchange per connected server; a failed one counts -1 and leaves that
// server's traffic for the next poll. A reply of another command brings no
// alarms but is no failure.
int Watchdog(int* bytes, const EventTracker* event) {
    if (bytes == nullptr) return -1;
    if (event != nullptr && (event->number == nullptr || event->time == nullptr)) return -1;
    *bytes = 0;
    int result = 0;
    TRequest request;
    // A slot given an address whose connection is gone (closed or reset by
    // the server, refused, ...) is a failed server too; a slot still
    // connecting, or opened without an address, is not.
    const int count = request.library().ServerCount;
    for (int slot = 1; slot <= count; ++slot) {
        const TServerDM* server = UsableServer(slot);
        if (server == nullptr || server->connecting) continue;
        const TSocketState state = server->state;
        if (state == ssConnected || state == ssConnecting || state == ssClosing) continue;
        if (!server->hasAddress) continue;
        --result;
    }
    const auto missed = [&](int, TServerDM&) { --result; };
    request.ForEachConnected(
        [&](int, TServerDM& server) {
            const auto fill = [&](MessageHeader& header) {
                if (event == nullptr) return;
                header.time = *event->time;
                header.word40 = *event->number;
                header.word28 = 0;
                header.word36 = 0;
                header.word48 = 0;
                header.word52 = 0;
            };
            if (AskServer(request, server, kCmdWatchdog, fill, {}, Examine::kNo) != Reply::kOk) {
                --result;
                return;
            }
            if (request.ReplyMatches()) {
                if (event != nullptr) TrackEvent(request.header(), *event);
                if (request.header().word52 > 0 && !ReceiveAlarms(request)) {
                    --result;
                    return;
                }
            }
            AddToCounter(*bytes, server.trafficBytes);
            server.trafficBytes = 0;
        },
        missed);
    return result;
}

// At most statusRoom and extraRoom bytes land in status and extra (the old
// form passes kMaxPart, the largest announcement accepted).
int GetCamsStatus(int index, TCamStatusData* status, int statusRoom, unsigned char* extra,
                  int extraRoom, int* statusLen, int* extraLen) {
    if ((status == nullptr && statusRoom > 0) || (extra == nullptr && extraRoom > 0)) return -1;
    if (statusLen != nullptr) *statusLen = 0;
    if (extraLen != nullptr) *extraLen = 0;
    TRequest request;
    const auto fill = [](MessageHeader& header) {
        header.word24 = 0;
        header.word28 = 0;
        header.word36 = 0;
    };
    return StrictReply(
        request, Ask(request, ByIndex(index), kCmdCamsStatus, fill),
        [&](const MessageHeader& reply) {
            const int statusSize = reply.word24;
            const int extraSize = reply.word36;
            // Either announcement above the ceiling fails before
            // anything is written.
            if (!FitsPart(std::max(statusSize, 0)) || !FitsPart(std::max(extraSize, 0))) {
                request.Refuse(KIVDLL_ERR_SIZE);
                return false;
            }
            if (statusSize > 0) {
                if (!ReceiveSized(request, status, statusSize, statusRoom)) return false;
                if (statusLen != nullptr) *statusLen = statusSize;
            }
            if (extraSize > 0) {
                if (!ReceiveSized(request, extra, extraSize, extraRoom)) return false;
                if (extraLen != nullptr) *extraLen = extraSize;
            }
            return true;
        });
}

// A block longer than TNetDIOinfo is cut to it; the rest is dropped before
// the next request.
int GetDGIOStatus(int index, TNetDIOinfo* info) {
    if (info == nullptr) return -1;
    TRequest request;
    TServerDM* server = Choose(request, ByIndex(index));
    if (server == nullptr) return -1;
    if (server->protocolVersion < kVersion702) return 0;
    const auto fill = [](MessageHeader& header) {
        header.word24 = 0;
        header.word28 = 0;
        header.word32 = 0;
        header.word36 = 0;
    };
    return StrictReply(request, AskServer(request, *server, kCmdDgioStatus, fill),
                       [&](const MessageHeader& reply) {
                           if (reply.word32 > 0) {
                               return ReceiveCappedAnnounced(request, info, reply.word32,
                                                             static_cast<int>(sizeof(TNetDIOinfo)));
                           }
                           std::memset(info, 0, sizeof(TNetDIOinfo));
                           return true;
                       });
}

int SetExternalEvent(int camera, bool a, bool b, int c, int d) {
    TRequest request;
    const auto fill = [&](MessageHeader& header) {
        header.camera = camera;
        header.word24 = a ? 1 : 0;
        header.word28 = b ? 1 : 0;
        header.word32 = c;
        header.word36 = d;
    };
    if (Ask(request, ByCamera(camera), kCmdExternalEvent, fill) != Reply::kOk) return -1;
    return request.header().word24;
}

int SetExternalEventX(int index, int value) {
    TRequest request;
    const auto fill = [&](MessageHeader& header) {
        header.word24 = 1;
        header.word28 = value;
    };
    return Ask(request, ByIndex(index), kCmdExternalEventX, fill) == Reply::kOk ? 1 : -1;
}

int AvtoDetect(const char* data, int dataLen, const int* list, int listCount, int camera) {
    const int dataSize = data != nullptr ? dataLen : 0;
    const int count = list != nullptr ? listCount : 0;
    const int64_t listSize = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(int));
    if (listSize > std::numeric_limits<int32_t>::max()) return -1;
    TRequest request;
    const auto fill = [&](MessageHeader& header) {
        header.time = Now();
        header.camera = camera;
        header.word24 = dataSize;
        header.word28 = count;
    };
    const Reply reply = Ask(request, ByCamera(camera), kCmdAvtoDetect, fill,
                            {{data, dataSize}, {list, static_cast<int>(listSize)}}, Examine::kNo);
    return reply == Reply::kOk ? 1 : -1;
}

}  // namespace

extern "C" {

KIVDLL_API int KivClient_WD(int* bytes) {
    return Guarded(-1, [&] { return Watchdog(bytes, nullptr); });
}

KIVDLL_API int KivClient_WD_Ex(int* bytes, int* eventNumber, double* eventTime) {
    return Guarded(-1, [&] {
        const EventTracker event{eventNumber, eventTime};
        return Watchdog(bytes, &event);
    });
}

KIVDLL_API int KivClient_GetAlarmInfo(int camera, TCamAlarmData* out) {
    return out != nullptr && Library().AlarmTable.Read(camera, out) ? 1 : 0;
}

KIVDLL_API int KivClient_GetDMCamStatus(int camera) {
    TCamAlarmData record{};
    if (!Library().AlarmTable.Read(camera, &record)) return 0;
    return record.detectorStatus;
}

KIVDLL_API int KivClient_SetDMCamStatus(int camera, bool on) {
    return Guarded(-1, [&] {
        TRequest request;
        const auto fill = [&](MessageHeader& header) {
            header.time = 0.0;
            header.camera = camera;
            header.word24 = on ? 1 : 0;
        };
        const Reply reply =
            Ask(request, ByCamera(camera), kCmdSetDmCamStatus, fill, {}, Examine::kNo);
        return reply == Reply::kOk ? 1 : -1;
    });
}

KIVDLL_API int KivClient_GetCamsStatus(int index, TCamStatusData* status, unsigned char* extra) {
    return Guarded(-1, [&] {
        return GetCamsStatus(index, status, kMaxPart, extra, kMaxPart, nullptr, nullptr);
    });
}

KIVDLL_API int KivClient_GetCamsStatusN(int index, TCamStatusData* status, int statusRoom,
                                        unsigned char* extra, int extraRoom, int* statusLen,
                                        int* extraLen) {
    return Guarded(-1, [&] {
        return GetCamsStatus(index, status, statusRoom, extra, extraRoom, statusLen, extraLen);
    });
}

KIVDLL_API int KivClient_GetDGIOStatus(int index, TNetDIOinfo* info) {
    return Guarded(-1, [&] { return GetDGIOStatus(index, info); });
}

KIVDLL_API int KivClient_SetExternalEvent(int camera, bool a, bool b, int c, int d) {
    return Guarded(-1, [&] { return SetExternalEvent(camera, a, b, c, d); });
}

KIVDLL_API int KivClient_SetExternalEvent_X(int index, int value) {
    return Guarded(-1, [&] { return SetExternalEventX(index, value); });
}

KIVDLL_API int KivClient_AvtoDetect(const char* data, int dataLen, const int* list, int listCount,
                                    int camera) {
    return Guarded(-1, [&] { return AvtoDetect(data, dataLen, list, listCount, camera); });
}

}  // extern "C"
