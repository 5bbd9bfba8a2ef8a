/*
 * Fills the handler map family by family and provides small helpers for the handlers.
 */
#include "tools/kiv-server-sim/handlers/command_handlers.h"

#include <algorithm>

#include "platform/ole_date.h"

namespace kivsim {

void AddCommandHandlers(HandlerMap& handlers) {
    // A new state per call, so separately filled maps share nothing; the handlers given it keep it
    // alive.
    auto state = std::make_shared<CommandState>();
    AddLiveHandlers(handlers);
    AddArchiveHandlers(handlers, state);
    AddJournalHandlers(handlers);
    AddConfigHandlers(handlers, state);
    AddControlHandlers(handlers);
    AddStatusHandlers(handlers, state);
}

// The pointer leads into the scenario's own list; with duplicate numbers the first entry wins.
const CameraConfig* FindCamera(const Scenario& scenario, int32_t camera) {
    const auto found = std::find_if(scenario.cameras.begin(), scenario.cameras.end(),
                                    [&](const CameraConfig& c) { return c.number == camera; });
    return found == scenario.cameras.end() ? nullptr : &*found;
}

double SimNow() {
    return platform::ole_now();
}

void Acknowledge(Session& session, const Request& request) {
    session.Reply(ReplyHeader(request));
}

}  // namespace kivsim
