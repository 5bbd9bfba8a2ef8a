// The servers' side of the fuzz target: reply streams built from the input
// and a responder per server that answers the library's requests with them.
//
// Most replies are built with the protocol's structure, so that the fuzzer
// gets past the header checks: a proper magic, the command of the request,
// words that announce parts (by the command's ReplyShape) matching the parts
// that follow, the other words picked among plausible values (small numbers,
// markers, bounds around the 64 MiB ceiling, any number). Then the input may
// corrupt the reply: an announcement set to a hostile size, the reply cut
// short, bytes added. Live-picture replies carry camera records whose part
// sizes fit the pictures that follow. A few replies are raw bytes, or carry
// a wrong magic or command.
//
// Each reply reads a fixed-size block of choices from the input, and its
// payload bytes after that, so that a mutation of one choice does not shift
// the meaning of the rest.
#pragma once

#include <cstdint>
#include <thread>
#include <vector>

#include "client_library/include/KivDll.h"
#include "fuzz/fuzz_input.h"

namespace kivfuzz {

// A header word that announces a part of the reply: the part follows with
// count x unit bytes, `repeat` times (the parts follow in the order of the
// command's slots).
struct SizeSlot {
    int offset;           // of the word in the header (24..52, or 12 for camera)
    int unit = 1;         // bytes per counted item (a record's size, or 1)
    int repeat = 1;       // parts of that size that follow
    bool counts = false;  // the word holds the number of items, not bytes
};

// What the command of a step expects of a reply, for the structured form.
struct ReplyShape {
    bool liveRecords = false;  // camera records (48 or 72 bytes) and their parts
    // The record size the library reads for the asking server (0: either).
    int liveStride = 0;
    std::vector<SizeSlot> slots;
};

// One reply: bytes to send; with fixMagic / fixCommand set the responder
// puts the proper magic / the request's command into the header first.
struct PlannedReply {
    std::vector<uint8_t> bytes;
    bool fixMagic = false;
    bool fixCommand = false;
};

// Reads one reply of the given shape from the input.
PlannedReply PlanReply(FuzzInput& in, const ReplyShape& shape);

// True when the library, having received this reply to a server-data request
// on a connection that has not settled its version yet, takes it whole and
// asks again (a version offer with sizes that match the bytes sent).
bool AsksAgainAfter(const PlannedReply& reply);

// One server of one step on an in-process socket pair: answers a request with
// each planned reply in turn, then closes its side, so that a reply that ends
// early fails at once instead of waiting.
class Responder {
  public:
    explicit Responder(std::vector<PlannedReply> replies);
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    int client() const { return client_; }

  private:
    void Run();

    std::vector<PlannedReply> replies_;
    int client_ = -1;
    int peer_ = -1;
    std::thread thread_;
};

}  // namespace kivfuzz
