/* KivDll: client of the video servers' TCP protocol, for up to 63 servers at
 * once. Every export returns an int: -1 for no usable server, not connected,
 * a failed transfer or a rejected reply; 0 for nothing done; 1 for success;
 * some return a value from the reply. Servers are addressed by slot index
 * 1..63 or by a global camera number. Records are little-endian and packed.
 * The exports may be called from any thread; calls on different servers run
 * at the same time (see "Threads and blocking"). Valid C (C11 and later) and
 * C++. */
#ifndef KIVDLL_H
#define KIVDLL_H

/* Version of this header and of the library built with it. */
#define KIVDLL_VERSION_MAJOR 1
#define KIVDLL_VERSION_MINOR 1
#define KIVDLL_VERSION_PATCH 0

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

/* The forms that write as much as the server sends are marked deprecated for
 * callers that define KIVDLL_WARN_UNSIZED before including this header; each
 * names the sized form to use instead. */
#if defined(KIVDLL_WARN_UNSIZED) && defined(__GNUC__)
#define KIVDLL_UNSIZED(sized) __attribute__((deprecated("use " #sized ", which is told the room")))
#else
#define KIVDLL_UNSIZED(sized)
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

#pragma pack(push, 1)

/* One camera of a live-picture request (48 bytes, the form below protocol
 * version 702). Bytes 0..15 and 24..35 carry what the caller asks for and
 * what the server reports; the library passes them unchanged. The size
 * fields give the size of each picture part; 0 or less means absent. */
typedef struct TRealCamReqFromServer {
    unsigned char request[16]; /* offsets 0..15 */
    int32_t size16;            /* part 16 */
    int32_t size20;            /* part 20 (handed to the caller by the older form) */
    unsigned char report[12];  /* offsets 24..35 */
    int32_t size36;
    int32_t size40;
    int32_t size44;
} TRealCamReqFromServer;

/* The long form (72 bytes, protocol version 702 and later): the 48 bytes of
 * the short form, then bytes 48..63 passed unchanged, the size of part 64 and
 * four more bytes passed unchanged. */
typedef struct TRealCamReqFromServerEX {
    unsigned char request[16];
    int32_t size16;
    int32_t size20;
    unsigned char report[12];
    int32_t size36;
    int32_t size40;
    int32_t size44;
    unsigned char more[16]; /* offsets 48..63 */
    int32_t size64;
    unsigned char tail[4]; /* offsets 68..71 */
} TRealCamReqFromServerEX;

/* The alarm record of one camera (40 bytes) as the watchdog poll reports it.
 * Byte 0 is the camera's detector status; the rest is the server's. */
typedef struct TCamAlarmData {
    unsigned char detectorStatus;
    unsigned char rest[39];
} TCamAlarmData;

/* Digital input/output status of a server (3088 bytes, the server's layout). */
typedef struct TNetDIOinfo {
    unsigned char data[3088];
} TNetDIOinfo;

/* One hand-operated action (264 bytes as the server sends it). The library
 * adds the server's slot number x 65536 to action, so the high 16 bits name
 * the server and the low 16 bits stay the server's action number. */
typedef struct T_CharArray {
    int32_t head;
    int32_t action;
    unsigned char rest[256];
} T_CharArray;

#pragma pack(pop)

/* Camera status block; its size is set by the server (see
 * KivClient_GetCamsStatus). */
typedef struct TCamStatusData TCamStatusData;

/* A camera-control function; the value is the server's and passed unchanged. */
typedef int32_t TKivTeleFunction;

KIVDLL_STATIC_ASSERT(sizeof(TRealCamReqFromServer) == 48, "TRealCamReqFromServer is 48 bytes");
KIVDLL_STATIC_ASSERT(sizeof(TRealCamReqFromServerEX) == 72, "TRealCamReqFromServerEX is 72 bytes");
KIVDLL_STATIC_ASSERT(offsetof(TRealCamReqFromServerEX, size36) == 36, "size36 at offset 36");
KIVDLL_STATIC_ASSERT(offsetof(TRealCamReqFromServerEX, size64) == 64, "size64 at offset 64");
KIVDLL_STATIC_ASSERT(sizeof(TCamAlarmData) == 40, "TCamAlarmData is 40 bytes");
KIVDLL_STATIC_ASSERT(sizeof(TNetDIOinfo) == 3088, "TNetDIOinfo is 3088 bytes");
KIVDLL_STATIC_ASSERT(sizeof(T_CharArray) == 264, "T_CharArray is 264 bytes");
KIVDLL_STATIC_ASSERT(offsetof(T_CharArray, action) == 4, "action number at offset 4");

