// kivctl watch HOST...: the watchdog poll every second. Prints the traffic,
// the servers' state changes (servers that are down are retried), each
// server's newest journal event and every change of a camera's alarm
// record. Ends on SIGINT/SIGTERM or after --count polls; the status is 1
// when a server never came up. With --json every line is one JSON object
// carrying the poll's number.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/display.h"
#include "tools/kivctl/servers.h"
#include "tools/kivctl/stop_signal.h"
#include "tools/kivctl/supervisor.h"

namespace kivctl {
namespace {

constexpr int kTableCameras = 2048;
constexpr int kPollMilliseconds = 1000;

std::string Hex(const unsigned char* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02X", data[i]);
        text += byte;
    }
    return text;
}

// What watch has shown of one server.
struct Watched {
    TSocketState shown = -1;  // the last state printed, -1 before the first
    bool everUp = false;
    int newestEvent = -1;
};

bool Transient(TSocketState state) {
    return state == ssConnecting || state == ssClosing;
}

// Where a poll's lines go: text, or one JSON object per line.
struct Output {
    bool json;
    int poll;

    // {"poll":N,"server":"host:port","change":...,"state":S,"state_text":...
    void StateLine(const Server& server, const char* change, const std::string& text) const {
        if (json) {
            std::printf(
                "{\"poll\":%d,\"server\":%s,\"change\":\"%s\",\"state\":%d,"
                "\"state_text\":%s",
                poll, JsonString(server.address.text()).c_str(), change,
                static_cast<int>(server.state), JsonString(text).c_str());
            if (server.state == ssConnected && server.described()) {
                std::printf(",\"protocol\":%d,\"first_camera\":%d,\"last_camera\":%d",
                            server.protocolVersion, server.data.firstCamera,
                            server.data.lastCamera);
            }
            std::printf("}\n");
            return;
        }
        std::printf("  %s: %s\n", server.address.text().c_str(), text.c_str());
    }
};

// Prints a server's state when it changed since it was last shown, and
// describes a server that has just come up.
void ShowState(ServerSet& set, Server& server, Watched& watched, const Output& out) {
    if (server.state == watched.shown || Transient(server.state)) return;
    if (server.state == ssConnected) {
        // The set described the servers that were up at the start; the
        // others are described when they come up.
        const bool first = watched.shown == -1;
        if (!server.described() && (first || !set.Describe(server))) {
            out.StateLine(server, "not described", NotReadyText(server));
            watched.shown = server.state;
            return;
        }
        watched.everUp = true;
        char text[96];
        std::snprintf(text, sizeof text, "connected, protocol %d, cameras %d..%d",
                      server.protocolVersion, server.data.firstCamera, server.data.lastCamera);
        out.StateLine(server, "connected", text);
    } else if (watched.shown == ssConnected) {
        out.StateLine(server, "lost", (out.json ? "" : "lost: ") + StateText(server.state));
    } else {
        out.StateLine(server, "down", (out.json ? "" : "down: ") + StateText(server.state));
    }
    watched.shown = server.state;
}

// Prints the server's newest journal entry when its number changed. An
// entry is its time (8 bytes) and its text.
void ShowNewestEvent(const Server& server, Watched& watched, const Output& out) {
    const int count = KivClient_ProtocolItemCount(server.slot);
    if (count <= 0) return;
    const int start = KivClient_ProtocolGetStartItem(server.slot);
    if (start < 0) return;
    const int newest = start + count - 1;
    if (newest == watched.newestEvent) return;
    const auto entry = ReadJournalEntry(server.slot, newest);
    if (!entry) return;
    watched.newestEvent = newest;
    const size_t size = entry->size();
    const auto* bytes = reinterpret_cast<const char*>(entry->data());
    if (out.json) {
        const bool timed = size >= sizeof(double);
        double time = std::nan("");
        if (timed) std::memcpy(&time, bytes, sizeof time);
        const size_t skip = timed ? sizeof time : 0;
        std::printf(
            "{\"poll\":%d,\"server\":%s,\"newest_event\":%d,\"time\":%s,\"date\":%s,"
            "\"text\":%s}\n",
            out.poll, JsonString(server.address.text()).c_str(), newest, JsonTime(time).c_str(),
            JsonNumber(time).c_str(),
            JsonServerText(std::string_view(bytes + skip, size - skip)).c_str());
        return;
    }
    std::string text;
    if (size >= sizeof(double)) {
        double time = 0.0;
        std::memcpy(&time, bytes, sizeof time);
        text = "at " + FormatTime(time) + ": " +
               ServerText(std::string_view(bytes + sizeof time, size - sizeof time));
    } else {
        text = ServerText(std::string_view(bytes, size));
    }
    std::printf("  %s: newest event %d %s\n", server.address.text().c_str(), newest, text.c_str());
}

// Prints every alarm record of the server's cameras that changed since the
// last poll (records that were never seen count as all zero).
void ShowAlarms(const Server& server, std::map<int, TCamAlarmData>& seen, const Output& out) {
    const int first = std::max(server.data.firstCamera, 0);
    const int last = std::min(server.data.lastCamera, kTableCameras - 1);
    for (int camera = first; camera <= last; ++camera) {
        TCamAlarmData record{};
        if (KivClient_GetAlarmInfo(camera, &record) != 1) continue;
        const TCamAlarmData& known = seen.try_emplace(camera, TCamAlarmData{}).first->second;
        if (std::memcmp(&record, &known, sizeof record) == 0) continue;
        seen[camera] = record;
        if (out.json) {
            std::printf("{\"poll\":%d,\"camera\":%d,\"detector\":%d,\"record\":\"%s\"}\n", out.poll,
                        camera, record.detectorStatus,
                        Hex(record.rest, sizeof record.rest).c_str());
        } else {
            std::printf("  camera %d: detector %d, record %s\n", camera, record.detectorStatus,
                        Hex(record.rest, sizeof record.rest).c_str());
        }
    }
}

}  // namespace

