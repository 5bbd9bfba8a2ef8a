// kivctl live HOST CAMERA -o FILE: saves the camera's current picture (part
// 20 of the reply) in FILE or, with "-o -", writes it to standard output;
// the sizes of all parts the server sent are reported (on standard error
// when the picture goes to standard output).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/number_text.h"
#include "tools/kivctl/commands.h"
#include "tools/kivctl/display.h"
#include "tools/kivctl/servers.h"
#include "tools/kivctl/supervisor.h"

namespace kivctl {
namespace {

struct Part {
    int number;
    int32_t TRealCamReqFromServerEX::*size;
};
// The order in which the parts follow each other.
constexpr Part kParts[] = {
    {36, &TRealCamReqFromServerEX::size36}, {40, &TRealCamReqFromServerEX::size40},
    {20, &TRealCamReqFromServerEX::size20}, {16, &TRealCamReqFromServerEX::size16},
    {44, &TRealCamReqFromServerEX::size44}, {64, &TRealCamReqFromServerEX::size64},
};
// The part that holds the picture itself.
constexpr int kPicturePart = 20;

bool WriteAll(std::FILE* file, const unsigned char* data, size_t size) {
    return std::fwrite(data, 1, size, file) == size && std::fflush(file) == 0;
}

}  // namespace

int RunLive(const Arguments& args, Supervisor& supervisor) {
    if (args.positional.size() != 2) {
        return UsageError("live", "live needs a server and a camera: HOST[:PORT] CAMERA");
    }
    if (args.output.empty()) {
        return UsageError("live", "live needs -o FILE (or -o - for standard output)");
    }
    const auto camera = platform::parse_decimal(args.positional[1], 0, 2047);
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
    // Room for the one record asked for; should the server send more, the
    // parts of the first record still come first.
    if (KivClient_GetRealSerialAJPG_ExN(server.slot, &count, &record, sizeof record, &data) < 0 ||
        count < 1) {
        return Fail("no picture of camera " + std::to_string(*camera) + " from " + address.text() +
                    " (refused, failed or no record in the reply)");
    }
    // The picture's place among the parts, which follow each other in the
    // order above.
    size_t offset = 0;
    size_t picture = 0;
    std::string sizes;
    std::string jsonSizes;
    for (const Part& part : kParts) {
        const int32_t size = record.*part.size;
        if (size <= 0) continue;
        if (part.number == kPicturePart) {
            picture = static_cast<size_t>(size);
        } else if (picture == 0) {
            offset += static_cast<size_t>(size);
        }
        sizes += " part " + std::to_string(part.number) + " " + std::to_string(size) + " bytes;";
        jsonSizes += (jsonSizes.empty() ? "\"" : ",\"") + std::to_string(part.number) +
                     "\":" + std::to_string(size);
    }
    if (picture == 0) {
        return Fail("the server has no picture of camera " + std::to_string(*camera) +
                    (sizes.empty() ? std::string() : " (parts:" + sizes + ")"));
    }
    const bool toStdout = args.output == "-";
    std::FILE* report = toStdout ? stderr : stdout;
    if (toStdout) {
        if (!WriteAll(stdout, data + offset, picture)) return Fail("cannot write the picture");
    } else {
        std::FILE* file = std::fopen(args.output.c_str(), "wb");
        if (file == nullptr) return Fail("cannot write " + args.output);
        const bool written = WriteAll(file, data + offset, picture);
        if (std::fclose(file) != 0 || !written) return Fail("cannot write " + args.output);
    }
    if (args.json) {
        std::fprintf(report,
                     "{\"server\":%s,\"camera\":%d,\"parts\":{%s},\"picture\":%zu,"
                     "\"output\":%s}\n",
                     JsonString(address.text()).c_str(), *camera, jsonSizes.c_str(), picture,
                     JsonString(args.output).c_str());
    } else {
        std::fprintf(report, "camera %d:%s picture (part %d) %zu bytes written to %s\n", *camera,
                     sizes.c_str(), kPicturePart, picture,
                     toStdout ? "standard output" : args.output.c_str());
    }
    return kExitOk;
}

}  // namespace kivctl
