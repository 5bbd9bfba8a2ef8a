// The servers' event journal: entry counts and numbers, reads of entries,
// the latest event's text and a time diagram. The library moves entries
// between server and caller without looking into them. Every reply is
// checked; any failure gives -1.
#include <cstdint>

#include "client_library/commands/request_helpers.h"
#include "client_library/frame/export_guard.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"

using namespace kivdll;

namespace {

// Longest event text; the caller's buffer holds it and the terminator.
constexpr int kEventTextRoom = 511;

// The commands whose only answer is word 24 of the reply.
template <typename Fill = NoFields>
int AskWord24(int index, uint16_t command, Fill&& fill = NoFields{}) {
    TRequest request;
    if (Ask(request, ByIndex(index), command, fill) != Reply::kOk) return -1;
    return request.header().word24;
}

void Report(int* len, int value) {
    if (len != nullptr) *len = value;
}

// Receives the data of a reply into buf: sized, cut to room with the rest
// read away now (and *len = the size announced); else cut to room with the
// rest left for the next request to drop. A reply without data fails.
bool ReceiveEntry(TRequest& request, void* buf, int room, int* len, bool sized) {
    const int size = request.header().word24;
    if (size <= 0) {
        request.Refuse(KIVDLL_ERR_REPLY);
        return false;
    }
    if (sized ? !ReceiveSized(request, buf, size, room)
              : !ReceiveCappedAnnounced(request, buf, size, room)) {
        return false;
    }
    Report(len, size);
    return true;
}

int ProtocolRead(int index, const int* item, void* buf, int room, int* len, bool sized) {
    if (item == nullptr || (buf == nullptr && (room > 0 || !sized))) return -1;
    Report(len, 0);
    TRequest request;
    const auto fill = [&](MessageHeader& header) { header.word24 = *item; };
    if (Ask(request, ByIndex(index), kCmdProtocolRead, fill) != Reply::kOk) return -1;
    if (!ReceiveEntry(request, buf, room, len, sized)) return -1;
    return request.header().word28;
}

int ProtocolReadEx(int index, int selector, int64_t position, double time, int* cursor, void* buf,
                   int bufLen, int* len, bool sized) {
    if (cursor == nullptr) return -1;
    Report(len, 0);
    TRequest request;
    const int room = buf != nullptr ? bufLen : 0;
    const auto fill = [&](MessageHeader& header) {
        header.word24 = selector;
        header.word28 = *cursor;
        const auto bits = static_cast<uint64_t>(position);
        header.word32 = static_cast<int32_t>(static_cast<uint32_t>(bits));
        header.word36 = static_cast<int32_t>(static_cast<uint32_t>(bits >> 32));
        header.word40 = room;
        header.time = time;
    };
    if (Ask(request, ByIndex(index), kCmdProtocolReadEx, fill, {{buf, room}}) != Reply::kOk) {
        return -1;
    }
    // The reply comes back into the same buffer, cut to its length.
    if (!ReceiveEntry(request, buf, room, len, sized)) return -1;
    *cursor = request.header().word28;
    return request.header().word32;
}

int GetProtocolEvent(int index, char* text) {
    if (text == nullptr) return -1;
    TRequest request;
    const auto fill = [](MessageHeader& header) { header.word24 = 0; };
    if (Ask(request, ByIndex(index), kCmdGetProtocolEvent, fill) != Reply::kOk) return -1;
    if (!ReceiveText(request, text, request.header().word24, kEventTextRoom)) return -1;
    return request.header().word28;
}

// At most room bytes of the diagram land in diagram (the old form passes
// kMaxPart, the largest announcement accepted).
int ReadIndexDia(int index, int a, int b, double timeA, double timeB, unsigned short* diagram,
                 int room, int c, int* len) {
    if (diagram == nullptr && room > 0) return -1;
    Report(len, 0);
    TRequest request;
    const auto fill = [&](MessageHeader& header) {
        header.word24 = 0;
        header.word28 = c;
        header.word32 = a;
        header.word36 = b;
        header.time56 = timeB;
        header.time64 = timeA;
    };
    if (Ask(request, ByIndex(index), kCmdReadIndexDia, fill) != Reply::kOk) return -1;
    const int size = request.header().word24;
    if (size > 0) {
        if (!ReceiveSized(request, diagram, size, room)) return -1;
        Report(len, size);
    }
    return request.header().word32;
}

}  // namespace

extern "C" {

KIVDLL_API int KivClient_ProtocolItemCount(int index) {
    return Guarded(-1, [&] { return AskWord24(index, kCmdProtocolItemCount); });
}

KIVDLL_API int KivClient_ProtocolGetStartItem(int index) {
    return Guarded(-1, [&] { return AskWord24(index, kCmdProtocolGetStartItem); });
}

KIVDLL_API int KivClient_ProtocolFindItem(int index, double time, bool direction) {
    return Guarded(-1, [&] {
        return AskWord24(index, kCmdProtocolFindItem, [&](MessageHeader& header) {
            header.time = time;
            header.word24 = direction ? 1 : 0;
        });
    });
}

KIVDLL_API int KivClient_ProtocolRead(int index, int* item, void* buf, int room) {
    return Guarded(-1, [&] { return ProtocolRead(index, item, buf, room, nullptr, false); });
}

KIVDLL_API int KivClient_ProtocolReadN(int index, int* item, void* buf, int room, int* len) {
    return Guarded(-1, [&] { return ProtocolRead(index, item, buf, room, len, true); });
}

KIVDLL_API int KivClient_ProtocolReadEx(int index, int selector, int64_t position, double time,
                                        int* cursor, void* buf, int bufLen) {
    return Guarded(-1, [&] {
        return ProtocolReadEx(index, selector, position, time, cursor, buf, bufLen, nullptr, false);
    });
}

KIVDLL_API int KivClient_ProtocolReadExN(int index, int selector, int64_t position, double time,
                                         int* cursor, void* buf, int bufLen, int* len) {
    return Guarded(-1, [&] {
        return ProtocolReadEx(index, selector, position, time, cursor, buf, bufLen, len, true);
    });
}

KIVDLL_API int KivClient_GetProtocolEvent(int index, char* text) {
    return Guarded(-1, [&] { return GetProtocolEvent(index, text); });
}

KIVDLL_API int KivClient_ReadIndexDia(int index, int a, int b, double timeA, double timeB,
                                      unsigned short* diagram, int c) {
    return Guarded(
        -1, [&] { return ReadIndexDia(index, a, b, timeA, timeB, diagram, kMaxPart, c, nullptr); });
}

KIVDLL_API int KivClient_ReadIndexDiaN(int index, int a, int b, double timeA, double timeB,
                                       unsigned short* diagram, int room, int c, int* len) {
    return Guarded(-1,
                   [&] { return ReadIndexDia(index, a, b, timeA, timeB, diagram, room, c, len); });
}

}  // extern "C"
