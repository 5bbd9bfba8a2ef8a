// Live pictures (command 243) and camera set-up pictures (command 244).
// The server answers a live request with the camera records updated with the
// sizes of the picture parts it has, and the parts follow, record by record,
// each record's parts in the order 36, 40, 20, 16, 44, 64 (the offsets of
// their size fields). The parts land in the slot's liveBuffer, which only grows.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "client_library/commands/request_helpers.h"
#include "client_library/frame/export_guard.h"
#include "client_library/frame/now.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"
#include "client_library/transport/rate_limiter.h"

using namespace kivdll;

namespace {

constexpr int kShortRecord = static_cast<int>(sizeof(TRealCamReqFromServer));
constexpr int kLongRecord = static_cast<int>(sizeof(TRealCamReqFromServerEX));
constexpr int kPart64 = 64;
// Offsets of the part sizes in the order the parts follow a record.
constexpr std::array<int, 6> kPartOrder = {36, 40, 20, 16, 44, kPart64};
constexpr int kPart20 = 20;

int32_t PartSize(const unsigned char* record, int offset) {
    int32_t size = 0;
    std::memcpy(&size, record + offset, sizeof size);
    return size;
}

// The sum of the positive part sizes of the records, or -1 when a part or
// the sum is above what one buffer may hold. withPart reports which parts
// count for the form of the request.
template <typename WithPart>
int64_t SumOfParts(const unsigned char* records, int count, int stride, WithPart withPart) {
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        for (const int offset : kPartOrder) {
            if (!withPart(offset)) continue;
            const int32_t size = PartSize(records + static_cast<ptrdiff_t>(i) * stride, offset);
            if (size <= 0) continue;
            sum += size;
            if (sum > kMaxPart) return -1;
        }
    }
    return sum;
}

// A reply whose word 28 is -1 takes part 20 of the first record away (when
// the caller's room holds one).
template <typename Record>
void ApplyNoPicture(const MessageHeader& reply, Record* records, int room) {
    if (reply.word28 == -1 && room >= static_cast<int>(sizeof(Record))) records[0].size20 = 0;
}

// Where the records of a reply land: the caller's array when they all fit
// its room, else a scratch buffer from which Deliver copies the whole
// records that fit.
class TRecordTarget {
  public:
    TRecordTarget(void* records, int room)
        : records_(static_cast<unsigned char*>(records)), room_(room) {}

    // Room for `bytes` bytes of records (at most kMaxPart).
    unsigned char* Place(int64_t bytes) {
        if (bytes <= room_) return records_;
        scratch_.resize(static_cast<size_t>(bytes));
        return scratch_.data();
    }
    // Copies the records that fit the caller's room out of the scratch
    // buffer, if it was used.
    void Deliver(int stride) {
        if (scratch_.empty() || room_ < stride) return;
        const size_t whole = static_cast<size_t>(room_ / stride) * static_cast<size_t>(stride);
        std::memcpy(records_, scratch_.data(), std::min(whole, scratch_.size()));
    }

  private:
    unsigned char* records_;
    int room_;
    std::vector<unsigned char> scratch_;
};

// The records of a reply both forms accept: word 24 bytes from version 702 in
// one piece, else word 24 / 48 records of 48 bytes at the given stride.
// Returns the number of whole records received, or -1; *placed points at
// them. At most kMaxPart bytes are written, also when short records are
// widened to the stride.
int ReceiveRecords(TRequest& request, TRecordTarget& target, int stride, bool v702,
                   unsigned char** placed) {
    const int announced = request.header().word24;
    if (!FitsPart(announced)) {
        request.Refuse(KIVDLL_ERR_SIZE);
        return -1;
    }
    if (v702) {
        unsigned char* records = *placed = target.Place(announced);
        if (!request.Receive(records, announced)) return -1;
        return announced / stride;
    }
    const int count = announced / kShortRecord;
    if (static_cast<int64_t>(count) * stride > kMaxPart) {
        request.Refuse(KIVDLL_ERR_SIZE);
        return -1;
    }
    unsigned char* records = *placed = target.Place(static_cast<int64_t>(count) * stride);
    for (int i = 0; i < count; ++i) {
        if (!request.Receive(records + static_cast<ptrdiff_t>(i) * stride, kShortRecord)) {
            return -1;
        }
    }
    return count;
}

