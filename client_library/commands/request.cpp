/*
 * Carries one command to a server and its reply back while holding that server's slot. A request
 * takes the slot, which fixes the deadline, then stamps the header, sends and receives. The reply
 * header lands in the record the request was built from, so the values sent are gone once it
 * arrives. Payload parts are then read in the order the server sent them.
 */
#include "client_library/commands/request.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "client_library/transport/message_header.h"
#include "client_library/transport/socket_io.h"
#include "client_library/transport/timeouts.h"

namespace kivdll {

TRequest::TRequest() : library_(Library()) {}

TRequest::~TRequest() {
    Release();
}

// Taking the slot already held succeeds at once and keeps its deadline, so repeated exchanges
// under one Take share one time limit.
bool TRequest::Take(TServerDM& server) {
    if (server_ == &server) return true;
    // Letting go before waiting keeps two requests from blocking each other, each holding the slot
    // the other wants.
    Release();
    // The clock starts before the wait: with a limit of 5000 ms, 2000 ms spent waiting leaves 3000
    // ms for the transfers.
    const auto asked = std::chrono::steady_clock::now();
    const auto deadline = asked + std::chrono::milliseconds(RequestTimeoutMs(server.timeouts));
    if (server.closeRequested) {
        server.lastError = KIVDLL_ERR_CLOSED;
        return false;
    }
    if (!server.slotLock.Lock(deadline)) {
        server.lastError = KIVDLL_ERR_DEADLINE;
        return false;
    }
    // Closing may have begun during the wait. server_ is not set yet, so Release would not unlock
    // the slot; it has to happen here.
    if (server.closeRequested || server.released) {
        server.slotLock.Unlock();
        server.lastError = KIVDLL_ERR_CLOSED;
        return false;
    }
    server.requestDeadline = deadline;
    server_ = &server;
    return true;
}

void TRequest::Release() {
    if (server_ == nullptr) return;
    spare_ = server_->requestHeader;
    // Reset before the unlock; afterwards it could overwrite the next holder's deadline.
    server_->requestDeadline = std::chrono::steady_clock::time_point::max();
    server_->slotLock.Unlock();
    server_ = nullptr;
}

TServerDM* TRequest::ConnectedByIndex(int index) {
    TServerDM* server = UsableServer(index);
    if (server == nullptr || server->state != ssConnected || !Take(*server)) return nullptr;
    // The state can change while waiting for the lock. When this gives null, the slot stays held
    // until Release or the destructor.
    return server->state == ssConnected ? server : nullptr;
}

TServerDM* TRequest::ConnectedInSlot(int index) {
    if (index < 1 || index > kMaxServers) return nullptr;
    TServerDM* server = library_.ServerTable.At(index);
    if (server == nullptr || server->state != ssConnected || !Take(*server)) return nullptr;
    return server->state == ssConnected ? server : nullptr;
}

TServerDM* TRequest::ConnectedByCamera(int camera) {
    const int slot = FindServerByCamera(camera);
    TServerDM* server = slot < 0 ? nullptr : library_.ServerTable.At(slot);
    if (server == nullptr || !Take(*server)) return nullptr;
    return server->state == ssConnected ? server : nullptr;
}

MessageHeader& TRequest::Begin(TServerDM& server, uint16_t command) {
    // Every caller has taken the slot; a request that has not holds none
    // and must not touch the record.
    if (!Take(server)) return spare_;
    // Kept apart because the reply overwrites header.command, and ReplyMatches needs the command
    // that was asked.
    command_ = command;
    server.lastError = 0;
    MessageHeader& header = server.requestHeader;
    header.magic = kMessageMagic;
    header.command = command;
    header.version = static_cast<uint16_t>(server.protocolVersion);
    return header;
}

bool TRequest::Send(std::initializer_list<Payload> payloads) {
    if (server_ == nullptr) return false;
    // A caller's NULL where data is to go out: nothing is sent.
    for (const Payload& payload : payloads) {
        if (payload.data == nullptr && payload.size > 0) return false;
    }
    const size_t size = server_->messageBuilder.Build(server_->requestHeader, payloads);
    return SendRequest(*server_, server_->messageBuilder.data(), static_cast<int>(size));
}

bool TRequest::ReceiveReply() {
    return server_ != nullptr && ReceiveExact(*server_, &server_->requestHeader, kHeaderSize);
}

bool TRequest::ReplyMatches() const {
    return server_ != nullptr && IsReplyTo(server_->requestHeader, command_);
}

TRequest::Outcome TRequest::Exchange(std::initializer_list<Payload> payloads, bool examine) {
    if (!Send(payloads)) return Outcome::kSendFailed;
    if (!ReceiveReply()) return Outcome::kReceiveFailed;
    if (examine && !ReplyMatches()) {
        Refuse(KIVDLL_ERR_REPLY);
        return Outcome::kMismatch;
    }
    return Outcome::kOk;
}

void TRequest::Refuse(int32_t code) {
    if (server_ != nullptr) server_->lastError = code;
}

bool TRequest::Receive(void* dst, int n) {
    if (server_ == nullptr) return false;
    if (n > kMaxPart) {
        Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    return ReceiveExact(*server_, dst, n);
}

bool TRequest::ReceiveCapped(void* dst, int announced, int room, int* received) {
    if (server_ == nullptr) return false;
    if (announced > kMaxPart) {
        Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    // With announced 200 and room 152, 152 bytes are read and 48 stay unread.
    const int n = std::min(announced, room);
    if (!ReceiveExact(*server_, dst, n)) return false;
    if (received != nullptr) *received = n;
    return true;
}

bool TRequest::Skip(int n) {
    if (server_ == nullptr) return false;
    if (n > kMaxPart) {
        Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    if (n <= 0) return true;
    // The scratch buffer stays at 64 KiB or less: 150000 bytes go in chunks of 65536, 65536 and
    // 18928.
    std::vector<unsigned char> scratch(static_cast<size_t>(std::min(n, 65536)));
    while (n > 0) {
        const int chunk = std::min(n, static_cast<int>(scratch.size()));
        if (!ReceiveExact(*server_, scratch.data(), chunk)) return false;
        n -= chunk;
    }
    return true;
}

void SetTag(MessageHeader& header, const char* tag) {
    if (tag == nullptr) {
        std::memset(header.tag, 0, sizeof header.tag);
    } else {
        // Copies the full tag width, even past a terminator, so the caller's buffer must hold that
        // many bytes.
        std::memcpy(header.tag, tag, sizeof header.tag);
    }
}

}  // namespace kivdll
