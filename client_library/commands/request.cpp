#include "client_library/commands/request.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "client_library/transport/message_header.h"
#include "client_library/transport/socket_io.h"

namespace kivdll {

TRequest::TRequest() : library_(Library()), lock_(library_.ClientLock) {}

TServerDM* TRequest::ConnectedByIndex(int index) const {
    TServerDM* server = UsableServer(index);
    return server != nullptr && server->state == ssConnected ? server : nullptr;
}

TServerDM* TRequest::ConnectedInSlot(int index) const {
    if (index < 1 || index > kMaxServers) return nullptr;
    TServerDM* server = library_.ServerTable.At(index);
    return server != nullptr && server->state == ssConnected ? server : nullptr;
}

TServerDM* TRequest::ConnectedByCamera(int camera) const {
    const int slot = FindServerByCamera(camera);
    return slot < 0 ? nullptr : library_.ServerTable.At(slot);
}

MessageHeader& TRequest::Begin(TServerDM& server, uint16_t command) {
    server_ = &server;
    command_ = command;
    server.lastError = 0;
    MessageHeader& header = library_.RequestHeader;
    header.magic = kMessageMagic;
    header.command = command;
    header.version = static_cast<uint16_t>(server.protocolVersion);
    return header;
}

bool TRequest::Send(std::initializer_list<Payload> payloads) {
    // A caller's NULL where data is to go out: nothing is sent.
    for (const Payload& payload : payloads) {
        if (payload.data == nullptr && payload.size > 0) return false;
    }
    const size_t size = library_.MessageBuilder.Build(library_.RequestHeader, payloads);
    return SendRequest(*server_, library_.MessageBuilder.data(), static_cast<int>(size));
}

bool TRequest::ReceiveReply() {
    return ReceiveExact(*server_, &library_.RequestHeader, kHeaderSize);
}

bool TRequest::ReplyMatches() const {
    return IsReplyTo(library_.RequestHeader, command_);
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
    if (n > kMaxPart) {
        Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    return ReceiveExact(*server_, dst, n);
}

bool TRequest::ReceiveCapped(void* dst, int announced, int room, int* received) {
    if (announced > kMaxPart) {
        Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    const int n = std::min(announced, room);
    if (!ReceiveExact(*server_, dst, n)) return false;
    if (received != nullptr) *received = n;
    return true;
}

bool TRequest::Skip(int n) {
    if (n > kMaxPart) {
        Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    if (n <= 0) return true;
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
        std::memcpy(header.tag, tag, sizeof header.tag);
    }
}

}  // namespace kivdll
