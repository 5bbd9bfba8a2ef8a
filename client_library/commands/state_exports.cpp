// KivClient_State and KivClient_StateEx: the state of a server slot.
#include <mutex>

#include "client_library/commands/client_library.h"
#include "client_library/frame/export_guard.h"
#include "client_library/include/KivDll.h"

using namespace kivdll;

extern "C" {

KIVDLL_API int KivClient_State(TSocketState* state, int index) {
    return KivClient_StateEx(state, index, nullptr, nullptr);
}

KIVDLL_API int KivClient_StateEx(TSocketState* state, int index, int* sent, int64_t* reserved) {
    (void)reserved;
    return Guarded(index, [&] {
        TClientLibrary& library = Library();
        std::lock_guard lock(library.ClientLock);
        const TServerDM* server = UsableServer(index);
        if (state != nullptr) *state = server != nullptr ? server->state.load() : ssClosed;
        if (server != nullptr && sent != nullptr) *sent = server->sentCount;
        return index;
    });
}

}  // extern "C"