/* ---- Pointers ----
 * A pointer an export reads or writes must not be NULL unless its comment
 * says "May be NULL"; a NULL where memory is needed makes the export return
 * its failure result (as for an unusable server) without traffic and
 * without writing through any other pointer. */

/* ---- Sized forms ----
 * Where the server decides how much lands in a caller's buffer, the form
 * whose name ends in N is told the room in bytes (right after the buffer it
 * bounds): it writes at most that many bytes, reports the size the server
 * announced, drops the rest and leaves the connection usable. A room of 0
 * (buffer may then be NULL) just asks for the size. The older forms write
 * up to the bound their comment gives. */

/* ---- Library, results and errors ---- */

/* Codes of KivClient_LastError beside the socket error numbers. */
#define KIVDLL_ERR_REPLY \
    20001 /* a reply of another command or magic, or without the data asked for */
#define KIVDLL_ERR_SIZE 20002   /* the server announced a size above KIVDLL_MAX_PART or below 0 */
#define KIVDLL_ERR_CLOSED 20003 /* the slot was closed while the request was under way */
#define KIVDLL_ERR_DEADLINE \
    20004 /* the whole request took longer than its limit (KivClient_SetTimeoutsEx) */

/* The library's version as "major.minor.patch" (static text). */
KIVDLL_API const char* KivClient_Version(void);

/* Static English text for a code the library gives: a connection state or
 * socket error number (KivClient_State, KivClient_LastError), one of the
 * KIVDLL_ERR_ codes, or a negative export result. 0..6 read as states (0
 * also as "no error"). Never NULL; unknown codes give a generic text. */
KIVDLL_API const char* KivClient_StrError(int code);

/* The cause of the last failed request on the slot: a socket error number
 * (10060 for a server that did not answer in time, 10058 for a connection
 * the server closed, ...) or a KIVDLL_ERR_ code; 0 after a request that got
 * its reply, and for a slot not in use. No lock, no traffic. */
KIVDLL_API int KivClient_LastError(int index);

/* Process-wide time limits from the next request on: connectMs for a
 * connect (default 20000), pieceMs for a send and for each piece of a reply
 * (default 10000). Each 1..3600000; 0 keeps the current value. Returns 1, or
 * -1 (nothing changed) for a value outside that range. Slots with limits of
 * their own (KivClient_SetTimeoutsEx) keep them. */
KIVDLL_API int KivClient_SetTimeouts(int connectMs, int pieceMs);

/* As KivClient_SetTimeouts with the whole-request limit beside the others:
 * requestMs bounds a whole request to one server, from the moment it asks
 * for the slot (waiting for calls before it on the same slot) to the last
 * byte of the reply (default 60000), however the server paces its bytes; a
 * request that passes it fails with LastError KIVDLL_ERR_DEADLINE. A call
 * over several servers gives each server its own requestMs in turn. index 0
 * sets the process-wide limits; index 1..63 a slot in use, whose own limits
 * take the place of the process-wide ones (-1 returns one to the
 * process-wide value; opening the slot starts with none of its own). Each
 * value 1..3600000; 0 keeps the current value. Returns 1, or -1 (nothing
 * changed) for a value outside that range or a slot not in use. */
KIVDLL_API int KivClient_SetTimeoutsEx(int index, int connectMs, int pieceMs, int requestMs);

/* The limits in force for the slot (index 0: the process-wide ones) as
 * int32_t {connectMs, pieceMs, requestMs} into values, cut to room bytes;
 * *len = their full size (12). A room of 0 just asks for the size. Returns
 * 1, or -1 for a slot not in use. May be NULL: len, values when room is 0. */
KIVDLL_API int KivClient_GetTimeoutsN(int index, int* values, int room, int* len);

/* Closes the slot's connection and frees the slot: the next
 * KivClient_OpenServer takes the lowest free slot. A request under way on
 * the slot (in another thread) ends at once with its failure result and
 * LastError KIVDLL_ERR_CLOSED; calls on other slots go on undisturbed.
 * Returns 1, or -1 for an index not in use. */
KIVDLL_API int KivClient_CloseServer(int index);

/* ---- State of a server slot ---- */

