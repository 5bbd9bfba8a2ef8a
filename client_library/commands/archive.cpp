// Archive playback merged across servers. Every connected server keeps, per
// archive kind, the time of the frame it offers next (archCandidate) and
// whether it still offers frames (archHasData); a read asks only the server
// whose candidate comes first in the reading direction, so the frames of all
// servers come out as one time line. ArchivePosition holds the time of the
// frame being read per kind.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "client_library/commands/request_helpers.h"
#include "client_library/frame/export_guard.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "client_library/transport/rate_limiter.h"
#include "client_library/transport/socket_codes.h"

using namespace kivdll;

namespace {

constexpr double kFarFuture = 99999.0;  // no time, reading forwards
constexpr double kFarPast = 0.0;        // no time, reading backwards
constexpr double kOneMs = 1.0 / 86400000.0;
// Global camera numbers, and so the bytes of a caller's camera mask.
constexpr int kMaskCameras = 2048;

bool ValidKind(int kind) {
    return kind >= 0 && kind < kArchiveKinds;
}

std::atomic<double>& Position(TRequest& request, int kind) {
    return request.library().ArchivePosition[static_cast<size_t>(kind)];
}

// The server's slice of the caller's mask: cameraCount bytes from its first
// camera. Bytes of cameras outside the mask's 0..2047 go out as "not
// selected", so a server's camera range never makes the library read past
// the mask.
std::vector<unsigned char> MaskSlice(const TServerDM& server, const bool* mask) {
    const TServerData& data = server.serverData;
    const int count = std::clamp(data.cameraCount, 0, kMaskCameras);
    std::vector<unsigned char> slice(static_cast<size_t>(count), 0);
    for (int i = 0; i < count; ++i) {
        const int64_t camera = static_cast<int64_t>(data.firstCamera) + i;
        if (mask != nullptr && camera >= 0 && camera < kMaskCameras && mask[camera]) slice[i] = 1;
    }
    return slice;
}

// True when the mask selects any camera of the server's range.
bool SelectsAny(const TServerDM& server, const bool* mask) {
    if (mask == nullptr) return false;
    const int first = std::max(server.serverData.firstCamera, 0);
    const int last = std::min(server.serverData.lastCamera, kMaskCameras - 1);
    for (int camera = first; camera <= last; ++camera) {
        if (mask[camera]) return true;
    }
    return false;
}

int Open(int kind) {
    if (!ValidKind(kind)) return 0;
    std::lock_guard archive(Library().ArchiveLock);
    TRequest request;
    int result = 0;
    request.ForEachConnected([&](int, TServerDM& server) {
        const Reply reply = AskServer(request, server, ArchiveCommand(kind, kArchOpen), kNoFields);
        if (reply == Reply::kOk && request.header().word24 != 0) result = 1;
    });
    return result;
}

int Close(int kind) {
    if (!ValidKind(kind)) return 0;
    std::lock_guard archive(Library().ArchiveLock);
    TRequest request;
    int result = 0;
    request.ForEachConnected([&](int, TServerDM& server) {
        const Reply reply = AskServer(request, server, ArchiveCommand(kind, kArchClose), kNoFields,
                                      {}, Examine::kNo);
        if (reply == Reply::kOk) result = 1;
    });
    return result;
}

int GetInfo(int kind, double* first, double* last) {
    if (first == nullptr || last == nullptr) return 0;
    if (!ValidKind(kind)) return 0;
    std::lock_guard archive(Library().ArchiveLock);
    TRequest request;
    *first = kFarFuture;
    *last = kFarPast;
    int result = 0;
    request.ForEachConnected([&](int, TServerDM& server) {
        const Reply reply =
            AskServer(request, server, ArchiveCommand(kind, kArchInfo), [&](MessageHeader& header) {
                header.time56 = *first;
                header.time64 = *last;
            });
        if (reply != Reply::kOk) return;
        const MessageHeader& header = request.header();
        result = 1;
        if (header.time56 < *first) *first = header.time56;
        if (header.time64 > *last) *last = header.time64;
        server.archRange[kind].first = header.time56;
        server.archRange[kind].last = header.time64;
    });
    return result;
}

int GetServerInfo(int kind, double* first, double* last, int index) {
    if (first == nullptr || last == nullptr) return 0;
    // No lock: the record pointer, its state and its spans are read as they
    // stand.
    const TServerDM* server = Library().ServerTable.At(index);
    if (server == nullptr || server->state != ssConnected) return 0;
    if (kind < 0 || kind >= kArchiveRanges) return 0;
    *first = server->archRange[kind].first;
    *last = server->archRange[kind].last;
    return 1;
}

int FindData(int kind, double time, bool direction) {
    if (!ValidKind(kind)) return -1;
    std::lock_guard archive(Library().ArchiveLock);
    TRequest request;
    const double bound = direction ? kFarFuture : kFarPast;
    double best = bound;
    int result = -1;
    request.ForEachConnected([&](int, TServerDM& server) {
        server.archCandidate[kind] = bound;
        server.archHasData[kind] = false;
        const Reply reply =
            AskServer(request, server, ArchiveCommand(kind, kArchFind), [&](MessageHeader& header) {
                header.time = time;
                header.word28 = direction ? 1 : 0;
            });
        const MessageHeader& header = request.header();
        if (reply != Reply::kOk || header.word24 < 0) return;
        server.archHasData[kind] = true;
        server.archCandidate[kind] = header.time;
        if (std::fabs(time - header.time) < std::fabs(time - best)) best = header.time;
        const int32_t parts = header.word24;  // a copy: the header is packed
        result = std::max(result, parts);
    });
    Position(request, kind) = best;
    return result;
}

enum class Direction { kNext, kPrev };
enum class Form { kCallerBuffers, kAlloc };

// The caller's side of a read: where the two parts go.
struct FrameOutput {
    int* io1;
    int* io2;
    double* time;
    int* len1;
    int* len2;
    void* buf1 = nullptr;  // caller's buffers (kCallerBuffers)
    void* buf2 = nullptr;
    void** allocBuf1 = nullptr;  // pointers to the library's buffers (kAlloc)
    void** allocBuf2 = nullptr;
};

// The result of a read that lost a server still offering frames: the merge
// goes on with the others at the next read.
constexpr int kLostServer = -2;

// The server whose candidate comes first in the direction, among those that
// still offer frames; ties go to the lower slot. nullptr when none. A
// server that still offered frames and is no longer connected (or could not
// be reached in time) leaves the merge and sets *lost.
TServerDM* ChooseForRead(TRequest& request, int kind, Direction direction, bool* lost) {
    TServerDM* chosen = nullptr;
    double best = direction == Direction::kNext ? kFarFuture : kFarPast;
    const int count = request.library().ServerCount;
    for (int slot = 1; slot <= count; ++slot) {
        TServerDM* server = UsableServer(slot);
        if (server == nullptr || !server->archHasData[kind]) continue;
        if (server->state != ssConnected || !request.Take(*server) ||
            server->state != ssConnected) {
            server->archHasData[kind] = false;
            if (server->lastError == 0) server->lastError = kCodeNotConnected;
            *lost = true;
            continue;
        }
        const double candidate = server->archCandidate[kind];
        const bool better = direction == Direction::kNext ? candidate < best : candidate > best;
        if (better) {
            best = candidate;
            chosen = server;
        }
    }
    return chosen;
}

// Moves the position after a frame was read, from the frame's time, for the
// reads whose rule says so.
void ApplyPositionRule(TRequest& request, int kind, Direction direction, Form form,
                       double frameTime) {
    std::atomic<double>& position = Position(request, kind);
    if (direction == Direction::kNext) {
        if (position <= kFarPast) {
            position = form == Form::kCallerBuffers ? frameTime - kOneMs : frameTime + kOneMs;
        }
    } else if (form == Form::kCallerBuffers && position >= kFarFuture) {
        position = frameTime + kOneMs;
    }
}

// A part into a caller's buffer of the room the request announced: a larger
// part is cut to the room and its rest dropped, so the caller's buffer is
// never overrun by what the server sends.
bool ReceiveIntoRoom(TRequest& request, void* dst, int announced, int room) {
    if (!FitsPart(announced)) return false;
    const int count = std::min(announced, std::max(room, 0));
    if (count > 0 && !request.Receive(dst, count)) return false;
    return request.Skip(announced - count);
}

// The non-Alloc reads: parts into the caller's buffers, then the outputs.
int FinishIntoCallerBuffers(TRequest& request, TServerDM& server, int kind, Direction direction,
                            const FrameOutput& out, int room1, int room2) {
    const MessageHeader& header = request.header();
    if (header.word44 > 0 && !ReceiveIntoRoom(request, out.buf2, header.word44, room2)) return -1;
    if (header.word40 > 0 && !ReceiveIntoRoom(request, out.buf1, header.word40, room1)) return -1;
    server.archCandidate[kind] = header.time;
    *out.io1 = header.word32;
    *out.io2 = header.word36;
    if (header.word24 == 0) {
        *out.len1 = 0;
        *out.len2 = 0;
        server.archHasData[kind] = false;
        return 1;
    }
    *out.len2 = header.word44;
    *out.len1 = header.word40;
    *out.time = header.time;
    ApplyPositionRule(request, kind, direction, Form::kCallerBuffers, header.time);
    return 1;
}

// The Alloc reads: outputs first, then the parts into ArchBuffer1 and
// ArchBuffer2, which the caller gets pointers to.
int FinishIntoLibraryBuffers(TRequest& request, TServerDM& server, int kind, Direction direction,
                             const FrameOutput& out) {
    const MessageHeader& header = request.header();
    server.archCandidate[kind] = header.time;
    *out.io1 = header.word32;
    *out.io2 = header.word36;
    if (header.word24 == 0) {
        *out.len1 = 0;
        *out.len2 = 0;
        server.archHasData[kind] = false;
        return 1;
    }
    TClientLibrary& library = request.library();
    const int size1 = header.word40;
    const int size2 = header.word44;
    // Both sizes are checked before either buffer grows.
    if (size1 > kMaxPart || size2 > kMaxPart) return -1;
    if (!library.ArchBuffer1.Reserve(std::max(size1, 0)) ||
        !library.ArchBuffer2.Reserve(std::max(size2, 0))) {
        return -1;
    }
    *out.len2 = size2;
    *out.len1 = size1;
    *out.time = header.time;
    if (size2 > 0 && !request.Receive(library.ArchBuffer2.data(), size2)) return -1;
    if (size1 > 0 && !request.Receive(library.ArchBuffer1.data(), size1)) return -1;
    *out.allocBuf1 = library.ArchBuffer1.data();
    *out.allocBuf2 = library.ArchBuffer2.data();
    ApplyPositionRule(request, kind, direction, Form::kAlloc, header.time);
    return 1;
}

// Every output the read writes is there: the caller's buffers where their
// room is above 0, the pointers to the library's buffers in the Alloc form.
bool OutputsPresent(Form form, const FrameOutput& out) {
    if (out.io1 == nullptr || out.io2 == nullptr || out.time == nullptr || out.len1 == nullptr ||
        out.len2 == nullptr) {
        return false;
    }
    if (form == Form::kAlloc) return out.allocBuf1 != nullptr && out.allocBuf2 != nullptr;
    return (out.buf1 != nullptr || *out.len1 <= 0) && (out.buf2 != nullptr || *out.len2 <= 0);
}

int ReadFrame(int kind, Direction direction, Form form, int param, bool* mask,
              const FrameOutput& out) {
    if (!ValidKind(kind) || !OutputsPresent(form, out)) return -1;
    std::lock_guard archive(Library().ArchiveLock);
    TRequest request;
    if (form == Form::kAlloc) {
        request.ForEachConnected([&](int, TServerDM& server) {
            if (server.archHasData[kind] && !SelectsAny(server, mask)) {
                server.archHasData[kind] = false;
            }
        });
    }
    bool lost = false;
    TServerDM* server = ChooseForRead(request, kind, direction, &lost);
    if (lost) return kLostServer;
    if (server == nullptr) return -1;
    if (!request.Take(*server)) return kLostServer;
    if (form == Form::kAlloc) {
        // Keeps the connection's rate; the lock stays held meanwhile.
        const int delay = ThrottleDelay(*server);
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    Position(request, kind) = server->archCandidate[kind];

    const int room1 = *out.len1;
    const int room2 = *out.len2;
    const std::vector<unsigned char> slice = MaskSlice(*server, mask);
    const uint16_t command =
        ArchiveCommand(kind, direction == Direction::kNext ? kArchReadNext : kArchReadPrev);
    const Reply reply = AskServer(request, *server, command,
                                  [&](MessageHeader& header) {
                                      header.word24 = server->serverData.cameraCount;
                                      header.word28 = param;
                                      header.word32 = *out.io1;
                                      header.word36 = *out.io2;
                                      header.word40 = room1;
                                      header.word44 = room2;
                                      header.time = *out.time;
                                  },
                                  {{slice.data(), static_cast<int>(slice.size())}});
    if (reply != Reply::kOk) {
        // A server whose connection went leaves the merge; one that only
        // failed this exchange is asked again by the next read.
        if (server->state != ssConnected) server->archHasData[kind] = false;
        return kLostServer;
    }

    if (form == Form::kCallerBuffers) {
        return FinishIntoCallerBuffers(request, *server, kind, direction, out, room1, room2);
    }
    return FinishIntoLibraryBuffers(request, *server, kind, direction, out);
}

}  // namespace

extern "C" {

KIVDLL_API int KivClient_Arch_Open(int kind) {
    return Guarded(0, [&] { return Open(kind); });
}

KIVDLL_API int KivClient_Arch_Close(int kind) {
    return Guarded(0, [&] { return Close(kind); });
}

KIVDLL_API double KivClient_Arch_GetCurrent(int kind) {
    if (!ValidKind(kind)) return 0.0;
    return Library().ArchivePosition[static_cast<size_t>(kind)].load();
}

KIVDLL_API int KivClient_Arch_GetInfo(int kind, double* first, double* last) {
    return Guarded(0, [&] { return GetInfo(kind, first, last); });
}

KIVDLL_API int KivClient_Arch_GetServerInfo(int kind, double* first, double* last, int index) {
    return Guarded(0, [&] { return GetServerInfo(kind, first, last, index); });
}

KIVDLL_API int KivClient_Arch_FindData(int kind, double time, bool direction) {
    return Guarded(-1, [&] { return FindData(kind, time, direction); });
}

KIVDLL_API int KivClient_Arch_ReadNextAJPG(int kind, int param, int* io1, bool* cameraMask,
                                           int* io2, double* time, void* buf1, int* len1,
                                           void* buf2, int* len2) {
    return Guarded(-1, [&] {
        return ReadFrame(kind, Direction::kNext, Form::kCallerBuffers, param, cameraMask,
                         {io1, io2, time, len1, len2, buf1, buf2});
    });
}

KIVDLL_API int KivClient_Arch_ReadPrevAJPG(int kind, int param, int* io1, bool* cameraMask,
                                           int* io2, double* time, void* buf1, int* len1,
                                           void* buf2, int* len2) {
    return Guarded(-1, [&] {
        return ReadFrame(kind, Direction::kPrev, Form::kCallerBuffers, param, cameraMask,
                         {io1, io2, time, len1, len2, buf1, buf2});
    });
}

KIVDLL_API int KivClient_Arch_ReadNextAJPGAlloc(int kind, int param, int* io1, bool* cameraMask,
                                                int* io2, double* time, void** buf1, int* len1,
                                                void** buf2, int* len2) {
    return Guarded(-1, [&] {
        return ReadFrame(kind, Direction::kNext, Form::kAlloc, param, cameraMask,
                         {io1, io2, time, len1, len2, nullptr, nullptr, buf1, buf2});
    });
}

KIVDLL_API int KivClient_Arch_ReadPrevAJPGAlloc(int kind, int param, int* io1, bool* cameraMask,
                                                int* io2, double* time, void** buf1, int* len1,
                                                void** buf2, int* len2) {
    return Guarded(-1, [&] {
        return ReadFrame(kind, Direction::kPrev, Form::kAlloc, param, cameraMask,
                         {io1, io2, time, len1, len2, nullptr, nullptr, buf1, buf2});
    });
}

}  // extern "C"
