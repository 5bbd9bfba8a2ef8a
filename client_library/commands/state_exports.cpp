// KivClient_State, KivClient_StateEx and KivClient_LastError: what a server
// slot records. They read atomics only, so they answer at once, also while a
// request is under way. KivClient_SetTimeouts(Ex) and KivClient_GetTimeoutsN
// set and read the time limits.
#include <algorithm>
#include <cstring>

#include "client_library/commands/client_library.h"
#include "client_library/frame/export_guard.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/timeouts.h"

using namespace kivdll;

extern "C" {

KIVDLL_API int KivClient_State(TSocketState* state, int index) {
    return KivClient_StateEx(state, index, nullptr, nullptr);
}

// Hands index back whether or not the slot has a usable server, so the outcome must be read from
// state. Without one, state becomes ssClosed but sent keeps the caller's old value.
KIVDLL_API int KivClient_StateEx(TSocketState* state, int index, int* sent, int64_t* reserved) {
    (void)reserved;
    return Guarded(index, [&] {
        const TServerDM* server = UsableServer(index);
        if (state != nullptr) *state = server != nullptr ? server->state.load() : ssClosed;
        if (server != nullptr && sent != nullptr) *sent = server->sentCount;
        return index;
    });
}

KIVDLL_API int KivClient_LastError(int index) {
    return Guarded(0, [&] {
        const TServerDM* server = UsableServer(index);
        // A slot without a usable server also gives 0, so 0 does not prove that a server is there.
        return server != nullptr ? static_cast<int>(server->lastError) : 0;
    });
}

KIVDLL_API int KivClient_SetTimeouts(int connectMs, int pieceMs) {
    return Guarded(
        -1, [&] { return SetTimeouts(ProcessTimeouts(), connectMs, pieceMs, 0, false) ? 1 : -1; });
}

KIVDLL_API int KivClient_SetTimeoutsEx(int index, int connectMs, int pieceMs, int requestMs) {
    return Guarded(-1, [&] {
        // Index 0 stands for the process-wide limits, the ones KivClient_SetTimeouts changes, not
        // for a server slot.
        if (index == 0) {
            return SetTimeouts(ProcessTimeouts(), connectMs, pieceMs, requestMs, false) ? 1 : -1;
        }
        TServerDM* server = UsableServer(index);
        if (server == nullptr) return -1;
        return SetTimeouts(server->timeouts, connectMs, pieceMs, requestMs, true) ? 1 : -1;
    });
}

KIVDLL_API int KivClient_GetTimeoutsN(int index, int* values, int room, int* len) {
    return Guarded(-1, [&] {
        const TTimeouts* own = nullptr;
        if (index != 0) {
            const TServerDM* server = UsableServer(index);
            if (server == nullptr) return -1;
            own = &server->timeouts;
        }
        // A null buffer passes when room is 0 or less, which lets a caller ask for the size
        // through len first.
        if (values == nullptr && room > 0) return -1;
        // Index 0 takes the same lookups as a server, with all three limits deferred to the
        // process.
        const TTimeouts none{kUseProcessWide, kUseProcessWide, kUseProcessWide};
        const TTimeouts& slot = own != nullptr ? *own : none;
        const int32_t inForce[] = {ConnectTimeoutMs(slot), PieceTimeoutMs(slot),
                                   RequestTimeoutMs(slot)};
        const int size = static_cast<int>(sizeof inForce);
        if (len != nullptr) *len = size;
        // Both room and len count bytes, not values: len gets the full 12 even when less is
        // copied. With room 8, the connect and piece limits are copied and the request limit is
        // left out.
        if (room > 0) std::memcpy(values, inForce, static_cast<size_t>(std::min(room, size)));
        return 1;
    });
}

}  // extern "C"