// The records of a live reply: -1 when the reply carries no picture (with the
// mark of that applied to the caller's first record); else *count becomes the
// number the server gives, and the records are received as ReceiveRecords
// does.
template <typename Record>
int ReceiveLiveRecords(TRequest& request, TRecordTarget& target, Record* records, int recordsRoom,
                       int stride, bool v702, int* count, unsigned char** placed) {
    const MessageHeader& header = request.header();
    if (header.word24 <= 0) {
        ApplyNoPicture(header, records, recordsRoom);
        return -1;
    }
    *count = header.camera;
    return ReceiveRecords(request, target, stride, v702, placed);
}

// recordsRoom: bytes of the caller's records (the old form passes kMaxPart,
// the most a reply may carry).
int GetRealSerialEx(int index, int* count, TRealCamReqFromServerEX* records, int recordsRoom,
                    unsigned char** data) {
    if (count == nullptr || data == nullptr || (records == nullptr && recordsRoom > 0)) return -1;
    if (static_cast<int64_t>(std::max(*count, 0)) * kLongRecord > std::max(recordsRoom, 0)) {
        return -1;  // the request itself would be read beyond the room
    }
    TRequest request;
    TServerDM* server = Choose(request, ByIndex(index));
    if (server == nullptr) return -1;
    if (ThrottleDelay(*server) > 0) return -1;
    if (RateExceeded(*server)) return -1;
    const double now = Now();

    const bool v702 = server->protocolVersion >= kVersion702;
    const int recordSize = v702 ? kLongRecord : kShortRecord;
    const int sent = std::max(*count, 0);
    const int64_t payloadSize = static_cast<int64_t>(sent) * recordSize;
    if (payloadSize > kMaxPart) return -1;
    // Below 702 only the first 48 bytes of each record travel.
    std::vector<unsigned char> shortRecords;
    const void* payload = records;
    if (!v702) {
        shortRecords.resize(static_cast<size_t>(payloadSize));
        for (int i = 0; i < sent; ++i) {
            std::memcpy(shortRecords.data() + static_cast<size_t>(i) * kShortRecord, &records[i],
                        kShortRecord);
        }
        payload = shortRecords.data();
    }
    const Reply reply = AskServer(request, *server, kCmdLivePictures,
                                  [&](MessageHeader& header) {
                                      header.time = now;
                                      header.camera = *count;
                                      header.word24 = static_cast<int32_t>(payloadSize);
                                      header.word28 = server->streamParam;
                                  },
                                  {{payload, static_cast<int>(payloadSize)}});
    if (reply != Reply::kOk) return -1;

    const MessageHeader& header = request.header();
    TRecordTarget target(records, recordsRoom);
    unsigned char* bytes = nullptr;
    const int received =
        ReceiveLiveRecords(request, target, records, recordsRoom, kLongRecord, v702, count, &bytes);
    if (received < 0) return -1;
    if (!v702) {
        for (int i = 0; i < received; ++i) {
            std::memset(bytes + static_cast<ptrdiff_t>(i) * kLongRecord + kPart64, 0,
                        sizeof(int32_t));
        }
    }
    target.Deliver(kLongRecord);
    // Only records that arrived are looked at, whatever the count claims.
    const int withParts = std::clamp(*count, 0, received);
    const int64_t total = SumOfParts(bytes, withParts, kLongRecord, [](int) { return true; });
    TGrowableBuffer& buffer = request.server().liveBuffer;
    if (total < 0 || !buffer.Reserve(total)) return -1;
    // The parts follow each other back to back on the wire as they lie in
    // the buffer: one receive takes them all, as many calls fewer as there
    // are parts.
    if (total > 0 && !request.Receive(buffer.data(), static_cast<int>(total))) return -1;
    *data = buffer.data();
    ApplyNoPicture(header, records, recordsRoom);
    return v702 ? WrappingAdd(header.word52, 1) : 1;
}