/* *state = the slot's state, 0 when the index is unusable. Returns index.
 * Answers at once, also while a request on any slot is under way. May be
 * NULL: state. */
KIVDLL_API int KivClient_State(TSocketState* state, int index);

/* As KivClient_State; when the slot holds a record also *sent = the number of
 * messages sent on it. reserved is accepted and not used. Returns index.
 * May be NULL: state, sent, reserved. */
KIVDLL_API int KivClient_StateEx(TSocketState* state, int index, int* sent, int64_t* reserved);

/* ---- Connections ---- */

/* Takes the next slot, stores the address and starts connecting in the
 * background (watch KivClient_State). Names and addresses longer than 1023
 * characters are cut. maxRateKB of 0 or less means no rate limit. Returns the
 * slot 1..63 (the lowest one free), or -1 when 63 slots are in use or an
 * address is given and port is outside 1..65535. With neither a host name
 * nor an address the slot is taken and stays ssClosed, whatever the port.
 * May be NULL: hostName, ipAddress (as empty texts). */
KIVDLL_API int KivClient_OpenServer(const char* hostName, const char* ipAddress, int port,
                                    int maxRateKB, int streamParam);

/* As KivClient_OpenServer; presetVersion is the protocol version the
 * connection adopts when the server offers one (see KivClient_DataEx). */
KIVDLL_API int KivClient_OpenServerEx(const char* hostName, const char* ipAddress, int port,
                                      int maxRateKB, int streamParam, unsigned short presetVersion);

/* Reconnects a server that is neither connected nor connecting. Always 1. */
KIVDLL_API int KivClient_RepairConnection(int index);

/* Closes every connection; the next open takes slot 1 again. Returns 0.
 * Requests under way end at once (LastError KIVDLL_ERR_CLOSED); the
 * connections close side by side, in about 200 ms however many there are;
 * frees the archive Alloc buffers (see KivClient_Arch_ReadNextAJPGAlloc). */
KIVDLL_API int KivClient_CloseAll(void);

/* Asks the server for its description (first 8 bytes of tag go out in the
 * header; tag is always read as 8 bytes, so pass 8 readable bytes). Returns
 * word 28 of the reply; -1 index above the open servers, -2 empty slot, -3
 * not connected, -4 send failed, -5 no reply, -6 wrong reply or server data
 * not received. May be NULL: out, tag (eight zero bytes). */
KIVDLL_API int KivClient_Data(TServerData* out, const char* tag, int index);

/* As KivClient_Data, also receiving the extra block the server announces in
 * word 32 into extra (room: what the server announces, at most 64 MiB; a
 * larger announcement fails with -1 before anything is written; with a null
 * extra the block is read and dropped), and negotiating the protocol
 * version: when the server offers one and none is set yet, the connection
 * adopts the preset version given at opening and asks again with it. Returns
 * the connection's protocol version, or -1. May be NULL: out, tag, extra. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_DataExN) int KivClient_DataEx(TServerData* out, const char* tag,
                                                                  int index, char* extra);
/* As KivClient_DataEx with the extra block cut to extraRoom bytes; *extraLen
 * = the size announced (0 when none). May be NULL: out, tag, extraLen, extra
 * (the block is read and dropped). */
KIVDLL_API int KivClient_DataExN(TServerData* out, const char* tag, int index, char* extra,
                                 int extraRoom, int* extraLen);

/* ---- Threads and blocking ----
 * Each slot has its own lock: calls on different slots run at the same
 * time, and a call never waits for another slot's traffic. Calls on one slot
 * run one at a time, in the order they came. Calls over several servers
 * (KivClient_WD, WD_Ex, OperatorAns, GetHandleActionEnabled, the archive
 * calls) take the slots one after another in index order, so they wait for
 * each slot's calls in turn; the archive calls also run one at a time among
 * themselves (they share one merged playback). Opening and freeing slots
 * (OpenServer, CloseServer, CloseAll) hold a short table lock that no
 * networked call takes. KivClient_State, StateEx, LastError, GetAlarmInfo,
 * GetDMCamStatus, Arch_GetCurrent and Arch_GetServerInfo never wait.
 * Every request to one server ends by its deadline: a send and each piece
 * of a reply wait at most pieceMs, the whole request (queueing for the slot
 * included) at most requestMs (KivClient_SetTimeoutsEx; per slot or
 * process-wide). KivClient_CloseServer ends a request under way on its slot
 * at once. Buffers the library hands out are reused or freed by later calls:
 * *data of the live and set-up calls by the next live or set-up call on the
 * same slot, the archive Alloc buffers by the next Alloc read or
 * KivClient_CloseAll: copy what you keep before then. */

