// kivctl state HOST[:PORT]...: connects and shows what each server reports.
#include <cstdio>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/servers.h"

namespace kivctl {

int RunState(const Arguments& args) {
    const auto addresses = AddressesFrom(args, 0);
    if (!addresses) return 2;
    if (addresses->empty()) return Fail("state needs at least one HOST[:PORT]");
    ServerSet set(*addresses, args);
    int failures = 0;
    for (const Server& server : set.servers()) {
        std::printf("%s (slot %d): %s", server.address.text().c_str(), server.slot,
                    StateText(server.state).c_str());
        if (server.state == ssConnected && server.protocolVersion >= 0) {
            std::printf(", protocol %d, cameras %d..%d (%d)", server.protocolVersion,
                        server.data.firstCamera, server.data.lastCamera, server.data.cameraCount);
        } else {
            ++failures;
        }
        std::printf("\n");
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace kivctl