// recordsRoom and dataRoom: bytes of the caller's records and picture
// buffer (the old form passes kMaxPart for both).
int GetRealSerial(int index, int* count, TRealCamReqFromServer* records, int recordsRoom,
                  unsigned char* data, int dataRoom) {
    if (count == nullptr || (records == nullptr && recordsRoom > 0) ||
        (data == nullptr && dataRoom > 0)) {
        return -1;
    }
    if (static_cast<int64_t>(std::max(*count, 0)) * kShortRecord > std::max(recordsRoom, 0)) {
        return -1;  // the request itself would be read beyond the room
    }
    TRequest request;
    TServerDM* server = Choose(request, ByIndex(index));
    if (server == nullptr) return -1;
    if (RateExceeded(*server)) return -1;
    const double now = Now();

    const bool v702 = server->protocolVersion >= kVersion702;
    const int sent = std::max(*count, 0);
    const int64_t payloadSize = static_cast<int64_t>(sent) * kShortRecord;
    if (payloadSize > kMaxPart) return -1;
    MessageHeader& header = request.Begin(*server, kCmdLivePictures);
    header.time = now;
    header.camera = *count;
    header.word24 = static_cast<int32_t>(payloadSize);
    header.word28 = server->streamParam;
    if (!request.Send({{records, static_cast<int>(payloadSize)}})) return -1;
    *count = 0;
    if (!request.ReceiveReply() || !request.ReplyMatches()) return -1;

    TRecordTarget target(records, recordsRoom);
    unsigned char* bytes = nullptr;
    const int received = ReceiveLiveRecords(request, target, records, recordsRoom, kShortRecord,
                                            v702, count, &bytes);
    if (received < 0) return -1;
    target.Deliver(kShortRecord);
    const int withParts = std::clamp(*count, 0, received);
    // Part 20 goes to the caller; the others stay in the slot's liveBuffer.
    const auto inLibrary = [](int offset) { return offset != kPart20 && offset != kPart64; };
    const int64_t total = SumOfParts(bytes, withParts, kShortRecord, inLibrary);
    TGrowableBuffer& buffer = request.server().liveBuffer;
    if (total < 0 || !buffer.Reserve(total)) return -1;
    size_t position = 0;
    for (int i = 0; i < withParts; ++i) {
        for (const int offset : kPartOrder) {
            if (offset == kPart64) continue;
            const int32_t size = PartSize(bytes + static_cast<ptrdiff_t>(i) * kShortRecord, offset);
            if (size <= 0) continue;
            if (offset == kPart20) {
                if (!ReceiveSized(request, data, size, dataRoom)) return -1;
                continue;
            }
            if (!request.Receive(buffer.data() + position, size)) return -1;
            position += static_cast<size_t>(size);
        }
    }
    ApplyNoPicture(header, records, recordsRoom);
    return 1;
}

