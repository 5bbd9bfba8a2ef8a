/* KivDll: client of the video servers' TCP protocol, for up to 63 servers at
 * once. Every export returns an int: -1 for no usable server, not connected,
 * a failed transfer or a rejected reply; 0 for nothing done; 1 for success;
 * some return a value from the reply. Servers are addressed by slot index
 * 1..63 or by a global camera number. Records are little-endian and packed.
 * The exports may be called from any thread; networked calls run one at a
 * time. Valid C (C11 and later) and C++. */
#ifndef KIVDLL_H
#define KIVDLL_H

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(__GNUC__)
#define KIVDLL_API __attribute__((visibility("default")))
#else
#define KIVDLL_API
#endif

#ifdef __cplusplus
#define KIVDLL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define KIVDLL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Connection state of a server slot, a 32-bit value: one of the named values
 * below or, after a failed socket operation, the WinSock-compatible error
 * code of that operation (for example 10054 after a reset by the peer).
 * Value 4 is never produced. */
typedef int32_t TSocketState;
enum {
    ssClosed = 0,       /* no connection (never opened, or closed) */
    ssConnecting = 1,   /* socket created, connect under way */
    ssClosing = 2,      /* a close was requested and is under way */
    ssConnected = 3,    /* connected; requests are only sent in this state */
    ssHostNotFound = 5, /* host name not found or host unreachable */
    ssRefused = 6       /* the server refused the connection */
};

#pragma pack(push, 1)

/* The server's description (152 bytes). Only the first three fields are
 * interpreted; camera numbers are global across servers, each server serving
 * firstCamera..lastCamera. The rest is passed on as the server sent it. */
typedef struct TServerData {
    int32_t firstCamera;
    int32_t lastCamera;
    int32_t cameraCount;
    unsigned char rest[140];
} TServerData;

/* The 80-byte header of every request and reply. */
typedef struct MessageHeader {
    uint32_t magic;   /* always 1511830 */
    int32_t length;   /* whole message in bytes, header included */
    uint16_t command; /* command code; a reply repeats the request's */
    uint16_t version; /* negotiated protocol version, 0 = none */
    int32_t camera;   /* camera number, first index or record count */
    double time;      /* local time as days since 1899-12-30 */
    int32_t word24;   /* command-specific words */
    int32_t word28;
    int32_t word32;
    int32_t word36;
    int32_t word40;
    int32_t word44;
    int32_t word48;
    int32_t word52;
    double time56; /* command-specific times */
    double time64;
    char tag[8]; /* eight bytes of a caller's text, no terminator */
} MessageHeader;

#pragma pack(pop)

KIVDLL_STATIC_ASSERT(sizeof(TServerData) == 152, "TServerData is 152 bytes");
KIVDLL_STATIC_ASSERT(offsetof(TServerData, cameraCount) == 8, "cameraCount at offset 8");
KIVDLL_STATIC_ASSERT(sizeof(MessageHeader) == 80, "MessageHeader is 80 bytes");
KIVDLL_STATIC_ASSERT(offsetof(MessageHeader, time) == 16, "time at offset 16");
KIVDLL_STATIC_ASSERT(offsetof(MessageHeader, word24) == 24, "word 24 at offset 24");
KIVDLL_STATIC_ASSERT(offsetof(MessageHeader, word52) == 52, "word 52 at offset 52");
KIVDLL_STATIC_ASSERT(offsetof(MessageHeader, time56) == 56, "time 56 at offset 56");
KIVDLL_STATIC_ASSERT(offsetof(MessageHeader, tag) == 72, "tag at offset 72");
KIVDLL_STATIC_ASSERT(sizeof(TSocketState) == 4, "TSocketState is 32 bits");

/* ---- State of a server slot ---- */

/* *state = the slot's state, 0 when the index is unusable. Returns index. */
KIVDLL_API int KivClient_State(TSocketState* state, int index);

/* As KivClient_State; when the slot holds a record also *sent = the number of
 * messages sent on it. reserved is accepted and not used. Returns index. */
KIVDLL_API int KivClient_StateEx(TSocketState* state, int index, int* sent, int64_t* reserved);

/* ---- Connections ---- */

/* Takes the next slot, stores the address and starts connecting in the
 * background (watch KivClient_State). Names and addresses longer than 1023
 * characters are cut. maxRateKB of 0 or less means no rate limit. Returns the
 * slot 1..63, or -1 when 63 servers are open. */
KIVDLL_API int KivClient_OpenServer(const char* hostName, const char* ipAddress, int port,
                                    int maxRateKB, int streamParam);

/* As KivClient_OpenServer; presetVersion is the protocol version the
 * connection adopts when the server offers one (see KivClient_DataEx). */
KIVDLL_API int KivClient_OpenServerEx(const char* hostName, const char* ipAddress, int port,
                                      int maxRateKB, int streamParam, unsigned short presetVersion);

/* Reconnects a server that is neither connected nor connecting. Always 1. */
KIVDLL_API int KivClient_RepairConnection(int index);

/* Closes every connection; the next open takes slot 1 again. Returns 0. */
KIVDLL_API int KivClient_CloseAll(void);

/* Asks the server for its description (first 8 bytes of tag go out in the
 * header). Returns word 28 of the reply; -1 index above the open servers,
 * -2 empty slot, -3 not connected, -4 send failed, -5 no reply, -6 wrong
 * reply or server data not received. */
KIVDLL_API int KivClient_Data(TServerData* out, const char* tag, int index);

/* As KivClient_Data, also receiving the extra block the server announces
 * into extra (room for it is the caller's; with a null extra the block is
 * read and dropped), and negotiating the protocol version: when the server
 * offers one and none is set yet, the connection adopts the preset version
 * given at opening and asks again with it. Returns the connection's protocol
 * version, or -1. */
KIVDLL_API int KivClient_DataEx(TServerData* out, const char* tag, int index, char* extra);

#ifdef __cplusplus
}
#endif

#endif /* KIVDLL_H */
