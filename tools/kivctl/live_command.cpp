// kivctl live HOST CAMERA -o FILE: saves the camera's current picture parts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "tools/kivctl/commands.h"
#include "tools/kivctl/servers.h"
#include "tools/kivctl/supervisor.h"

namespace kivctl {
namespace {

struct Part {
    int offset;
    int32_t TRealCamReqFromServerEX::*size;
};
// The order in which the parts follow each other.
constexpr Part kParts[] = {
    {36, &TRealCamReqFromServerEX::size36}, {40, &TRealCamReqFromServerEX::size40},
    {20, &TRealCamReqFromServerEX::size20}, {16, &TRealCamReqFromServerEX::size16},
    {44, &TRealCamReqFromServerEX::size44}, {64, &TRealCamReqFromServerEX::size64},
};

}  // namespace

int RunLive(const Arguments& args, Supervisor& supervisor) {
    if (args.positional.size() != 2) {
        return UsageError("live", "live needs a server and a camera: HOST[:PORT] CAMERA");
    }
    if (args.output.empty()) return UsageError("live", "live needs -o FILE");
    const auto camera = ParseInt(args.positional[1], 0, 2047);
    if (!camera) {
        return UsageError(
            "live", "CAMERA must be a camera number 0..2047, not '" + args.positional[1] + "'");
    }
    Arguments hostOnly = args;
    hostOnly.positional.resize(1);
    const auto addresses = AddressesFrom(hostOnly, "live", 0, 1);
    if (!addresses) return kExitUsage;
    const ServerAddress& address = addresses->front();
    ServerSet set(*addresses, args, supervisor);
    if (!set.AllReady()) return set.connectTimedOut() ? kExitTimeout : kExitFailure;
    const Server& server = set.servers().front();

    TRealCamReqFromServerEX record{};
    std::memcpy(record.request, &*camera, sizeof(int));
    int count = 1;
    unsigned char* data = nullptr;
    supervisor.Doing("waiting for the picture of camera " + std::to_string(*camera) + " from " +
                     address.text());
    if (KivClient_GetRealSerialAJPG_Ex(server.slot, &count, &record, &data) < 0 || count < 1) {
        return Fail("no picture of camera " + std::to_string(*camera) + " from " + address.text() +
                    " (refused, failed or no record in the reply)");
    }
    size_t total = 0;
    for (const Part& part : kParts) total += static_cast<size_t>(std::max(record.*part.size, 0));
    if (total == 0) return Fail("the server has no picture of camera " + std::to_string(*camera));
    std::ofstream file(args.output, std::ios::binary | std::ios::trunc);
    if (!file) return Fail("cannot write " + args.output);
    std::printf("camera %d:", *camera);
    size_t written = 0;
    for (const Part& part : kParts) {
        const int32_t size = record.*part.size;
        if (size <= 0) continue;
        file.write(reinterpret_cast<const char*>(data + written), size);
        written += static_cast<size_t>(size);
        std::printf(" part %d %d bytes;", part.offset, size);
    }
    file.close();
    if (!file) {
        std::printf("\n");
        return Fail("cannot write " + args.output);
    }
    std::printf(" %zu bytes written to %s\n", total, args.output.c_str());
    return kExitOk;
}

}  // namespace kivctl