int GetCamSetData(int camera, double* time, unsigned char** data, int* size2, int* size1,
                  void* block, int blockRoom, void* arrayA, void* arrayB, void* arrayC,
                  int arrayRoom, int* info1, int* info2, int* info3) {
    if (time == nullptr || data == nullptr || size2 == nullptr || size1 == nullptr ||
        info1 == nullptr || info2 == nullptr || info3 == nullptr ||
        (block == nullptr && blockRoom > 0) ||
        ((arrayA == nullptr || arrayB == nullptr || arrayC == nullptr) && arrayRoom > 0)) {
        return -1;
    }
    TRequest request;
    TServerDM* server = Choose(request, ByCamera(camera));
    if (server == nullptr) return -1;
    MessageHeader& header = request.Begin(*server, kCmdCamSetData);
    header.time = *time;
    header.camera = camera;
    header.word24 = *size2;
    header.word28 = 0;
    header.word32 = 0;
    if (!request.Send()) return -1;
    *size2 = 0;
    *size1 = 0;
    if (!request.ReceiveReply() || !request.ReplyMatches()) return -1;

    *info1 = header.word40;
    *info2 = header.word44;
    *info3 = header.word48;
    const int32_t first = header.word24;
    const int32_t second = header.word32;
    const int32_t blockSize = header.word28;
    const int32_t arraySize = header.word36;
    // Only announced parts take room; each and their sum stay within bounds.
    const int64_t total =
        static_cast<int64_t>(std::max(first, 0)) + std::max(second, 0) + std::max(blockSize, 0);
    if (!FitsPart(total) || arraySize > kMaxPart) return -1;
    TGrowableBuffer& buffer = request.server().liveBuffer;
    if (!buffer.Reserve(total)) return -1;

    size_t position = 0;
    if (first > 0) {
        if (!request.Receive(buffer.data() + position, first)) return -1;
        *size1 = first;
        *time = header.time;
        position += static_cast<size_t>(first);
    }
    if (second > 0) {
        if (!request.Receive(buffer.data() + position, second)) return -1;
        *size2 = second;
        *time = header.time;
        position += static_cast<size_t>(second);
    }
    if (blockSize > 0) {
        // A block larger than the caller's room stays in the library.
        if (blockSize > blockRoom) {
            if (!request.Receive(buffer.data() + position, blockSize)) return -1;
            position += static_cast<size_t>(blockSize);
        } else if (!request.Receive(block, blockSize)) {
            return -1;
        }
    }
    if (arraySize > 0) {
        if (arraySize > arrayRoom) {
            for (int i = 0; i < 3; ++i) {
                if (!SkipAnnounced(request, arraySize)) return -1;
            }
        } else {
            for (void* array : {arrayA, arrayB, arrayC}) {
                if (!request.Receive(array, arraySize)) return -1;
            }
        }
    }
    *data = buffer.data();
    return WrappingAdd(header.word52, 10);
}

}  // namespace

extern "C" {

KIVDLL_API int KivClient_GetRealSerialAJPG_Ex(int index, int* count,
                                              TRealCamReqFromServerEX* records,
                                              unsigned char** data) {
    return Guarded(-1, [&] { return GetRealSerialEx(index, count, records, kMaxPart, data); });
}

KIVDLL_API int KivClient_GetRealSerialAJPG_ExN(int index, int* count,
                                               TRealCamReqFromServerEX* records, int recordsRoom,
                                               unsigned char** data) {
    return Guarded(-1, [&] { return GetRealSerialEx(index, count, records, recordsRoom, data); });
}

KIVDLL_API int KivClient_GetRealSerialAJPG(int index, int* count, TRealCamReqFromServer* records,
                                           unsigned char* data) {
    return Guarded(-1,
                   [&] { return GetRealSerial(index, count, records, kMaxPart, data, kMaxPart); });
}

KIVDLL_API int KivClient_GetRealSerialAJPGN(int index, int* count, TRealCamReqFromServer* records,
                                            int recordsRoom, unsigned char* data, int dataRoom) {
    return Guarded(
        -1, [&] { return GetRealSerial(index, count, records, recordsRoom, data, dataRoom); });
}

KIVDLL_API int KivClient_GetCamSetData(int camera, double* time, unsigned char** data, int* size2,
                                       int* size1, void* block, int blockRoom, void* arrayA,
                                       void* arrayB, void* arrayC, int arrayRoom, int* info1,
                                       int* info2, int* info3) {
    return Guarded(-1, [&] {
        return GetCamSetData(camera, time, data, size2, size1, block, blockRoom, arrayA, arrayB,
                             arrayC, arrayRoom, info1, info2, info3);
    });
}

}  // extern "C"
