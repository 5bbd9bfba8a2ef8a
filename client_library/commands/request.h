// TRequest: the common shape of every networked export. Choosing a server
// takes that slot's lock (fair: requests on a slot are served in the order
// they came), held until the request chooses another server or goes out of
// scope, so a request holds at most one slot at a time and calls over
// several servers take them in index order. Requests on different slots run
// at the same time. The export fills the slot's request header through
// Begin and header(), sends with the command's payloads, receives the reply
// header into the same record, checks it, and receives the announced
// payloads; every transfer ends by the request's deadline (the slot's
// whole-request limit from the moment it asked for the slot).
//
//     TRequest request;
//     TServerDM* server = request.ConnectedByIndex(index);
//     if (server == nullptr) return -1;
//     MessageHeader& header = request.Begin(*server, kCmdSomething);
//     header.word24 = value;                 // fields not named keep their values
//     if (request.Exchange({{data, size}}) != TRequest::Outcome::kOk) return -1;
//     if (header.word24 > 0 && !request.ReceiveCapped(buf, header.word24, room)) return -1;
//     return header.word28;
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "client_library/commands/client_library.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_builder.h"

namespace kivdll {

class TRequest {
  public:
    TRequest();
    // Lets go of the slot it holds.
    ~TRequest();
    TRequest(const TRequest&) = delete;
    TRequest& operator=(const TRequest&) = delete;

    TClientLibrary& library() const { return library_; }

    // ---- Choosing the server (nothing is sent when these give none) ----
    // Each takes the chosen slot's lock, letting go of any other slot first;
    // none is given when the slot's lock is not had by the request's
    // deadline or the slot is being closed (LastError says which).

    // Takes the slot of server (not yet checked for a connection); false as
    // above.
    bool Take(TServerDM& server);
    // Lets go of the slot held, if any.
    void Release();

    // Usable index (1..ServerCount, slot holds a record) and connected.
    TServerDM* ConnectedByIndex(int index);
    // Slot holds a record that is connected, whatever ServerCount says (for
    // the commands that do not compare the index with it); index 1..63.
    TServerDM* ConnectedInSlot(int index);
    // FindServerByCamera.
    TServerDM* ConnectedByCamera(int camera);
    // Calls fn(slot, server) for every connected usable slot, 1..ServerCount
    // in ascending order (for the commands that go to all servers), each
    // with its slot taken. A connected slot that could not be taken is
    // passed to missed(slot, server) instead.
    template <typename Fn, typename Missed>
    void ForEachConnected(Fn&& fn, Missed&& missed) {
        const int count = library_.ServerCount;
        for (int slot = 1; slot <= count; ++slot) {
            TServerDM* server = library_.ServerTable.At(slot);
            if (server == nullptr || server->released || server->state != ssConnected) continue;
            if (Take(*server) && server->state == ssConnected) {
                fn(slot, *server);
            } else if (server_ == nullptr) {
                missed(slot, *server);
            }
        }
    }
    template <typename Fn>
    void ForEachConnected(Fn&& fn) {
        ForEachConnected(std::forward<Fn>(fn), [](int, TServerDM&) {});
    }

    // ---- One exchange with the chosen server ----

    // Starts a request to server (taken with Take or a choice above): sets
    // magic, command and the server's protocol version in its header. Other fields keep the values
    // of the previous exchange until the command sets them.
    MessageHeader& Begin(TServerDM& server, uint16_t command);
    // The slot's request header: the request until the reply header arrives, then the
    // reply.
    MessageHeader& header() const { return server_ != nullptr ? server_->requestHeader : spare_; }
    TServerDM& server() const { return *server_; }

    // Builds header + payloads in the send buffer and sends them; false
    // without sending when a payload with a size has no data.
    bool Send(std::initializer_list<Payload> payloads = {});
    // Receives the 80-byte reply header into the slot's request header.
    bool ReceiveReply();
    // The reply carries the magic and the command given to Begin.
    bool ReplyMatches() const;

    enum class Outcome { kOk, kSendFailed, kReceiveFailed, kMismatch };
    // Send, receive the reply header and, when examine is true, check it.
    Outcome Exchange(std::initializer_list<Payload> payloads = {}, bool examine = true);

    // Sizes come from the server: the receives below fail before reading or
    // writing anything for a size above kMaxPart (64 MiB); the unread bytes
    // are dropped before the next request.
    // Receives exactly n bytes (fails for n <= 0, see ReceiveExact).
    bool Receive(void* dst, int n);
    // Receives min(announced, room) bytes into dst; the rest of the announced
    // data stays in the socket and is discarded before the next request.
    // Fails when that size is 0 or less. On success *received gets the count.
    bool ReceiveCapped(void* dst, int announced, int room, int* received = nullptr);
    // Receives and drops n bytes (nothing for n <= 0).
    bool Skip(int n);

    // Records why the request failed where the transfer itself went well
    // (a KIVDLL_ERR_ code); Begin clears it.
    void Refuse(int32_t code);

  private:
    TClientLibrary& library_;
    TServerDM* server_ = nullptr;    // the slot held
    mutable MessageHeader spare_{};  // header() while no slot is held
    uint16_t command_ = 0;
};

// Copies the first eight bytes of a caller's text into the header's tag
// (eight zero bytes for a null pointer).
void SetTag(MessageHeader& header, const char* tag);

}  // namespace kivdll
