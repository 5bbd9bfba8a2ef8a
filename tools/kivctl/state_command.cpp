// kivctl state HOST[:PORT]...: connects and shows what each server reports,
// one line per server. The servers are described one after the other; when
// one of them does not answer until the deadline, every server still gets
// its line (the supervisor prints the lines that were not reached).
#include <cstdio>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/display.h"
#include "tools/kivctl/servers.h"
#include "tools/kivctl/supervisor.h"

namespace kivctl {
namespace {

bool Ready(const Server& server) {
    return server.slot > 0 && server.state == ssConnected && server.described();
}

// The server's line; `unanswered` describes a connected server whose
// description was not (yet) received.
std::string Line(const Server& server, bool json, const std::string& unanswered) {
    const std::string at = server.address.text();
    const bool ready = Ready(server);
    const std::string problem =
        ready ? std::string()
              : (server.slot > 0 && server.state == ssConnected && !unanswered.empty()
                     ? unanswered
                     : NotReadyText(server));
    char text[256];
    if (json) {
        std::string line = "{\"server\":" + JsonString(at) +
                           ",\"slot\":" + std::to_string(server.slot) +
                           ",\"state\":" + std::to_string(server.state) +
                           ",\"state_text\":" + JsonString(StateText(server.state)) +
                           ",\"ready\":" + (ready ? "true" : "false");
        if (ready) {
            std::snprintf(text, sizeof text,
                          ",\"protocol\":%d,\"first_camera\":%d,\"last_camera\":%d,"
                          "\"cameras\":%d",
                          server.protocolVersion, server.data.firstCamera, server.data.lastCamera,
                          server.data.cameraCount);
            line += text;
        } else {
            line += ",\"error\":" + JsonString(problem);
        }
        return line + "}\n";
    }
    if (!ready) return at + " (slot " + std::to_string(server.slot) + "): " + problem + "\n";
    std::snprintf(text, sizeof text, "%s (slot %d): connected, protocol %d, cameras %d..%d (%d)\n",
                  at.c_str(), server.slot, server.protocolVersion, server.data.firstCamera,
                  server.data.lastCamera, server.data.cameraCount);
    return text;
}

}  // namespace

int RunState(const Arguments& args, Supervisor& supervisor) {
    const auto addresses = AddressesFrom(args, "state", 0);
    if (!addresses) return kExitUsage;
    ServerSet set(*addresses, args, supervisor, false);
    auto& servers = set.servers();
    char timeout[64];
    std::snprintf(timeout, sizeof timeout, "%g s", args.timeoutSeconds);
    bool allReady = true;
    for (size_t i = 0; i < servers.size(); ++i) {
        Server& server = servers[i];
        if (server.slot > 0 && server.state == ssConnected) {
            // Should the description not come in time: this server and the
            // ones after it as far as they are known.
            std::string pending =
                Line(server, args.json, std::string("connected, no description within ") + timeout);
            for (size_t j = i + 1; j < servers.size(); ++j) {
                pending +=
                    Line(servers[j], args.json,
                         "connected, not described (waited for " + server.address.text() + ")");
            }
            supervisor.Output({}, pending);
            set.Describe(server);
        }
        supervisor.Output(Line(server, args.json, {}), {});
        allReady = allReady && Ready(server);
    }
    if (allReady) return kExitOk;
    return set.connectTimedOut() ? kExitTimeout : kExitFailure;
}

}  // namespace kivctl
