#include "client_library/transport/timeouts.h"

#include <atomic>

namespace kivdll {
namespace {

std::atomic<int> connectMs{kDefaultConnectMs};
std::atomic<int> pieceMs{kDefaultPieceMs};

bool InRange(int ms) {
    return ms >= 0 && ms <= kMaxTimeoutMs;
}

}  // namespace

int ConnectTimeoutMs() {
    return connectMs.load(std::memory_order_relaxed);
}

int PieceTimeoutMs() {
    return pieceMs.load(std::memory_order_relaxed);
}

bool SetTimeouts(int newConnectMs, int newPieceMs) {
    if (!InRange(newConnectMs) || !InRange(newPieceMs)) return false;
    if (newConnectMs > 0) connectMs.store(newConnectMs, std::memory_order_relaxed);
    if (newPieceMs > 0) pieceMs.store(newPieceMs, std::memory_order_relaxed);
    return true;
}

}  // namespace kivdll
