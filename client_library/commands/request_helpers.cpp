/*
 * Turns a server choice into a held slot and reads the parts a reply announces. The receives
 * differ in whether an announced size of zero fails and in whether leftover bytes are drained.
 * Parts follow each other on one connection, so a part that has another behind it needs a draining
 * form.
 */
#include "client_library/commands/request_helpers.h"

#include <algorithm>

namespace kivdll {

TServerDM* Choose(TRequest& request, ServerChoice choice) {
    switch (choice.by) {
        case ServerChoice::By::kIndex:
            return request.ConnectedByIndex(choice.key);
        case ServerChoice::By::kSlot:
            return request.ConnectedInSlot(choice.key);
        case ServerChoice::By::kCamera:
            return request.ConnectedByCamera(choice.key);
    }
    return nullptr;
}

bool ReceiveAnnounced(TRequest& request, void* dst, int announced) {
    if (!FitsPart(announced)) {
        // Zero fails without a size error, since nothing was announced; a negative or oversized
        // value records one.
        if (announced != 0) request.Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    return request.Receive(dst, announced);
}

bool ReceiveCappedAnnounced(TRequest& request, void* dst, int announced, int room, int* received) {
    if (announced > kMaxPart) {
        request.Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    return request.ReceiveCapped(dst, announced, room, received);
}

bool ReceiveCappedSkipRest(TRequest& request, void* dst, int announced, int room, int* received) {
    // A local count is needed for the rest even when the caller passes no received pointer.
    int count = 0;
    if (!ReceiveCappedAnnounced(request, dst, announced, room, &count)) return false;
    if (!request.Skip(announced - count)) return false;
    if (received != nullptr) *received = count;
    return true;
}

bool ReceiveText(TRequest& request, char* text, int announced, int room, bool skipRest) {
    int count = 0;
    const bool received = skipRest ? ReceiveCappedSkipRest(request, text, announced, room, &count)
                                   : ReceiveCappedAnnounced(request, text, announced, room, &count);
    if (!received) return false;
    // count is at most room: 40 announced with room 31 puts the terminator at text[31]. After a
    // failure text is not terminated.
    text[count] = '\0';
    return true;
}

bool ReceiveSized(TRequest& request, void* dst, int announced, int room, int* received) {
    if (!FitsPart(announced)) {
        request.Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    // FitsPart has ruled out a negative announced, which clamp needs as its upper bound. Room -5
    // gives 0, and the whole part is skipped.
    const int count = std::clamp(room, 0, announced);
    if (count > 0 && !request.Receive(dst, count)) return false;
    if (!request.Skip(announced - count)) return false;
    if (received != nullptr) *received = count;
    return true;
}

bool SkipAnnounced(TRequest& request, int64_t n) {
    if (n > kMaxPart) {
        request.Refuse(KIVDLL_ERR_SIZE);
        return false;
    }
    // The ceiling check above makes the narrowing to int lossless.
    return n <= 0 || request.Skip(static_cast<int>(n));
}

}  // namespace kivdll
