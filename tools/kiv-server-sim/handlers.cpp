// The simulator's answers to the protocol's commands. Each handler reads
// what it needs from the session's scenario and replies through the session.
// A new command gets a handler function here and an entry in
// DefaultHandlers().
#include <algorithm>
#include <cstring>
#include <vector>

#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/handlers/command_handlers.h"
#include "tools/kiv-server-sim/server_sim.h"

namespace kivsim {
namespace {

// Command 1: the server data (camera range) and the version offer.
void HandleServerData(Session& session, const Request& request) {
    const ServerDataConfig& config = session.scenario().server;
    TServerData data{};
    data.firstCamera = config.firstCamera;
    data.lastCamera = config.lastCamera;
    data.cameraCount = config.cameraCount;
    std::memcpy(data.rest, config.rest.data(), sizeof data.rest);

    int dataSize = std::max(config.dataSize, 0);
    if (session.fault() == Fault::kOversized) dataSize += kOversizeExtra;
    // Bytes past the 152 of the record are a recognisable filler.
    std::vector<unsigned char> dataBytes(static_cast<size_t>(dataSize), 0xA5);
    if (!dataBytes.empty()) {
        std::memcpy(dataBytes.data(), &data, std::min(dataBytes.size(), sizeof data));
    }
    std::vector<unsigned char> extra(static_cast<size_t>(std::max(config.extraSize, 0)));
    for (size_t i = 0; i < extra.size(); ++i) extra[i] = static_cast<unsigned char>(i);

    MessageHeader reply = ReplyHeader(request);
    reply.word24 = dataSize;
    reply.word28 = config.word28;
    reply.word32 = config.extraSize;
    reply.word40 = config.offerVersion ? kivdll::kVersionOffer : 0;
    session.Reply(reply, {dataBytes, extra});
}

}  // namespace

std::map<uint16_t, Handler> DefaultHandlers() {
    std::map<uint16_t, Handler> handlers = {
        {kivdll::kCmdServerData, HandleServerData},
    };
    AddCommandHandlers(handlers);
    return handlers;
}

}  // namespace kivsim
