// The simulator's handlers of the command families (live pictures, archives,
// journal, configuration, camera control, status). They answer from the
// scenario (Scenario::commands and each camera's CameraConfig::commands) and
// keep what requests change in a CommandState shared by the handlers of one
// simulator.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tools/kiv-server-sim/server_sim.h"

namespace kivsim {

using HandlerMap = std::map<uint16_t, Handler>;

// What requests change, per simulator. Connections are served on their own
// threads, so every access takes mutex.
struct CommandState {
    std::mutex mutex;
    // Playback per (connection, archive kind): index of the frame offered
    // next, -1 when none.
    std::map<std::pair<int, int>, int> archiveCursors;
    // Items written (a value) or deleted (nullopt) by clients; they hide the
    // scenario's items of the same name.
    std::map<std::string, std::optional<std::string>> configs;
    std::map<std::string, std::optional<std::string>> masks;
    std::map<std::string, std::optional<std::string>> programs;
    std::optional<ScheduleConfig> schedule;
    std::map<int32_t, std::string> params;  // camera parameters written in set-up mode
    std::map<int32_t, int> detectors;       // detector switches set by clients
};

// Registers the handlers of all command families, sharing one new state.
void AddCommandHandlers(HandlerMap& handlers);

void AddLiveHandlers(HandlerMap& handlers);
void AddArchiveHandlers(HandlerMap& handlers, std::shared_ptr<CommandState> state);
void AddJournalHandlers(HandlerMap& handlers);
void AddConfigHandlers(HandlerMap& handlers, std::shared_ptr<CommandState> state);
void AddControlHandlers(HandlerMap& handlers);
void AddStatusHandlers(HandlerMap& handlers, std::shared_ptr<CommandState> state);

// ---- Shared by the handlers ----

// The camera's section of the scenario, nullptr when it has none.
const CameraConfig* FindCamera(const Scenario& scenario, int32_t camera);

inline std::span<const unsigned char> Bytes(const std::string& text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

inline std::string PayloadText(const Request& request, size_t offset, int32_t size) {
    if (size <= 0 || offset >= request.payload.size()) return {};
    const size_t n = std::min(request.payload.size() - offset, static_cast<size_t>(size));
    return std::string(reinterpret_cast<const char*>(request.payload.data()) + offset, n);
}

// The current local time as a date number.
double SimNow();

// Replies with the request's header and nothing else (commands the simulator
// only confirms).
void Acknowledge(Session& session, const Request& request);

}  // namespace kivsim
