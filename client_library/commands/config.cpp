// Server configuration and camera set-up: named configurations and masks,
// camera programs, the schedule, camera names, digital input/output
// parameters, the running configuration's name, and camera parameters in
// set-up mode. Data travels as opaque blocks and texts. Every request goes
// to one server by index and carries time 0.0.
#include <cstdint>

#include "client_library/commands/request_helpers.h"
#include "client_library/frame/export_guard.h"
#include "client_library/include/KivDll.h"
#include "client_library/transport/message_header.h"

using namespace kivdll;

namespace {

// Every request of this family carries time 0.0 besides its own fields.
template <typename Fill = NoFields>
Reply AskConfig(TRequest& request, int index, uint16_t command, Fill&& fill = NoFields{},
                std::initializer_list<Payload> payloads = {}, Examine examine = Examine::kYes) {
    return Ask(
        request, ByIndex(index), command,
        [&](MessageHeader& header) {
            // Set before fill runs, so fill only adds the words of its own command; a fill that
            // set the time too would override this value.
            header.time = 0.0;
            fill(header);
        },
        payloads, examine);
}

// Writes and deletes: 1 as soon as any reply header arrived.
template <typename Fill>
int WriteBlind(int index, uint16_t command, Fill&& fill, std::initializer_list<Payload> payloads) {
    TRequest request;
    // With Examine::kNo the reply's words are not looked at here, so 1 tells the caller that the
    // server answered, not that it carried out the write.
    return AskConfig(request, index, command, fill, payloads, Examine::kNo) == Reply::kOk ? 1 : -1;
}

// Sets *len when len is given.
void Report(int* len, int value) {
    if (len != nullptr) *len = value;
}

// room: characters, the terminator not counted. sized: the rest of a longer
// name is read away now (else it stays for the next request to drop).
// A sized call with room -1 (0 bytes) only asks for the size: text may then
// be NULL and nothing is written.
int GetRunConfig(int index, char* text, int room, int* len, bool sized) {
    // KivClient_GetRunConfigN passes its room less one, so a caller's room of 0 arrives as -1 and
    // asks for the size, while a room of 1 arrives as 0 and leaves space for the terminator alone.
    const bool sizeOnly = sized && room < 0;
    // Refused before *len is touched, so after this -1 the caller's len still has its old value.
    // The form without len has no size-only call, hence a negative room is an error there.
    if ((text == nullptr && !sizeOnly) || (room < 0 && !sizeOnly)) return -1;
    if (sizeOnly) {
        // Dropped even when the caller gave a pointer: with a room of 0 bytes not even the
        // terminator fits, and the null pointer is what makes the writes below skip it.
        text = nullptr;
        room = 0;
    }
    Report(len, 0);
    TRequest request;
    const auto fill = [](MessageHeader& header) { header.word24 = 0; };
    return StrictReply(request, AskConfig(request, index, kCmdGetRunConfig, fill),
                       [&](const MessageHeader& reply) {
                           // A server without a name to report is a success with an empty text and
                           // *len at 0, where ReadNamed treats a missing size as a failure.
                           if (reply.word24 <= 0) {
                               if (text != nullptr) text[0] = '\0';
                               return true;
                           }
                           int count = 0;
                           const bool received =
                               sized ? ReceiveSized(request, text, reply.word24, room, &count)
                                     : ReceiveCappedAnnounced(request, text, reply.word24, room,
                                                              &count);
                           if (!received) return false;
                           // count is what landed in text, while word 24 is the full length. With
                           // a caller's room of 5 and a name of 10 characters, room is 4 here, the
                           // terminator goes to text[4] and *len becomes 10. To get the whole name
                           // the caller then needs *len + 1 bytes.
                           if (text != nullptr) text[count] = '\0';
                           Report(len, reply.word24);
                           return true;
                       });
}

// ReadConfig and ReadMask: a reply of another command, or one without data,
// is a failure.
// sized: the rest of a longer block is read away now and *len gets the size
// announced.
int ReadNamed(int index, uint16_t command, const char* name, int nameLen, void* buf, int room,
              int* len, bool sized) {
    // The sized form takes a null buf with room 0 as a question for the size; the other form needs
    // a buffer whatever the room, since it has no len to answer through.
    if ((name == nullptr && nameLen > 0) || (buf == nullptr && (room > 0 || !sized))) return -1;
    Report(len, 0);
    TRequest request;
    // Word 24 must match the length of the name payload sent below. In the reply the same word
    // means the size of the data.
    const auto fill = [&](MessageHeader& header) { header.word24 = nameLen; };
    if (AskConfig(request, index, command, fill, {{name, nameLen}}) != Reply::kOk) return -1;
    // After kOk the request's header is the server's reply, no longer the one filled in above.
    const int size = request.header().word24;
    if (size <= 0) {
        // The refusal carries its own error code because the exchange itself worked; *len stays 0.
        request.Refuse(KIVDLL_ERR_REPLY);
        return -1;
    }
    const bool received = sized ? ReceiveSized(request, buf, size, room)
                                : ReceiveCappedAnnounced(request, buf, size, room);
    if (!received) return -1;
    // Reached only when the data came in whole, so *len is 0 after a failed transfer. It may
    // exceed room, which is how a caller sees that the block was cut.
    Report(len, size);
    return 1;
}

int WriteNamed(int index, uint16_t command, const char* name, int nameLen, const void* data,
               int dataLen) {
    // Configurations, masks and camera programs share this layout: both lengths in the header,
    // then the name, then the data. A 5-byte name with 300 bytes of data gives word 24 = 5 and
    // word 28 = 300, and the payloads must keep that order to match the words.
    return WriteBlind(index, command,
                      [&](MessageHeader& header) {
                          header.word24 = nameLen;
                          header.word28 = dataLen;
                      },
                      {{name, nameLen}, {data, dataLen}});
}

// *len: the room on entry, cleared once the server is chosen, the count
// received on return.
int ReadCamProgram(int index, const char* name, int nameLen, void* buf, int* len) {
    // len is tested first because the next test reads through it. A null buf is accepted when *len
    // is 0, which makes the call ask for the size only.
    if (len == nullptr || (buf == nullptr && *len > 0) || (name == nullptr && nameLen > 0)) {
        return -1;
    }
    TRequest request;
    // Chosen apart from the request so that an unusable index returns with the caller's room still
    // in *len.
    TServerDM* server = Choose(request, ByIndex(index));
    if (server == nullptr) return -1;
    // len is both input and output, so the room has to be saved before the result is cleared.
    const int room = *len;
    *len = 0;
    const auto fill = [&](MessageHeader& header) {
        // This path calls AskServer directly and bypasses AskConfig, so the time has to be set
        // here.
        header.time = 0.0;
        header.word24 = nameLen;
    };
    const Reply reply = AskServer(request, *server, kCmdReadCamProgram, fill, {{name, nameLen}});
    return StrictReply(request, reply, [&](const MessageHeader& header) {
        if (header.word24 <= 0) return true;
        // With a room of 100 and a program of 250 bytes, buf gets 100 bytes and *len becomes 250.
        // Callers must therefore not take *len as the number of valid bytes in buf without
        // comparing it to the room they passed.
        if (!ReceiveSized(request, buf, header.word24, room)) return false;
        *len = header.word24;  // the full size, whatever the room
        return true;
    });
}

// At most room bytes of the name land in buf (the old form passes
// kMaxPart, the largest announcement accepted).
int ReadCamName(int index, int camera, void* buf, int room, int* len) {
    // Unlike ReadCamProgram, *len is output only here and the room comes separately, so its value
    // on entry does not matter.
    if (len == nullptr || (buf == nullptr && room > 0)) return -1;
    TRequest request;
    TServerDM* server = Choose(request, ByIndex(index));
    if (server == nullptr) return -1;
    *len = 0;
    const auto fill = [&](MessageHeader& header) {
        header.time = 0.0;
        header.camera = camera;
    };
    return StrictReply(request, AskServer(request, *server, kCmdReadCamName, fill),
                       [&](const MessageHeader& header) {
                           if (header.word24 <= 0) return true;
                           // The name is stored as bare bytes with no terminator added; its end is
                           // known only from *len, or from room when the name was cut.
                           if (!ReceiveSized(request, buf, header.word24, room)) return false;
                           *len = header.word24;
                           return true;
                       });
}

// len holds the room of data on entry and the block's full size on return.
struct ScheduleBlock {
    void* data;
    int* len;
};
// room is passed by value, so unlike a block, a text that was cut is not reported to the caller.
struct ScheduleText {
    char* text;
    int room;
};

// Three blocks announced in words 24, 28 and 32, then three texts in words
// 36, 40 and 44. A part longer than its room is cut, and its rest is read
// away so that the next part stays in place.
int ReadShedule(int index, const ScheduleBlock (&blocks)[3], const ScheduleText (&texts)[3]) {
    // All pointers are checked before anything is sent, so a refused call leaves every output as
    // it was. A block's data may be null if its room is 0.
    for (const ScheduleBlock& block : blocks) {
        if (block.len == nullptr || (block.data == nullptr && *block.len > 0)) return -1;
    }
    for (const ScheduleText& text : texts) {
        // Required even when no text is wanted, because an empty text is still written as a
        // terminator.
        if (text.text == nullptr) return -1;
    }
    TRequest request;
    const auto fill = [](MessageHeader& header) { header.word24 = 0; };
    return StrictReply(request, AskConfig(request, index, kCmdReadSchedule, fill),
                       [&](const MessageHeader& reply) {
                           // The index in these arrays is the order in which the parts follow in
                           // the stream; the loops below must read them in that order, blocks
                           // before texts.
                           const int32_t blockSizes[3] = {reply.word24, reply.word28, reply.word32};
                           const int32_t textSizes[3] = {reply.word36, reply.word40, reply.word44};
                           for (int i = 0; i < 3; ++i) {
                               const ScheduleBlock& block = blocks[i];
                               // A part announced without bytes has nothing in the stream to read.
                               // Its length is set to 0 here, since it would otherwise still show
                               // the caller's room.
                               if (blockSizes[i] <= 0) {
                                   *block.len = 0;
                                   continue;
                               }
                               // Saved because the same variable takes the result. If the second
                               // block fails to arrive, len1 already has its size while len2 and
                               // len3 still hold the rooms passed in.
                               const int room = *block.len;
                               if (!ReceiveSized(request, block.data, blockSizes[i], room))
                                   return false;
                               *block.len = blockSizes[i];  // the full size, whatever the room
                           }
                           for (int i = 0; i < 3; ++i) {
                               const ScheduleText& text = texts[i];
                               if (textSizes[i] <= 0) {
                                   text.text[0] = '\0';
                                   continue;
                               }
                               if (!ReceiveText(request, text.text, textSizes[i], text.room, true))
                                   return false;
                           }
                           return true;
                       });
}

int WriteShedule(int index, const Payload (&parts)[6]) {
    // The lengths in words 24 to 44 and the six payloads must stay in the same order as
    // ReadShedule reads them: blocks of 10, 20 and 30 bytes with texts of 4, 5 and 6 give the
    // words 10, 20, 30, 4, 5, 6.
    return WriteBlind(index, kCmdWriteSchedule,
                      [&](MessageHeader& header) {
                          header.word24 = parts[0].size;
                          header.word28 = parts[1].size;
                          header.word32 = parts[2].size;
                          header.word36 = parts[3].size;
                          header.word40 = parts[4].size;
                          header.word44 = parts[5].size;
                      },
                      {parts[0], parts[1], parts[2], parts[3], parts[4], parts[5]});
}

// room: bytes of text, the terminator included (the old form passes
// kMaxPart + 1).
int ReadDIOParam(int index, int a, int b, int* value, char* text, int room, int* textLen) {
    // A room below 1 is refused because the terminator is written right after this check, before
    // any server is chosen.
    if (value == nullptr || text == nullptr || textLen == nullptr || room < 1) return -1;
    *textLen = 0;
    // Unlike in the camera reads above, the outputs are cleared before the index is checked, so
    // they are empty on each later return of -1 for a bad index and on the 0 below.
    text[0] = '\0';
    *value = 0;
    TRequest request;
    TServerDM* server = Choose(request, ByIndex(index));
    if (server == nullptr) return -1;
    // Servers of an older protocol are not sent this command. The 0 sets this case apart from the
    // -1 of a failure.
    if (server->protocolVersion < kVersion702) return 0;
    const auto fill = [&](MessageHeader& header) {
        header.time = 0.0;
        // The caller's a travels in the camera field and b in word 28; the words between and after
        // go out as 0.
        header.camera = a;
        header.word24 = 0;
        header.word28 = b;
        header.word32 = 0;
    };
    return StrictReply(request, AskServer(request, *server, kCmdReadDioParam, fill),
                       [&](const MessageHeader& reply) {
                           // Without a text the value is not taken either: *value stays 0 whatever
                           // word 32 says.
                           if (reply.word24 <= 0) return true;
                           *value = reply.word32;
                           int count = 0;
                           // One byte is kept back for the terminator. With a room of 16 and a
                           // text of 20 characters, 15 are stored, the terminator goes to text[15]
                           // and *textLen becomes 20.
                           if (!ReceiveSized(request, text, reply.word24, room - 1, &count)) {
                               return false;
                           }
                           *textLen = reply.word24;
                           text[count] = '\0';
                           return true;
                       });
}

// BeginCamSet and EndCamSet: accepted when word 24 of the reply is positive.
int CamSetMode(int index, uint16_t command) {
    TRequest request;
    const auto fill = [](MessageHeader& header) { header.word24 = 0; };
    if (AskConfig(request, index, command, fill) != Reply::kOk) return -1;
    // A server that declines the mode and a request that failed both give -1, so the return value
    // alone does not tell them apart.
    return request.header().word24 > 0 ? 1 : -1;
}

int ReadCamCurrentParam(int index, int camera, void* buf, int room, int* len, bool sized) {
    if (buf == nullptr && (room > 0 || !sized)) return -1;
    Report(len, 0);
    TRequest request;
    const auto fill = [&](MessageHeader& header) {
        header.camera = camera;
        // Here the server is told the room in the request. The size it announces in return is
        // still held against room when the data is received.
        header.word24 = room;
    };
    return StrictReply(request, AskConfig(request, index, kCmdReadCamCurrentParam, fill),
                       [&](const MessageHeader& reply) {
                           // No parameters is not a failure: buf is left as it was and *len stays
                           // 0.
                           if (reply.word24 <= 0) return true;
                           const bool received =
                               sized ? ReceiveSized(request, buf, reply.word24, room)
                                     : ReceiveCappedAnnounced(request, buf, reply.word24, room);
                           if (received) Report(len, reply.word24);
                           return received;
                       });
}

}  // namespace

