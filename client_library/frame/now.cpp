/*
 * Keeps one process-wide clock pointer, not owned, where null selects the real clock.
 */
#include "client_library/frame/now.h"

#include <atomic>

namespace kivdll {
namespace {

std::atomic<platform::Clock*> g_clock{nullptr};

}  // namespace

platform::Clock& LibraryClock() {
    platform::Clock* clock = g_clock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : platform::real_clock();
}

void SetLibraryClock(platform::Clock* clock) {
    // Release pairs with the acquire load in LibraryClock.
    g_clock.store(clock, std::memory_order_release);
}

}  // namespace kivdll