/* ---- Sizes the server announces ----
 * Any single part the server announces above 64 MiB (KIVDLL_MAX_PART), or
 * with a negative size where a size is required, fails the operation without
 * allocating or writing; the connection stays usable (the unread rest is
 * discarded before the next request). Where a caller's room is not passed
 * (marked "room: ..."), the caller must provide room for what the server
 * sends, at most KIVDLL_MAX_PART bytes. */
#define KIVDLL_MAX_PART (64 * 1024 * 1024)

/* ---- Live pictures and camera set-up pictures ---- */

/* Current pictures of *count cameras of one server (command 243). records
 * holds the request per camera; on success it holds the server's records
 * (*count of them, which may differ from those sent: room for the reply's
 * records is the caller's) and *data points at all picture parts, record by
 * record, each record's parts in the order 36, 40, 20, 16, 44, 64 (at most
 * KIVDLL_MAX_PART bytes together; a larger reply fails; room for the
 * records: what the server announces, at most 64 MiB). Below protocol
 * version 702 only the first 48 bytes of each record travel and size64 of
 * each received record is set to 0. *data stays valid until the next live or
 * set-up call, which may reuse or free it: copy it first. A reply whose word
 * 28 is -1 sets size20 of the first record to 0. Refused (-1, nothing sent)
 * while the connection is over its rate limit. Returns -1 on failure or
 * refusal (also for a reply without records), 1 below version 702, the
 * reply's word 52 + 1 from 702. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_GetRealSerialAJPG_ExN) int KivClient_GetRealSerialAJPG_Ex(
    int index, int* count, TRealCamReqFromServerEX* records, unsigned char** data);
/* As KivClient_GetRealSerialAJPG_Ex with at most recordsRoom bytes of
 * records written (whole records; *count still gives the server's count, and
 * *data holds the parts of every record the server sent). */
KIVDLL_API int KivClient_GetRealSerialAJPG_ExN(int index, int* count,
                                               TRealCamReqFromServerEX* records, int recordsRoom,
                                               unsigned char** data);

/* The older form: 48-byte records; part 20 of every record is received at
 * the start of data, each replacing the previous one (room: the largest
 * part 20, at most 64 MiB; records: room for what the server announces, at
 * most 64 MiB). The other parts stay inside the library. *count is 0 from the
 * moment the request was sent until the reply's records arrive. Returns 1,
 * or -1. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_GetRealSerialAJPGN) int KivClient_GetRealSerialAJPG(
    int index, int* count, TRealCamReqFromServer* records, unsigned char* data);
/* As KivClient_GetRealSerialAJPG with at most recordsRoom bytes of records
 * (whole records; *count gives the server's count) and each part 20 cut to
 * dataRoom bytes. */
KIVDLL_API int KivClient_GetRealSerialAJPGN(int index, int* count, TRealCamReqFromServer* records,
                                            int recordsRoom, unsigned char* data, int dataRoom);

/* What a camera set-up screen needs for one camera (command 244, sent to the
 * server of the camera). *size2 on entry goes to the server; on return *data
 * holds *size1 bytes of the first picture, then *size2 bytes of the second,
 * and *time the reply's time when a picture came. The block goes to block
 * when it fits blockRoom (otherwise it stays inside the library); the three
 * arrays go to arrayA, arrayB, arrayC when each fits arrayRoom (otherwise
 * they are dropped). info1..3 get words 40, 44 and 48 of the reply. *data
 * stays valid until the next live or set-up call. Returns the reply's word
 * 52 + 10, or -1. May be NULL: block when blockRoom is 0, the arrays when
 * arrayRoom is 0. */
KIVDLL_API int KivClient_GetCamSetData(int camera, double* time, unsigned char** data, int* size2,
                                       int* size1, void* block, int blockRoom, void* arrayA,
                                       void* arrayB, void* arrayC, int arrayRoom, int* info1,
                                       int* info2, int* info3);

/* ---- Archive playback across servers ----
 * kind is the archive kind 0..3; other kinds fail without traffic (open,
 * close and info give 0, find -1, reads -1, KivClient_Arch_GetCurrent 0.0).
 * Times are TDateTime values; 99999.0 stands for "no time, far future" and
 * 0.0 for "no time, far past". A playback runs: open, optionally info, find,
 * reads in one direction, close; a new find is needed to change direction. */