extern "C" {

// room counts characters without the terminator, so text must have room + 1 bytes.
KIVDLL_API int KivClient_GetRunConfig(int index, char* text, int room) {
    return Guarded(-1, [&] { return GetRunConfig(index, text, room, nullptr, false); });
}

// room is the whole size of text, terminator included: 64 allows 63 characters.
KIVDLL_API int KivClient_GetRunConfigN(int index, char* text, int room, int* len) {
    return Guarded(-1, [&] { return GetRunConfig(index, text, room - 1, len, true); });
}

KIVDLL_API int KivClient_ReadConfig(int index, const char* name, int nameLen, void* buf, int room) {
    return Guarded(-1, [&] {
        return ReadNamed(index, kCmdReadConfig, name, nameLen, buf, room, nullptr, false);
    });
}

KIVDLL_API int KivClient_ReadConfigN(int index, const char* name, int nameLen, void* buf, int room,
                                     int* len) {
    return Guarded(
        -1, [&] { return ReadNamed(index, kCmdReadConfig, name, nameLen, buf, room, len, true); });
}

KIVDLL_API int KivClient_ReadMask(int index, const char* name, int nameLen, void* buf, int room) {
    return Guarded(-1, [&] {
        return ReadNamed(index, kCmdReadMask, name, nameLen, buf, room, nullptr, false);
    });
}

KIVDLL_API int KivClient_ReadMaskN(int index, const char* name, int nameLen, void* buf, int room,
                                   int* len) {
    return Guarded(
        -1, [&] { return ReadNamed(index, kCmdReadMask, name, nameLen, buf, room, len, true); });
}

KIVDLL_API int KivClient_WriteConfig(int index, const char* name, int nameLen, const void* data,
                                     int dataLen) {
    return Guarded(
        -1, [&] { return WriteNamed(index, kCmdWriteConfig, name, nameLen, data, dataLen); });
}

KIVDLL_API int KivClient_WriteMask(int index, const char* name, int nameLen, const void* data,
                                   int dataLen) {
    return Guarded(-1,
                   [&] { return WriteNamed(index, kCmdWriteMask, name, nameLen, data, dataLen); });
}

// Only a name is sent, so word 28, the data length in WriteNamed, is not filled in.
KIVDLL_API int KivClient_DeleteConfig(int index, const char* name, int nameLen) {
    return Guarded(-1, [&] {
        return WriteBlind(index, kCmdDeleteConfig,
                          [&](MessageHeader& header) { header.word24 = nameLen; },
                          {{name, nameLen}});
    });
}

KIVDLL_API int KivClient_ReadCamProgram(int index, const char* name, int nameLen, void* buf,
                                        int* len) {
    return Guarded(-1, [&] { return ReadCamProgram(index, name, nameLen, buf, len); });
}

KIVDLL_API int KivClient_WriteCamProgram(int index, const char* name, int nameLen, const void* data,
                                         int dataLen) {
    return Guarded(
        -1, [&] { return WriteNamed(index, kCmdWriteCamProgram, name, nameLen, data, dataLen); });
}

// The caller cannot state a buffer size here, so buf must have space for kMaxPart bytes.
KIVDLL_API int KivClient_ReadCamName(int index, int camera, void* buf, int* len) {
    return Guarded(-1, [&] { return ReadCamName(index, camera, buf, kMaxPart, len); });
}

KIVDLL_API int KivClient_ReadCamNameN(int index, int camera, void* buf, int room, int* len) {
    return Guarded(-1, [&] { return ReadCamName(index, camera, buf, room, len); });
}

// len1 to len3 must hold the rooms of their blocks before the call; they are overwritten with
// sizes.
KIVDLL_API int KivClient_ReadShedule(int index, void* block1, int* len1, void* block2, int* len2,
                                     void* block3, int* len3, char* text1, int room1, char* text2,
                                     int room2, char* text3, int room3) {
    return Guarded(-1, [&] {
        return ReadShedule(index, {{block1, len1}, {block2, len2}, {block3, len3}},
                           {{text1, room1}, {text2, room2}, {text3, room3}});
    });
}

KIVDLL_API int KivClient_WriteShedule(int index, const void* block1, int len1, const void* block2,
                                      int len2, const void* block3, int len3, const char* text1,
                                      int textLen1, const char* text2, int textLen2,
                                      const char* text3, int textLen3) {
    return Guarded(-1, [&] {
        return WriteShedule(index, {{block1, len1},
                                    {block2, len2},
                                    {block3, len3},
                                    {text1, textLen1},
                                    {text2, textLen2},
                                    {text3, textLen3}});
    });
}

// text must have space for kMaxPart + 1 bytes, as no room is passed.
KIVDLL_API int KivClient_ReadDIOParam(int index, int a, int b, int* value, char* text,
                                      int* textLen) {
    return Guarded(-1,
                   [&] { return ReadDIOParam(index, a, b, value, text, kMaxPart + 1, textLen); });
}

// room includes the terminator and is handed on unchanged; ReadDIOParam itself takes the one byte
// off.
KIVDLL_API int KivClient_ReadDIOParamN(int index, int a, int b, int* value, char* text, int room,
                                       int* textLen) {
    return Guarded(-1, [&] { return ReadDIOParam(index, a, b, value, text, room, textLen); });
}

// Only the command differs from KivClient_EndCamSet, and no record of the mode is kept here:
// pairing the two calls is up to the caller.
KIVDLL_API int KivClient_BeginCamSet(int index) {
    return Guarded(-1, [&] { return CamSetMode(index, kCmdBeginCamSet); });
}

KIVDLL_API int KivClient_EndCamSet(int index) {
    return Guarded(-1, [&] { return CamSetMode(index, kCmdEndCamSet); });
}

// The length goes in word 24, as no name comes first; the camera number takes the name's place in
// choosing the target.
KIVDLL_API int KivClient_WriteCamParamToCurrentConfig(int index, int camera, const void* data,
                                                      int len) {
    return Guarded(-1, [&] {
        return WriteBlind(index, kCmdWriteCamParam,
                          [&](MessageHeader& header) {
                              header.camera = camera;
                              header.word24 = len;
                          },
                          {{data, len}});
    });
}

KIVDLL_API int KivClient_ReadCamCurrentParam(int index, int camera, void* buf, int room) {
    return Guarded(-1,
                   [&] { return ReadCamCurrentParam(index, camera, buf, room, nullptr, false); });
}

// A null buf with room 0 is accepted and sends 0 as the room; *len then gets whatever size the
// server announces.
KIVDLL_API int KivClient_ReadCamCurrentParamN(int index, int camera, void* buf, int room,
                                              int* len) {
    return Guarded(-1, [&] { return ReadCamCurrentParam(index, camera, buf, room, len, true); });
}

}  // extern "C"