int RunWatch(const Arguments& args, Supervisor& supervisor) {
    const auto addresses = AddressesFrom(args, "watch", 0);
    if (!addresses) return kExitUsage;
    InstallStopHandler();
    // Watch keeps going when a server is slow: overdue steps are reported.
    supervisor.Arm(Supervisor::Overrun::kReport);
    supervisor.SetStopStatus(kExitFailure);
    ServerSet set(*addresses, args, supervisor);
    std::vector<Watched> watched(set.servers().size());
    std::map<int, TCamAlarmData> seen;  // camera -> last record shown

    for (int poll = 1; !StopRequested(); ++poll) {
        supervisor.Arm(Supervisor::Overrun::kReport);
        supervisor.Doing("poll " + std::to_string(poll));
        int bytes = 0;
        const int failed = KivClient_WD(&bytes);
        const Output out{args.json, poll};
        if (args.json) {
            std::printf("{\"poll\":%d,\"bytes\":%d,\"failed\":%d}\n", poll, bytes,
                        failed < 0 ? -failed : 0);
        } else {
            std::printf("poll %d: %d bytes", poll, bytes);
            if (failed < 0) std::printf(", %d server(s) did not answer", -failed);
            std::printf("\n");
        }
        set.Refresh();
        bool allCameUp = true;
        for (size_t i = 0; i < set.servers().size(); ++i) {
            Server& server = set.servers()[i];
            ShowState(set, server, watched[i], out);
            if (server.state == ssConnected && server.described()) {
                ShowNewestEvent(server, watched[i], out);
                ShowAlarms(server, seen, out);
            } else if (!Transient(server.state)) {
                KivClient_RepairConnection(server.slot);
            }
            allCameUp = allCameUp && watched[i].everUp;
        }
        std::fflush(stdout);
        supervisor.Disarm();
        supervisor.SetStopStatus(allCameUp ? kExitOk : kExitFailure);
        if (args.count && poll >= *args.count) break;
        SleepUnlessStopped(kPollMilliseconds);
    }
    int status = kExitOk;
    for (size_t i = 0; i < set.servers().size(); ++i) {
        if (watched[i].everUp) continue;
        const Server& server = set.servers()[i];
        Fail(server.address.text() + " never came up (" + NotReadyText(server) + ")");
        status = kExitFailure;
    }
    return status;
}

}  // namespace kivctl