/* Opens the kind on every connected server. 1 when at least one accepted. */
KIVDLL_API int KivClient_Arch_Open(int kind);
/* Closes the kind on every connected server. 1 when at least one replied. */
KIVDLL_API int KivClient_Arch_Close(int kind);
/* The current playback position of the kind (the time of the frame read
 * last). No lock, no traffic. */
KIVDLL_API double KivClient_Arch_GetCurrent(int kind);
/* The recorded span over all connected servers: *first the earliest start
 * (99999.0 when none), *last the latest end (0.0 when none). Each server's
 * own span is kept for KivClient_Arch_GetServerInfo. 1 when at least one
 * server replied, else 0. */
KIVDLL_API int KivClient_Arch_GetInfo(int kind, double* first, double* last);
/* The span one server reported at the last KivClient_Arch_GetInfo; kinds up
 * to 7 are accepted (4..7 give zeros). No lock, no traffic. 1, or 0 when the
 * server is not connected or kind is outside 0..7. */
KIVDLL_API int KivClient_Arch_GetServerInfo(int kind, double* first, double* last, int index);
/* Positions every connected server at time (direction true: forward).
 * Returns the largest count the servers reported, or -1 when none found
 * data; the position becomes the found time nearest to time. */
KIVDLL_API int KivClient_Arch_FindData(int kind, double time, bool direction);
/* Reads the next (previous) frame of the merged time line from the server
 * whose frame comes first (last). param, *io1 and *io2 go to the server,
 * *io1 and *io2 come back; cameraMask is indexed by global camera number
 * (0..2047) and each server gets its cameras' slice; *len1 and *len2 give
 * the room of buf1 and buf2 on entry and the part sizes on return (0 when
 * the server had no more frames). The room goes to the server, which sends
 * a part cut to it (a room of 0 asks for the whole part, which is then read
 * and dropped): *len is the size of the part as the server sent it, and the
 * library never writes more than the room. *time gets the time the server
 * reported. 1 for a frame (or a server that ran out of frames: both *len
 * 0); -1 at the end of the archive (no server with frames left) or for
 * arguments that cannot be used; -2 when a server taking part failed or was
 * lost (its slot's KivClient_LastError says why): it is not the end, and
 * the next read goes on with the other servers. A loop that reads all:
 *
 *     for (;;) {
 *         len1 = room1; len2 = room2;
 *         int r = KivClient_Arch_ReadNextAJPG(0, 0, &io1, mask, &io2, &t,
 *                                             buf1, &len1, buf2, &len2);
 *         if (r == 1) { if (len1 > 0 || len2 > 0) use_frame(); continue; }
 *         if (r == -2) { report_lost_server(); continue; }
 *         break;  (r == -1: the end of the archive)
 *     }
 *
 * May be NULL: cameraMask (no camera selected), buf1 and buf2 when their
 * room is 0. */
KIVDLL_API int KivClient_Arch_ReadNextAJPG(int kind, int param, int* io1, bool* cameraMask,
                                           int* io2, double* time, void* buf1, int* len1,
                                           void* buf2, int* len2);
KIVDLL_API int KivClient_Arch_ReadPrevAJPG(int kind, int param, int* io1, bool* cameraMask,
                                           int* io2, double* time, void* buf1, int* len1,
                                           void* buf2, int* len2);
/* As above, but the parts are received into the library's buffers and *buf1
 * and *buf2 point at them, valid until the next Alloc read or
 * KivClient_CloseAll (copy them before either). Servers none of whose
 * cameras is selected in cameraMask leave the merge. The connection's rate
 * limit is kept by waiting before the request. */
KIVDLL_API int KivClient_Arch_ReadNextAJPGAlloc(int kind, int param, int* io1, bool* cameraMask,
                                                int* io2, double* time, void** buf1, int* len1,
                                                void** buf2, int* len2);
KIVDLL_API int KivClient_Arch_ReadPrevAJPGAlloc(int kind, int param, int* io1, bool* cameraMask,
                                                int* io2, double* time, void** buf1, int* len1,
                                                void** buf2, int* len2);

/* ---- Event journal (one server, by index; -1 on failure) ---- */

