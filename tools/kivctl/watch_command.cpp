// kivctl watch HOST...: the watchdog poll every second. Prints the traffic,
// the newest journal event and every change of a camera's alarm record;
// repairs servers that lost their connection. Ends on SIGINT/SIGTERM or
// after --count polls.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/servers.h"
#include "tools/kivctl/stop_signal.h"

namespace kivctl {
namespace {

constexpr int kTableCameras = 2048;

std::string Hex(const unsigned char* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        text += byte;
    }
    return text;
}

}  // namespace

int RunWatch(const Arguments& args) {
    const auto addresses = AddressesFrom(args, 0);
    if (!addresses) return 2;
    if (addresses->empty()) return Fail("watch needs at least one HOST[:PORT]");
    ServerSet set(*addresses, args);
    if (!set.AllReady()) return 1;
    InstallStopHandler();

    const TCamAlarmData none{};
    std::map<int, TCamAlarmData> seen;  // camera -> last record shown
    std::map<int, TSocketState> states;
    int eventNumber = 0;
    double eventTime = 0.0;
    for (int poll = 1; !StopRequested(); ++poll) {
        int bytes = 0;
        const int failed = KivClient_WD_Ex(&bytes, &eventNumber, &eventTime);
        std::printf("poll %d: %d bytes", poll, bytes);
        if (eventNumber != 0) {
            std::printf(", newest event %d at %s", eventNumber, FormatTime(eventTime).c_str());
        }
        if (failed < 0) std::printf(", %d server(s) did not answer", -failed);
        std::printf("\n");
        set.Refresh();
        for (const Server& server : set.servers()) {
            if (states[server.slot] != server.state) {
                std::printf("  %s: %s\n", server.address.text().c_str(),
                            StateText(server.state).c_str());
                states[server.slot] = server.state;
            }
            if (server.state != ssConnected && server.state != ssConnecting) {
                KivClient_RepairConnection(server.slot);
            }
            const int first = std::max(server.data.firstCamera, 0);
            const int last = std::min(server.data.lastCamera, kTableCameras - 1);
            for (int camera = first; camera <= last; ++camera) {
                TCamAlarmData record{};
                if (KivClient_GetAlarmInfo(camera, &record) != 1) continue;
                const auto known = seen.find(camera);
                const bool changed = known == seen.end()
                                         ? std::memcmp(&record, &none, sizeof record) != 0
                                         : std::memcmp(&record, &known->second, sizeof record) != 0;
                if (!changed) continue;
                seen[camera] = record;
                std::printf("  camera %d: detector %d, record %s\n", camera, record.detectorStatus,
                            Hex(record.rest, sizeof record.rest).c_str());
            }
        }
        std::fflush(stdout);
        if (args.count && poll >= *args.count) break;
        SleepUnlessStopped(1000);
    }
    return 0;
}

}  // namespace kivctl
