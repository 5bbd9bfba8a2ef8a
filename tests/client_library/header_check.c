/* The public header compiled as C: the records have the same layout as in
 * C++ and every export is declared with C linkage. */
#include "client_library/include/KivDll.h"

_Static_assert(sizeof(TServerData) == 152, "TServerData size");
_Static_assert(sizeof(MessageHeader) == 80, "MessageHeader size");
_Static_assert(offsetof(MessageHeader, tag) == 72, "tag offset");

int KivHeaderCheckFromC(void) {
    int (*state)(TSocketState*, int) = KivClient_State;
    int (*stateEx)(TSocketState*, int, int*, int64_t*) = KivClient_StateEx;
    int (*open)(const char*, const char*, int, int, int) = KivClient_OpenServer;
    int (*openEx)(const char*, const char*, int, int, int, unsigned short) = KivClient_OpenServerEx;
    int (*repair)(int) = KivClient_RepairConnection;
    int (*closeAll)(void) = KivClient_CloseAll;
    int (*data)(TServerData*, const char*, int) = KivClient_Data;
    int (*dataEx)(TServerData*, const char*, int, char*) = KivClient_DataEx;
    bool flag = true;
    return state && stateEx && open && openEx && repair && closeAll && data && dataEx && flag;
}
