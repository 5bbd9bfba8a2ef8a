// Camera control and operator actions. Most commands are acknowledged with
// the request's header; the scenario's [answers] give the reply words that
// clients return, the cameras their cruise routes and [action N] the
// hand-operated actions.
#include <algorithm>
#include <cstring>

#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/handlers/command_handlers.h"

namespace kivsim {
namespace {

constexpr size_t kActionRecord = 264;
constexpr size_t kActionNameRoom = 255;  // name bytes after head and number, NUL kept

void HandleTele(Session& session, const Request& request) {
    MessageHeader reply = ReplyHeader(request);
    reply.word28 = session.scenario().commands.teleResult;
    session.Reply(reply);
}

void HandleSwitch(Session& session, const Request& request) {
    MessageHeader reply = ReplyHeader(request);
    reply.word28 = session.scenario().commands.switchResult;
    session.Reply(reply);
}

void HandlePointOfInterest(Session& session, const Request& request) {
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = session.scenario().commands.pointResult;
    session.Reply(reply);
}

void HandleCruise(Session& session, const Request& request) {
    const CameraConfig* camera = FindCamera(session.scenario(), request.header.camera);
    const std::string route = camera != nullptr ? camera->commands.cruise : std::string();
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = static_cast<int32_t>(route.size());
    session.Reply(reply, {Bytes(route)});
}

// One 264-byte record per action: 4 bytes 0, the action number, the name.
void HandleActions(Session& session, const Request& request) {
    const auto& actions = session.scenario().commands.actions;
    std::vector<unsigned char> records(actions.size() * kActionRecord, 0);
    for (size_t i = 0; i < actions.size(); ++i) {
        unsigned char* record = records.data() + i * kActionRecord;
        std::memcpy(record + 4, &actions[i].number, sizeof(int32_t));
        std::memcpy(record + 8, actions[i].name.data(),
                    std::min(actions[i].name.size(), kActionNameRoom));
    }
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = static_cast<int32_t>(actions.size());
    session.Reply(reply, {records});
}

}  // namespace

void AddControlHandlers(HandlerMap& handlers) {
    handlers[kivdll::kCmdCamTele] = HandleTele;
    handlers[kivdll::kCmdExtPultSwitchCam] = HandleSwitch;
    handlers[kivdll::kCmdSetPointOfInterest] = HandlePointOfInterest;
    handlers[kivdll::kCmdReadCamCruise] = HandleCruise;
    handlers[kivdll::kCmdGetHandleActions] = HandleActions;
    for (const uint16_t command :
         {kivdll::kCmdAction, kivdll::kCmdWriteCamCruiseCurrent, kivdll::kCmdSetOperator,
          kivdll::kCmdSetFastDigitCam, kivdll::kCmdOperatorAnswer}) {
        handlers[command] = Acknowledge;
    }
}

}  // namespace kivsim
