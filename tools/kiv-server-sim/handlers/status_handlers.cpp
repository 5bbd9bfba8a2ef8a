// Status: the watchdog poll (alarm records of the cameras that have a
// detector or alarm set, and the newest journal entry as the event marker),
// camera status blocks, digital input/output status, detector switches and
// the external-event commands.
#include <algorithm>
#include <cstring>

#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/handlers/command_handlers.h"
#include "tools/kiv-server-sim/handlers/patterns.h"

namespace kivsim {
namespace {

constexpr int32_t kEventMarker = 1279828;
// Distance between records in the watchdog reply. Watchdog fills byte 0 with the detector and
// bytes 4..7 with the alarm; the rest stays zero.
constexpr size_t kAlarmRecord = 40;
constexpr size_t kDioInfo = 3088;

// Answers the two commands that share detector state: SetDetector stores a switch and Watchdog
// reports it. Handlers run on the threads of their connections, so both take the state's mutex,
// and a switch set over one connection shows up in the polls of the others.
class StatusHandlers {
  public:
    explicit StatusHandlers(std::shared_ptr<CommandState> state) : state_(std::move(state)) {}

    // One block of records from the lowest to the highest reporting camera;
    // cameras in between without a detector or alarm get zero records.
    void Watchdog(Session& session, const Request& request) const {
        const Scenario& scenario = session.scenario();
        // The map is ordered by camera number, which gives the lowest and highest reporting camera
        // directly from its two ends.
        std::map<int32_t, std::pair<int, int32_t>> reports;  // camera -> detector, alarm
        for (const CameraConfig& camera : scenario.cameras) {
            const CameraCommandData& data = camera.commands;
            if (data.detector || data.alarm) {
                // A camera with just one of the two values set reports 0 for the other.
                reports[camera.number] = {data.detector.value_or(0), data.alarm.value_or(0)};
            }
        }
        {
            std::lock_guard lock(state_->mutex);
            // Switches set by clients are laid over the scenario's values. A camera the scenario
            // gave no report for is added here with alarm 0, and a switch set to off still adds
            // its record.
            for (const auto& [camera, on] : state_->detectors) reports[camera].first = on;
        }
        MessageHeader reply = ReplyHeader(request);
        std::vector<unsigned char> records;
        if (!reports.empty()) {
            const int32_t first = reports.begin()->first;
            const int32_t last = reports.rbegin()->first;
            // Reports from cameras 2 and 5 give four records, 160 bytes in all. Camera 5 then
            // starts at byte 120, and the records of cameras 3 and 4 stay zero.
            records.assign(static_cast<size_t>(last - first + 1) * kAlarmRecord, 0);
            for (const auto& [camera, report] : reports) {
                unsigned char* record = records.data() + (camera - first) * kAlarmRecord;
                record[0] = static_cast<unsigned char>(report.first);
                std::memcpy(record + 4, &report.second, sizeof report.second);
            }
            // Without reports this is skipped: camera keeps the value from the request and word 52
            // stays at the zero set by ReplyHeader.
            reply.camera = first;
            reply.word52 = last - first + 1;
        }
        const JournalConfig& journal = scenario.commands.journal;
        if (journal.marker && !journal.entries.empty()) {
            reply.word36 = kEventMarker;
            // Item number of the last entry: with startItem 10 and three entries the items are 10,
            // 11 and 12, so 12 is sent.
            reply.word40 = journal.startItem + static_cast<int32_t>(journal.entries.size()) - 1;
            reply.time = journal.entries.back().time;
        }
        session.Reply(reply, {records});
    }

    void SetDetector(Session& session, const Request& request) const {
        {
            std::lock_guard lock(state_->mutex);
            // Whatever nonzero value the client sends is stored as 1. The lock is released before
            // the reply, so a slow client does not hold up other connections.
            state_->detectors[request.header.camera] = request.header.word24 != 0 ? 1 : 0;
        }
        session.Reply(ReplyHeader(request));
    }

  private:
    std::shared_ptr<CommandState> state_;
};

void HandleCamsStatus(Session& session, const Request& request) {
    const CommandScenario& commands = session.scenario().commands;
    MessageHeader reply = ReplyHeader(request);
    // Both sizes are announced in the header and the blocks follow in the same order. Each block's
    // seed uses the number of the word that announces it, with owner 0.
    reply.word24 = commands.camsStatusSize;
    reply.word36 = commands.camsExtraSize;
    std::vector<unsigned char> payload;
    AppendPattern(payload, PatternSeed(0, 24), static_cast<size_t>(commands.camsStatusSize));
    AppendPattern(payload, PatternSeed(0, 36), static_cast<size_t>(commands.camsExtraSize));
    session.Reply(reply, {payload});
}

void HandleDgio(Session& session, const Request& request) {
    MessageHeader reply = ReplyHeader(request);
    std::vector<unsigned char> info;
    // Without the dgio setting, word 32 stays zero and the reply is a bare header.
    if (session.scenario().commands.dgio) {
        info = Pattern(PatternSeed(0, 32), kDioInfo);
        reply.word32 = static_cast<int32_t>(kDioInfo);
    }
    session.Reply(reply, {info});
}

void HandleExternalEvent(Session& session, const Request& request) {
    MessageHeader reply = ReplyHeader(request);
    reply.word24 = session.scenario().commands.externalEventResult;
    session.Reply(reply);
}

}  // namespace

void AddStatusHandlers(HandlerMap& handlers, std::shared_ptr<CommandState> state) {
    // One object serves both commands. The lambdas hold it by shared pointer, so copies of a
    // handler still work on the same detector state.
    auto status = std::make_shared<StatusHandlers>(std::move(state));
    handlers[kivdll::kCmdWatchdog] = [status](Session& s, const Request& r) {
        status->Watchdog(s, r);
    };
    handlers[kivdll::kCmdSetDmCamStatus] = [status](Session& s, const Request& r) {
        status->SetDetector(s, r);
    };
    handlers[kivdll::kCmdCamsStatus] = HandleCamsStatus;
    handlers[kivdll::kCmdDgioStatus] = HandleDgio;
    handlers[kivdll::kCmdExternalEvent] = HandleExternalEvent;
    handlers[kivdll::kCmdExternalEventX] = Acknowledge;
    handlers[kivdll::kCmdAvtoDetect] = Acknowledge;
}

}  // namespace kivsim