/* Number of journal entries (the reply's word 24). */
KIVDLL_API int KivClient_ProtocolItemCount(int index);
/* Number of the first journal entry (the reply's word 24). */
KIVDLL_API int KivClient_ProtocolGetStartItem(int index);
/* Number of the entry nearest to time in the direction (true: forward). */
KIVDLL_API int KivClient_ProtocolFindItem(int index, double time, bool direction);
/* Entry *item into buf, cut to room (the rest is dropped before the next
 * request). A reply without data gives -1. Returns the reply's word 28. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_ProtocolReadN) int KivClient_ProtocolRead(int index, int* item,
                                                                              void* buf, int room);
/* As KivClient_ProtocolRead; *len = the entry's size as announced. May be
 * NULL: len, buf when room is 0. */
KIVDLL_API int KivClient_ProtocolReadN(int index, int* item, void* buf, int room, int* len);
/* Filtered read: bufLen bytes of buf go to the server and the reply's data
 * comes back into buf, cut to bufLen. *cursor is sent and updated. A reply
 * without data gives -1. Returns the reply's word 32. May be NULL: buf (then
 * nothing is sent or received as data). */
KIVDLL_API KIVDLL_UNSIZED(KivClient_ProtocolReadExN) int KivClient_ProtocolReadEx(
    int index, int selector, int64_t position, double time, int* cursor, void* buf, int bufLen);
/* As KivClient_ProtocolReadEx; *len = the size of the reply's data as
 * announced. May be NULL: len, and buf as above. */
KIVDLL_API int KivClient_ProtocolReadExN(int index, int selector, int64_t position, double time,
                                         int* cursor, void* buf, int bufLen, int* len);
/* The text of the latest event into text (room: 512 bytes), cut to 511
 * characters and terminated. A null text or a reply without text gives -1.
 * Returns the reply's word 28. */
KIVDLL_API int KivClient_GetProtocolEvent(int index, char* text);
/* A time diagram of the journal between timeA and timeB into diagram (room:
 * what the server announces, at most 64 MiB; a, b and c are passed to the
 * server). Returns the reply's word 32. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_ReadIndexDiaN) int KivClient_ReadIndexDia(
    int index, int a, int b, double timeA, double timeB, unsigned short* diagram, int c);
/* As KivClient_ReadIndexDia with the diagram cut to room bytes; *len = its
 * size in bytes as announced (0 when none). May be NULL: len, diagram when
 * room is 0. */
KIVDLL_API int KivClient_ReadIndexDiaN(int index, int a, int b, double timeA, double timeB,
                                       unsigned short* diagram, int room, int c, int* len);

/* ---- Server configuration and camera set-up (one server, by index) ----
 * Names are sent as nameLen bytes, without terminator. Received texts get a
 * terminating NUL after the characters, so a text with room r needs r + 1
 * bytes. Write and delete operations return 1 as soon as the server
 * answered; a read that gets a reply of another command fails (-1,
 * LastError KIVDLL_ERR_REPLY). -1 on failure. Data and names to send may be NULL
 * when their length is 0; a buffer to receive into may be NULL when its
 * room is 0 (its data is then read and dropped in the sized forms). */

/* Name of the running configuration into text (at most room characters,
 * room + 1 bytes). */
KIVDLL_API KIVDLL_UNSIZED(KivClient_GetRunConfigN) int KivClient_GetRunConfig(int index, char* text,
                                                                              int room);
/* As KivClient_GetRunConfig with room counted in bytes, the NUL included
 * (at most room - 1 characters); *len = the name's length as announced. A
 * room of 0 just asks for the length. May be NULL: len, text when room is
 * 0. */
KIVDLL_API int KivClient_GetRunConfigN(int index, char* text, int room, int* len);
/* Named configuration (mask) into buf, cut to room. -1 when the server has
 * none under that name or replies with another command. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_ReadConfigN) int KivClient_ReadConfig(int index,
                                                                          const char* name,
                                                                          int nameLen, void* buf,
                                                                          int room);
KIVDLL_API KIVDLL_UNSIZED(KivClient_ReadMaskN) int KivClient_ReadMask(int index, const char* name,
                                                                      int nameLen, void* buf,
                                                                      int room);
/* As KivClient_ReadConfig and KivClient_ReadMask; *len = the size as
 * announced. May be NULL: len. */
KIVDLL_API int KivClient_ReadConfigN(int index, const char* name, int nameLen, void* buf, int room,
                                     int* len);
