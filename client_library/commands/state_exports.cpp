// KivClient_State, KivClient_StateEx and KivClient_LastError: what a server
// slot records. They read atomics only, so they answer at once, also while a
// request holds ClientLock. KivClient_SetTimeouts sets the time limits.
#include "client_library/commands/client_library.h"
#include "client_library/frame/export_guard.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/timeouts.h"

using namespace kivdll;

extern "C" {

KIVDLL_API int KivClient_State(TSocketState* state, int index) {
    return KivClient_StateEx(state, index, nullptr, nullptr);
}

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
        return server != nullptr ? static_cast<int>(server->lastError) : 0;
    });
}

KIVDLL_API int KivClient_SetTimeouts(int connectMs, int pieceMs) {
    return SetTimeouts(connectMs, pieceMs) ? 1 : -1;
}

}  // extern "C"
