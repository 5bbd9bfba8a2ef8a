/*
 * Limits are looked up at each call, from a slot's own atomic or else the process-wide one, so a
 * stored change needs no notification.
 */
#include "client_library/transport/timeouts.h"

namespace kivdll {
namespace {

bool Acceptable(int ms, bool allowMinusOne) {
    return (ms >= 0 && ms <= kMaxTimeoutMs) || (allowMinusOne && ms == -1);
}

// Zero means unset: a slot with pieceMs 0 gets the process-wide 10000 by default, one with 500
// keeps 500.
int InForce(const std::atomic<int>& own, const std::atomic<int>& processWide) {
    const int ms = own.load(std::memory_order_relaxed);
    return ms > 0 ? ms : processWide.load(std::memory_order_relaxed);
}

void Apply(std::atomic<int>& value, int ms) {
    if (ms == 0) return;
    // A -1 is stored as 0, which InForce then skips.
    value.store(ms < 0 ? kUseProcessWide : ms, std::memory_order_relaxed);
}

}  // namespace

TTimeouts& ProcessTimeouts() {
    static TTimeouts timeouts{kDefaultConnectMs, kDefaultPieceMs, kDefaultRequestMs};
    return timeouts;
}

int ConnectTimeoutMs(const TTimeouts& slot) {
    return InForce(slot.connectMs, ProcessTimeouts().connectMs);
}

int PieceTimeoutMs(const TTimeouts& slot) {
    return InForce(slot.pieceMs, ProcessTimeouts().pieceMs);
}

int RequestTimeoutMs(const TTimeouts& slot) {
    return InForce(slot.requestMs, ProcessTimeouts().requestMs);
}

bool SetTimeouts(TTimeouts& target, int connectMs, int pieceMs, int requestMs, bool allowMinusOne) {
    // All three are checked before the first store, so a bad requestMs cannot leave connectMs
    // already changed.
    if (!Acceptable(connectMs, allowMinusOne) || !Acceptable(pieceMs, allowMinusOne) ||
        !Acceptable(requestMs, allowMinusOne)) {
        return false;
    }
    Apply(target.connectMs, connectMs);
    Apply(target.pieceMs, pieceMs);
    Apply(target.requestMs, requestMs);
    return true;
}

}  // namespace kivdll