KIVDLL_API int KivClient_ReadMaskN(int index, const char* name, int nameLen, void* buf, int room,
                                   int* len);
KIVDLL_API int KivClient_WriteConfig(int index, const char* name, int nameLen, const void* data,
                                     int dataLen);
KIVDLL_API int KivClient_WriteMask(int index, const char* name, int nameLen, const void* data,
                                   int dataLen);
KIVDLL_API int KivClient_DeleteConfig(int index, const char* name, int nameLen);
/* Camera program: *len is the room on entry and the program's full size on
 * return (0 when nothing came); at most the room is written, the rest is
 * dropped, and a room of 0 just asks for the size. May be NULL: buf when
 * *len is 0, name when nameLen is 0. */
KIVDLL_API int KivClient_ReadCamProgram(int index, const char* name, int nameLen, void* buf,
                                        int* len);
KIVDLL_API int KivClient_WriteCamProgram(int index, const char* name, int nameLen, const void* data,
                                         int dataLen);
/* Camera name into buf (room: what the server announces, at most 64 MiB);
 * *len gets its length (0 when none). No terminator is added. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_ReadCamNameN) int KivClient_ReadCamName(int index, int camera,
                                                                            void* buf, int* len);
/* As KivClient_ReadCamName with at most room bytes written; *len = the
 * name's length as announced. May be NULL: buf when room is 0. */
KIVDLL_API int KivClient_ReadCamNameN(int index, int camera, void* buf, int room, int* len);
/* The schedule: three blocks (*len is the room on entry, the block's full
 * size on return) and three texts (room characters plus NUL). A part longer
 * than its room is cut and its rest dropped; a room of 0 just asks for the
 * size. May be NULL: a block whose *len is 0. */
KIVDLL_API int KivClient_ReadShedule(int index, void* block1, int* len1, void* block2, int* len2,
                                     void* block3, int* len3, char* text1, int room1, char* text2,
                                     int room2, char* text3, int room3);
KIVDLL_API int KivClient_WriteShedule(int index, const void* block1, int len1, const void* block2,
                                      int len2, const void* block3, int len3, const char* text1,
                                      int textLen1, const char* text2, int textLen2,
                                      const char* text3, int textLen3);
/* Parameters of a digital input/output: *value, text (room: what the server
 * announces, at most 64 MiB, plus NUL) and *textLen. Outputs are cleared
 * first. Returns 0 below protocol version 702 (nothing sent), else 1 or -1. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_ReadDIOParamN) int KivClient_ReadDIOParam(int index, int a,
                                                                              int b, int* value,
                                                                              char* text,
                                                                              int* textLen);
/* As KivClient_ReadDIOParam with room counted in bytes, the NUL included (at
 * most room - 1 characters, room at least 1); *textLen = the text's length
 * as announced. */
KIVDLL_API int KivClient_ReadDIOParamN(int index, int a, int b, int* value, char* text, int room,
                                       int* textLen);
/* Enters / leaves camera set-up mode. 1 when the server accepted, else -1. */
KIVDLL_API int KivClient_BeginCamSet(int index);
KIVDLL_API int KivClient_EndCamSet(int index);
KIVDLL_API int KivClient_WriteCamParamToCurrentConfig(int index, int camera, const void* data,
                                                      int len);
/* A camera's parameters in the current configuration into buf, cut to room. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_ReadCamCurrentParamN) int KivClient_ReadCamCurrentParam(
    int index, int camera, void* buf, int room);
/* As KivClient_ReadCamCurrentParam; *len = the size as announced (0 when
 * none). May be NULL: len. */
KIVDLL_API int KivClient_ReadCamCurrentParamN(int index, int camera, void* buf, int room, int* len);

/* ---- Camera control and operator actions ----
 * Index-addressed operations need a connected server in that slot;
 * camera-addressed ones go to the server of the camera. */

/* Camera-control function with 16 parameter bytes. Returns the reply's
 * word 28; 0 also when no server was reached. */
KIVDLL_API int KivClient_KivCamTele(int index, int camera, TKivTeleFunction function,
                                    const unsigned char* params);
/* Shows the camera on the server's external console. Returns the reply's
 * word 28, or -1. */
KIVDLL_API int KivClient_ExtPultSwitchCam(int index, int camera);
/* Runs an action (number as KivClient_GetHandleActionEnabled gave it, low
 * 16 bits). 1, or -1. */
