// kivctl state HOST[:PORT]...: connects and shows what each server reports.
#include <cstdio>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/servers.h"

namespace kivctl {

int RunState(const Arguments& args, Supervisor& supervisor) {
    const auto addresses = AddressesFrom(args, "state", 0);
    if (!addresses) return kExitUsage;
    ServerSet set(*addresses, args, supervisor);
    bool allReady = true;
    for (const Server& server : set.servers()) {
        std::printf("%s (slot %d): ", server.address.text().c_str(), server.slot);
        if (server.state == ssConnected && server.described()) {
            std::printf("connected, protocol %d, cameras %d..%d (%d)\n", server.protocolVersion,
                        server.data.firstCamera, server.data.lastCamera, server.data.cameraCount);
        } else {
            std::printf("%s\n", NotReadyText(server).c_str());
            allReady = false;
        }
    }
    if (allReady) return kExitOk;
    return set.connectTimedOut() ? kExitTimeout : kExitFailure;
}

}  // namespace kivctl
