// Live pictures (243) and camera set-up pictures (244). A live request's
// records name their camera in bytes 0..3; the reply returns the records
// with the sizes of the camera's picture parts, then the parts.
#include <algorithm>
#include <cstring>

#include "client_library/transport/message_header.h"
#include "tools/kiv-server-sim/handlers/command_handlers.h"
#include "tools/kiv-server-sim/handlers/patterns.h"

namespace kivsim {
namespace {

// The limits between which HandleLive keeps its record size. The default also comes from this
// pair, picked by the protocol version in the request.
constexpr int kShortRecord = 48;
constexpr int kLongRecord = 72;

void HandleLive(Session& session, const Request& request) {
    const Scenario& scenario = session.scenario();
    const MessageHeader& asked = request.header;
    // The record size follows the request: word 24 / count, else the version.
    int recordSize = asked.version >= kivdll::kVersion702 ? kLongRecord : kShortRecord;
    // A request that gives both a count and a byte total decides the size itself: camera = 2 and
    // word 24 = 144 give 72-byte records, whatever the version says.
    if (asked.camera > 0 && asked.word24 > 0) recordSize = asked.word24 / asked.camera;
    // The lower limit also keeps the divisor in the next step from being zero.
    recordSize = std::clamp(recordSize, kShortRecord, kLongRecord);
    // The count is capped by the whole records that really arrived, so the copy below stays inside
    // the payload. With 48-byte records, a payload of 100 bytes allows 2, even if the header asks
    // for 5.
    const int count =
        std::clamp(asked.camera, 0, static_cast<int>(request.payload.size()) / recordSize);

    std::vector<unsigned char> records(request.payload.begin(),
                                       request.payload.begin() + count * recordSize);
    std::vector<unsigned char> parts;
    for (int i = 0; i < count; ++i) {
        unsigned char* record = records.data() + i * recordSize;
        int32_t number = 0;
        std::memcpy(&number, record, sizeof number);
        const CameraConfig* camera = FindCamera(scenario, number);
        // The part number serves as the byte offset of the size field in the record, as the key
        // into pictureParts and as part of the pattern seed. The order of this list is also the
        // order of the parts in the reply.
        for (const int part : kLivePartOrder) {
            // A size field takes four bytes, so in a 48-byte record offset 44 is the last that
            // fits. Parts beyond it get neither a size nor picture bytes.
            if (part + 4 > recordSize) continue;
            int32_t size = 0;
            if (camera != nullptr) {
                const auto found = camera->commands.pictureParts.find(part);
                if (found != camera->commands.pictureParts.end()) size = found->second;
            }
            // Zero is written too, for an unknown camera or a part without an entry, so that
            // nothing the client sent in this field comes back as a size.
            std::memcpy(record + part, &size, sizeof size);
            if (size > 0)
                AppendPattern(parts, PatternSeed(number, part), static_cast<size_t>(size));
        }
    }
    MessageHeader reply = ReplyHeader(request);
    // The reply states what was actually answered, which can be less than the request asked for.
    reply.camera = count;
    reply.word24 = count * recordSize;
    reply.word28 = scenario.commands.liveWord28;
    reply.word52 = scenario.commands.liveWord52;
    session.Reply(reply, {records, parts});
}

// The two pictures go in words 24 and 32, the block in word 28 and the size
// of each of three arrays in word 36.
void HandleCamSetData(Session& session, const Request& request) {
    const Scenario& scenario = session.scenario();
    const int32_t number = request.header.camera;
    const CameraConfig* camera = FindCamera(scenario, number);
    // An unknown camera is answered from default-constructed data instead of an error.
    const CameraCommandData data = camera != nullptr ? camera->commands : CameraCommandData{};
    MessageHeader reply = ReplyHeader(request);
    reply.time = SimNow();
    reply.word24 = data.setupFirst;
    reply.word32 = data.setupSecond;
    reply.word28 = data.setupBlock;
    reply.word36 = data.setupArrays;
    reply.word40 = data.setupInfo[0];
    reply.word44 = data.setupInfo[1];
    reply.word48 = data.setupInfo[2];
    reply.word52 = scenario.commands.setupWord52;
    std::vector<unsigned char> payload;
    // Seeding with the part number lets a receiver tell the blocks apart: for camera 3, part 24
    // has seed 3 * 257 + 24 = 795.
    const auto add = [&](int32_t size, int part) {
        if (size > 0) AppendPattern(payload, PatternSeed(number, part), static_cast<size_t>(size));
    };
    // The payload order is word 24, word 32, then word 28, which differs from the order of the
    // header words.
    add(data.setupFirst, 24);
    add(data.setupSecond, 32);
    add(data.setupBlock, 28);
    // The three arrays share one size but use seeds 36, 37 and 38, so a swapped pair is noticed.
    for (int array = 0; array < 3; ++array) add(data.setupArrays, 36 + array);
    session.Reply(reply, {payload});
}

}  // namespace

void AddLiveHandlers(HandlerMap& handlers) {
    handlers[kivdll::kCmdLivePictures] = HandleLive;
    handlers[kivdll::kCmdCamSetData] = HandleCamSetData;
}

}  // namespace kivsim