KIVDLL_API int KivClient_Action(int index, int action);
/* The camera's cruise route into buf: *len is the room on entry and the
 * route's full size on return (0 when none); at most the room is written,
 * and a room of 0 just asks for the size. 1, or -1. May be NULL: buf when
 * *len is 0. */
KIVDLL_API int KivClient_ReadCamCruise(int camera, void* buf, int* len);
/* Starts cruise route number (counted from 0). 1, or -1. */
KIVDLL_API int KivClient_WriteCamCruiseCurrent(int camera, int number);
/* Returns the reply's word 24, or -1. */
KIVDLL_API int KivClient_SetPointOfInterest(int camera, int a, int b);
KIVDLL_API int KivClient_SetOperator(int camera, int a, int b);
KIVDLL_API int KivClient_SetFastDigitCam(int camera);
/* The actions of all connected servers into actions (room: 1024 records;
 * once full, further records overwrite the last). 1 when at least one
 * arrived, else 0. */
KIVDLL_API int KivClient_GetHandleActionEnabled(T_CharArray* actions);
/* Answers an operator request on every connected server (first 8 bytes of
 * tag go out; tag is always read as 8 bytes). 1 when at least one server
 * answered, else 0. May be NULL: tag (eight zero bytes). */
KIVDLL_API int KivClient_OperatorAns(const char* tag, bool answer, int value);

/* ---- Status polling, alarms and external events ---- */

/* Watchdog poll of every connected server (one exchange after another, so
 * each silent server adds its 10 s): the alarm records they report go
 * into the library's alarm table (cameras 0..2047; others are dropped) and
 * *bytes gets the traffic since the previous poll. Returns 0, or minus the
 * number of servers whose exchange failed. */
KIVDLL_API int KivClient_WD(int* bytes);
/* As KivClient_WD, also tracking the newest journal event over all servers:
 * *eventNumber and *eventTime go to each server and are raised to a newer
 * event it reports; a server that reports none resets both to 0. */
KIVDLL_API int KivClient_WD_Ex(int* bytes, int* eventNumber, double* eventTime);
/* The alarm record of a camera (0..2047) from the table. No lock, no
 * traffic. 1, or 0 for a camera outside the table. */
KIVDLL_API int KivClient_GetAlarmInfo(int camera, TCamAlarmData* out);
/* Byte 0 of the camera's alarm record (0..255); 0 outside 0..2047. */
KIVDLL_API int KivClient_GetDMCamStatus(int camera);
/* Switches the camera's detector. 1, or -1. */
KIVDLL_API int KivClient_SetDMCamStatus(int camera, bool on);
/* Camera status into status and extra (room for each: what the server
 * announces, at most 64 MiB). 1, or -1 on failure (also for a reply of
 * another command), also for an announcement above 64 MiB, before anything is
 * written. */
KIVDLL_API KIVDLL_UNSIZED(KivClient_GetCamsStatusN) int KivClient_GetCamsStatus(
    int index, TCamStatusData* status, unsigned char* extra);
/* As KivClient_GetCamsStatus with status cut to statusRoom bytes and extra
 * to extraRoom bytes; *statusLen and *extraLen = the sizes as announced (0
 * when none). May be NULL: statusLen, extraLen, and a buffer whose room is
 * 0. */
KIVDLL_API int KivClient_GetCamsStatusN(int index, TCamStatusData* status, int statusRoom,
                                        unsigned char* extra, int extraRoom, int* statusLen,
                                        int* extraLen);
/* Digital input/output status into info (3088 zero bytes when the server
 * sends none; a longer block is cut). 0 below protocol version 702 (nothing
 * sent), else 1 or -1. */
KIVDLL_API int KivClient_GetDGIOStatus(int index, TNetDIOinfo* info);
/* Raises an external event at the camera's server. Returns the reply's
 * word 24, or -1. */
KIVDLL_API int KivClient_SetExternalEvent(int camera, bool a, bool b, int c, int d);
KIVDLL_API int KivClient_SetExternalEvent_X(int index, int value);
/* Asks the camera's server for vehicle detection on data (dataLen bytes)
 * with a list of listCount ints (either may be null). 1, or -1. */
KIVDLL_API int KivClient_AvtoDetect(const char* data, int dataLen, const int* list, int listCount,
                                    int camera);

#ifdef __cplusplus
}
#endif

#endif /* KIVDLL_H */
