/*
 * Turns fuzz input into server replies and plays them to the library over a local socket pair.
 * PlanReply splits off a block of choices, builds a header from it, appends camera records or slot
 * parts as payload, may corrupt the result and sets the length last. AsksAgainAfter inspects such
 * a plan without sending it. A Responder takes over the finished plans, and its thread answers one
 * request with each, patching magic and command just before the send.
 */
#include "fuzz/replies.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "client_library/transport/message_header.h"

namespace kivfuzz {
namespace {

constexpr size_t kHeaderSize = sizeof(MessageHeader);
constexpr int kMaxPartBytes = 1024;
constexpr int kMaxRecords = 4;
constexpr int kMaxPictureBytes = 64;
constexpr size_t kMaxRawReply = 4096;
// Sizes a hostile server announces: around the 64 MiB ceiling, negative,
// the extremes.
const int32_t kHostileSizes[] = {KIVDLL_MAX_PART,
                                 KIVDLL_MAX_PART + 1,
                                 std::numeric_limits<int32_t>::max(),
                                 std::numeric_limits<int32_t>::min(),
                                 -1,
                                 -80,
                                 0,
                                 60 * 1024 * 1024};
// Offsets of the part sizes in a camera record, in the order the parts follow.
constexpr std::array<int, 6> kLivePartOrder = {36, 40, 20, 16, 44, 64};

// Loops because a stream socket may deliver fewer bytes than asked for. Zero bytes wanted succeeds
// at once, which lets Run handle a request without payload; end of stream or an error gives false,
// even after part of the data has arrived.
bool ReadExact(int fd, void* dst, size_t n) {
    auto* bytes = static_cast<unsigned char*>(dst);
    while (n > 0) {
        const ssize_t got = ::recv(fd, bytes, n, 0);
        if (got <= 0) return false;
        bytes += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// There is no bounds check: the caller must ensure that offset + 4 lies within bytes. memcpy keeps
// the access valid at any alignment.
void Put32(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

int32_t Get32(const std::vector<uint8_t>& bytes, size_t offset) {
    int32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Choice bytes per reply. The structured header uses at most 80 of them, which leaves at least 16
// for records, slots and corruption. Draws beyond the block give the lowest value of their range,
// so they end in zero sizes and no corruption.
constexpr size_t kChoiceBytes = 96;
constexpr int kMaxCount = 4;  // records per counted slot

// Camera records whose part sizes are small, followed by those parts; a
// size may also be negative, zero or the input's own bytes. Choices come
// from c, bytes from in.
std::vector<uint8_t> LiveRecords(FuzzInput& c, FuzzInput& in, int liveStride, int* recordBytes,
                                 int* records) {
    // Drawn even when liveStride settles the size, so the choices after it keep their positions in
    // the block.
    const bool shortRecords = c.Bool();
    const int stride = liveStride != 0 ? liveStride
                       : shortRecords  ? static_cast<int>(sizeof(TRealCamReqFromServer))
                                       : static_cast<int>(sizeof(TRealCamReqFromServerEX));
    const int count = c.InRange(0, kMaxRecords);
    std::vector<uint8_t> head = in.Bytes(static_cast<size_t>(count) * static_cast<size_t>(stride));
    std::vector<uint8_t> pictures;
    for (int i = 0; i < count; ++i) {
        for (const int offset : kLivePartOrder) {
            // The short record lacks the last part size: with a stride of 48, offset 44 still fits
            // (44 + 4 = 48) but 64 is skipped.
            if (offset + 4 > stride) continue;
            const size_t at =
                static_cast<size_t>(i) * static_cast<size_t>(stride) + static_cast<size_t>(offset);
            const int choice = c.InRange(0, 7);
            if (choice < 5) {
                Put32(head, at, choice == 0 ? 0 : c.InRange(1, kMaxPictureBytes));
            } else if (choice == 5) {
                Put32(head, at, c.InRange(-2, 0));
            }  // else the input's own bytes
            // Read back from the record, so that a size left as raw input also gets its picture
            // when it happens to lie in 1..64. Other sizes stay announced with nothing following.
            const int32_t size = Get32(head, at);
            if (size > 0 && size <= kMaxPictureBytes) {
                const std::vector<uint8_t> picture = in.Bytes(static_cast<size_t>(size));
                pictures.insert(pictures.end(), picture.begin(), picture.end());
            }
        }
    }
    *recordBytes = static_cast<int>(head.size());
    *records = count;
    // Appended after the record size is taken, so recordBytes covers the records alone and the
    // pictures follow all of them.
    head.insert(head.end(), pictures.begin(), pictures.end());
    return head;
}

// A header word that announces no part: mostly 0 or small, sometimes a
// marker, a bound or any number.
int32_t PlausibleWord(FuzzInput& c) {
    static const int32_t kMarkers[] = {kivdll::kVersionOffer, 1279828, -1, 702, 1};
    switch (c.InRange(0, 15)) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
            return 0;
        case 5:
        case 6:
        case 7:
        case 8:
            return c.InRange(-2, 16);
        case 9:
        case 10:
            return c.Pick(kMarkers);
        case 11:
            return c.Pick(kHostileSizes);
        default:
            return c.Any<int32_t>();
    }
}

void SetWord(std::vector<uint8_t>& bytes, int offset, int32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

PlannedReply PlanReply(FuzzInput& in, const ReplyShape& shape) {
    // Bytes pads with zeros, so an exhausted input still gives a full block. All-zero choices
    // select form 0: a reply with corrected magic and command, zero words and no corruption.
    const std::vector<uint8_t> choices = in.Bytes(kChoiceBytes);
    FuzzInput c(choices.data(), choices.size());
    PlannedReply reply;
    const int form = c.InRange(0, 15);
    if (form == 13) {
        // Raw bytes; mostly still with the magic and command a reply needs.
        reply.fixMagic = reply.fixCommand = c.InRange(0, 3) != 0;
        reply.bytes = in.Bytes(c.InRange<size_t>(0, kMaxRawReply));
        // Run writes magic and command without checking the size, so a reply shorter than the
        // header must have both flags off.
        if (reply.bytes.size() < kHeaderSize) reply.fixMagic = reply.fixCommand = false;
        return reply;
    }
    reply.fixMagic = form != 14;
    reply.fixCommand = form != 15;

    MessageHeader header{};
    header.magic = c.Any<uint32_t>();
    header.command = c.Any<uint16_t>();
    header.version = c.Bool() ? static_cast<uint16_t>(kivdll::kVersion702) : 0;
    header.camera = PlausibleWord(c);
    header.time = c.Time();
    header.time56 = c.Time();
    header.time64 = c.Time();
    reply.bytes.resize(kHeaderSize);
    std::memcpy(reply.bytes.data(), &header, kHeaderSize);
    // Fills all eight words from 24 to 52 first; the records and slots below overwrite those that
    // announce something.
    for (int offset = 24; offset <= 52; offset += 4) SetWord(reply.bytes, offset, PlausibleWord(c));

    std::vector<uint8_t> payload;
    if (shape.liveRecords) {
        int recordBytes = 0;
        int records = 0;
        payload = LiveRecords(c, in, shape.liveStride, &recordBytes, &records);
        SetWord(reply.bytes, offsetof(MessageHeader, camera), records);
        SetWord(reply.bytes, offsetof(MessageHeader, word24), recordBytes);
    }
    for (const SizeSlot& slot : shape.slots) {
        // For example, unit 48 and count 3 give a size of 144. The word holds 3 if the slot counts
        // items, otherwise 144, and a repeat of 2 adds 288 payload bytes.
        const int count = slot.unit > 1 ? c.InRange(0, kMaxCount) : c.InRange(0, kMaxPartBytes);
        const int size = count * slot.unit;
        SetWord(reply.bytes, slot.offset, slot.counts ? count : size);
        for (int i = 0; i < slot.repeat; ++i) {
            const std::vector<uint8_t> part = in.Bytes(static_cast<size_t>(size));
            payload.insert(payload.end(), part.begin(), part.end());
        }
    }

    // Corruption, then the length field the server claims.
    switch (c.InRange(0, 7)) {
        case 4:
        case 5: {  // an announcement becomes hostile
            std::vector<int> announcing;
            for (const SizeSlot& slot : shape.slots) announcing.push_back(slot.offset);
            // For camera records the targets are the record count and the record bytes, in place
            // of the slots.
            if (shape.liveRecords) announcing = {12, 24};
            static const int kWords[] = {12, 24, 28, 32, 36, 40, 44, 48, 52};
            // The empty test must come first, since size() - 1 would wrap around on an empty list.
            // Otherwise one draw in four picks any listed word, even one that announces nothing.
            const int word = announcing.empty() || c.InRange(0, 3) == 0
                                 ? c.Pick(kWords)
                                 : announcing[c.InRange<size_t>(0, announcing.size() - 1)];
            SetWord(reply.bytes, word, c.Pick(kHostileSizes));
            break;
        }
        case 6:  // the server stops early
            payload.resize(c.InRange<size_t>(0, payload.size()));
            break;
        case 7: {  // more than announced
            const std::vector<uint8_t> more = in.Bytes(c.InRange<size_t>(1, 256));
            payload.insert(payload.end(), more.begin(), more.end());
            break;
        }
        default:
            break;
    }
    // Computed after the corruption, so the length matches the bytes really sent even where the
    // announcing words do not.
    SetWord(reply.bytes, offsetof(MessageHeader, length),
            static_cast<int32_t>(kHeaderSize + payload.size()));
    reply.bytes.insert(reply.bytes.end(), payload.begin(), payload.end());
    return reply;
}

// Compares the payload with the sizes in word24 and word32, counting negative ones as zero: 100
// and -1 need exactly 100 bytes after the header. The size check comes first because both the copy
// and the subtraction rely on a whole header.
bool AsksAgainAfter(const PlannedReply& reply) {
    if (!reply.fixMagic || !reply.fixCommand || reply.bytes.size() < kHeaderSize) return false;
    MessageHeader header{};
    std::memcpy(&header, reply.bytes.data(), kHeaderSize);
    if (header.word40 != kivdll::kVersionOffer) return false;
    const int32_t data = header.word24;
    const int32_t extra = header.word32;
    if (data > KIVDLL_MAX_PART || extra > KIVDLL_MAX_PART) return false;
    const int64_t taken = static_cast<int64_t>(std::max(data, 0)) + std::max(extra, 0);
    return static_cast<int64_t>(reply.bytes.size() - kHeaderSize) == taken;
}

Responder::Responder(std::vector<PlannedReply> replies) : replies_(std::move(replies)) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    client_ = fds[0];
    peer_ = fds[1];
    // Started last, because Run uses peer_ and replies_ at once.
    thread_ = std::thread([this] { Run(); });
}

Responder::~Responder() {
    ::close(client_);  // the responder's reads end
    // peer_ may be closed only after the join, as the thread uses it until Run returns.
    thread_.join();
    ::close(peer_);
}

void Responder::Run() {
    for (PlannedReply& reply : replies_) {
        MessageHeader request{};
        if (!ReadExact(peer_, &request, sizeof request)) break;
        // The request's length includes its 80-byte header, so 200 means 120 more bytes. Widening
        // to 64 bits keeps the subtraction from overflowing, and the clamp bounds the allocation
        // to 1 MiB.
        std::vector<unsigned char> payload(static_cast<size_t>(
            std::clamp<int64_t>(static_cast<int64_t>(request.length) - 80, 0, 1 << 20)));
        if (!ReadExact(peer_, payload.data(), payload.size())) break;
        if (reply.fixMagic) {
            const uint32_t magic = kivdll::kMessageMagic;
            std::memcpy(reply.bytes.data(), &magic, sizeof magic);
        }
        if (reply.fixCommand) {
            std::memcpy(reply.bytes.data() + offsetof(MessageHeader, command), &request.command,
                        sizeof request.command);
        }
        // The client may already have closed its end; MSG_NOSIGNAL turns that into an ignored
        // error instead of a SIGPIPE that would end the process.
        if (!reply.bytes.empty()) {
            (void)::send(peer_, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL);
        }
    }
    ::shutdown(peer_, SHUT_WR);
    // Keeps taking what the client still sends, so its writes do not block on a full buffer, until
    // the destructor closes client_.
    unsigned char sink[4096];
    while (::recv(peer_, sink, sizeof sink, 0) > 0) {
    }
}

}  // namespace kivfuzz
