/* The C interface of the video system's SDK library (libKivSdkDll.so).
 *
 * The gateway loads the library at run time and binds these 28 entry points by
 * name, in the order of the list below; the simulated SDK (libKivSdkSim.so)
 * exports exactly the same functions. All use C linkage and the platform's
 * default calling convention. Every function returns 0 on success unless its
 * comment says otherwise.
 *
 * What the gateway relies on:
 *   KIV_Init / KIV_Uninit          start and stop the library; results ignored.
 *   KIV_ServerAddEx                registers a video server: host, port, traffic
 *                                  limit (bytes per second), reserved (0),
 *                                  password, out: server number (1-based).
 *   KIV_ServersDelAll, KIV_ServersConnect, KIV_ServersDisconnect
 *                                  as their names say; results ignored.
 *   KIV_ServersGetCount            returns the number of registered servers.
 *   KIV_ServerGetState             server number 1..count, out: state; returns 0
 *                                  when the state was written; state 3 means
 *                                  connected.
 *   KIV_AvtoEnablePlateDetect      1 switches plate recognition on.
 *   KIV_AvtoGetPlateNumber         delivers at most one recognised plate per
 *                                  call, returning 0 when it did:
 *                                    plate        16-byte buffer, receives a
 *                                                 NUL-terminated text of at most
 *                                                 15 bytes (narrow code page)
 *                                    reserved     an int output the gateway does
 *                                                 not read
 *                                    camera, time camera number; recognition time
 *                                                 as an OLE Automation date
 *                                    format       3: width x height pixels of
 *                                                 3 bytes (blue, green, red),
 *                                                 rows top to bottom, no padding
 *                                    frame_offset which frame around the moment
 *                                                 of recognition (milliseconds)
 *                                    buffer, buffer_size
 *                                                 the picture's destination; a
 *                                                 picture that does not fit
 *                                                 makes the call fail
 *                                    width, height, data_size
 *                                                 picture size and bytes written
 *
 * The other 18 entry points are bound but never called by the gateway; their
 * signatures below are the ones the simulated SDK exports. Texts are narrow
 * strings in the process code page; times are OLE Automation dates; pictures
 * use the formats of KIV_AvtoGetPlateNumber.
 */
#ifndef KIV_SDK_API_H
#define KIV_SDK_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the plate text buffer of KIV_AvtoGetPlateNumber, terminator included. */
#define KIV_PLATE_BUFFER_SIZE 16
/* The picture format of raw 24-bit blue-green-red pixels. */
#define KIV_PICTURE_FORMAT_BGR24 3
/* The server state that means "connected". */
#define KIV_SERVER_STATE_CONNECTED 3

/* X(name, return type, parameter list), in binding order. */
#define KIV_SDK_ENTRY_POINTS(X)                                                                   \
    X(KIV_Init, int, (void))                                                                      \
    X(KIV_Uninit, int, (void))                                                                    \
    X(KIV_ServerAdd, int, (const char* host, int port, const char* password, int* server_number)) \
    X(KIV_ServerAddEx, int,                                                                       \
      (const char* host, int port, int traffic, int reserved, const char* password,               \
       int* server_number))                                                                       \
    X(KIV_ServersDelAll, int, (void))                                                             \
    X(KIV_ServersConnect, int, (void))                                                            \
    X(KIV_ServersDisconnect, int, (void))                                                         \
    X(KIV_ServersGetCount, int, (void))                                                           \
    X(KIV_ServerGetCameras, int, (int server, int* first_camera, int* camera_count))              \
    X(KIV_ServerGetState, int, (int server, int* state))                                          \
    X(KIV_CameraGetInfo, int, (int camera, int* server, int* state))                              \
    X(KIV_CameraGetName, int, (int camera, char* name, int name_size))                            \
    X(KIV_VideoGetFrame, int,                                                                     \
      (int camera, int format, unsigned char* buffer, int buffer_size, int* width, int* height,   \
       int* data_size))                                                                           \
    X(KIV_VideoArchiveOpen, int, (int camera, double time))                                       \
    X(KIV_VideoArchiveFindData, int, (int camera, double from, double to, double* found))         \
    X(KIV_VideoArchiveGetInfo, int, (int camera, double* begin, double* end))                     \
    X(KIV_VideoArchiveGetFrame, int,                                                              \
      (int camera, int format, unsigned char* buffer, int buffer_size, int* width, int* height,   \
       int* data_size, double* time))                                                             \
    X(KIV_AvtoEnablePlateDetect, int, (int enable))                                               \
    X(KIV_AvtoGetPlateNumber, int,                                                                \
      (char* plate, int* reserved, int* camera, double* time, int format, int frame_offset,       \
       unsigned char* buffer, int buffer_size, int* width, int* height, int* data_size))          \
    X(KIV_AvtoGetLatestPlateNumber, int, (int camera, char* plate, double* time))                 \
    X(KIV_SetExternalEvent, int, (int camera, int event))                                         \
    X(KIV_SetExternalEvent_X, int, (int camera, int event, const char* text))                     \
    X(KIV_ExtPultSwitchCam, int, (int monitor, int camera))                                       \
    X(KIV_CamTele, int, (int camera, int command, int speed))                                     \
    X(KIV_WindowLiveShow, int, (int camera))                                                      \
    X(KIV_WindowLiveHide, int, (void))                                                            \
    X(KIV_WindowArchiveShow, int, (int camera, double time))                                      \
    X(KIV_WindowArchiveHide, int, (void))

#define KIV_SDK_ENTRY_POINT_COUNT 28

/* The library exports these; a library that builds them defines KIV_SDK_EXPORT. */
#ifndef KIV_SDK_EXPORT
#define KIV_SDK_EXPORT
#endif
#define KIV_SDK_DECLARE_ENTRY_POINT(name, ret, params) KIV_SDK_EXPORT ret name params;
KIV_SDK_ENTRY_POINTS(KIV_SDK_DECLARE_ENTRY_POINT)
#undef KIV_SDK_DECLARE_ENTRY_POINT

#ifdef __cplusplus
}
#endif

#endif /* KIV_SDK_API_H */
