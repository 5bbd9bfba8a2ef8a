// Shared steps of the command exports, over TRequest: choosing the server,
// one whole exchange (begin, fill the command's fields, send with payloads,
// receive and check the reply header), and receives of sizes announced by a
// server, bounded by kMaxPart so that a bad announcement never allocates or
// writes beyond what the caller offered.
//
//     TRequest request;
//     if (Ask(request, ByIndex(index), kCmdProtocolItemCount) != Reply::kOk) return -1;
//     return request.header().word24;
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "client_library/commands/request.h"
#include "client_library/frame/growable_buffer.h"

namespace kivdll {

// How a command picks its server.
struct ServerChoice {
    enum class By { kIndex, kSlot, kCamera };
    By by;
    int key;
};
// A usable index (1..ServerCount) whose server is connected.
inline ServerChoice ByIndex(int index) {
    return {ServerChoice::By::kIndex, index};
}
// A slot holding a connected server, whatever ServerCount says.
inline ServerChoice InSlot(int index) {
    return {ServerChoice::By::kSlot, index};
}
// The first connected server serving the camera.
inline ServerChoice ByCamera(int camera) {
    return {ServerChoice::By::kCamera, camera};
}

// The chosen server, nullptr when there is none (then nothing is sent).
TServerDM* Choose(TRequest& request, ServerChoice choice);

enum class Reply {
    kOk,        // the reply header arrived (and matched, when examined)
    kNoServer,  // no server to ask: nothing was sent
    kFailed,    // sending or receiving the reply header failed
    kMismatch,  // the reply carried another magic or command
};

// Whether a command looks at the reply's magic and command.
enum class Examine { kYes, kNo };

// Leaves every field but magic, command and version as the previous
// exchange left it.
struct NoFields {
    void operator()(MessageHeader&) const {}
};
inline constexpr NoFields kNoFields{};

// One exchange with an already chosen server: Begin, fill(header) sets the
// command's fields, send header and payloads, receive the reply header into
// the slot's request header and (unless told not to) check it.
template <typename Fill>
Reply AskServer(TRequest& request, TServerDM& server, uint16_t command, Fill&& fill,
                std::initializer_list<Payload> payloads = {}, Examine examine = Examine::kYes) {
    std::forward<Fill>(fill)(request.Begin(server, command));
    switch (request.Exchange(payloads, examine == Examine::kYes)) {
        case TRequest::Outcome::kOk:
            return Reply::kOk;
        case TRequest::Outcome::kMismatch:
            return Reply::kMismatch;
        default:
            return Reply::kFailed;
    }
}

// Chooses the server, then AskServer.
template <typename Fill = NoFields>
Reply Ask(TRequest& request, ServerChoice choice, uint16_t command, Fill&& fill = NoFields{},
          std::initializer_list<Payload> payloads = {}, Examine examine = Examine::kYes) {
    TServerDM* server = Choose(request, choice);
    if (server == nullptr) return Reply::kNoServer;
    return AskServer(request, *server, command, std::forward<Fill>(fill), payloads, examine);
}

// a + b as the 32-bit two's complement sum, for results computed from reply
// words (a server may send any value).
inline int WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// The result of the reads that once answered a reply of another command
// with 1 and no data: such a reply is now a failure (-1, LastError
// KIVDLL_ERR_REPLY, as Exchange records it). receive(reply) takes the
// reply's data and gives false for a failed receive; a failed exchange
// gives -1.
template <typename ReceiveFn>
int StrictReply(TRequest& request, Reply reply, ReceiveFn&& receive) {
    if (reply == Reply::kMismatch) return -1;
    if (reply != Reply::kOk) return -1;
    return std::forward<ReceiveFn>(receive)(request.header()) ? 1 : -1;
}

// True for a size a server may announce for one part: 0..kMaxPart.
inline bool FitsPart(int64_t n) {
    return n >= 0 && n <= kMaxPart;
}

// Receives exactly `announced` bytes into dst. False for a size of 0 or less
// (a zero-length receive fails) or above kMaxPart (nothing is read).
bool ReceiveAnnounced(TRequest& request, void* dst, int announced);

// Receives min(announced, room) bytes into dst and leaves the rest in the
// socket, where it is dropped before the next request. False when that count
// is 0 or less or the announcement is above kMaxPart. *received gets the
// count on success.
bool ReceiveCappedAnnounced(TRequest& request, void* dst, int announced, int room,
                            int* received = nullptr);

// As ReceiveCappedAnnounced, but the rest is received and dropped at once,
// so that the next part of the same reply follows.
bool ReceiveCappedSkipRest(TRequest& request, void* dst, int announced, int room,
                           int* received = nullptr);

// Receives min(announced, room) characters into text and terminates them
// (text needs room + 1 bytes). The rest stays for the next request to drop
// unless skipRest is set. False as ReceiveCappedAnnounced.
bool ReceiveText(TRequest& request, char* text, int announced, int room, bool skipRest = false);

// The sized forms' receive: min(announced, room) bytes into dst (none for a
// room of 0 or less), the rest received and dropped, so that a part after it
// follows and the connection stays usable. False for an announcement outside
// 0..kMaxPart (nothing read) or a failed receive. *received gets the count.
bool ReceiveSized(TRequest& request, void* dst, int announced, int room, int* received = nullptr);

// Receives and drops n bytes (nothing for n <= 0); false above kMaxPart.
bool SkipAnnounced(TRequest& request, int64_t n);

}  // namespace kivdll
