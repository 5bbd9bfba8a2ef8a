/*
 * Pins the calling thread through its affinity mask; ScopedPin saves the old mask first so that
 * its destructor can put it back.
 */
#include "bench/support/affinity.h"

#include <pthread.h>

namespace bench_support {

bool pin_current_thread(int cpu) {
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

ScopedPin::ScopedPin(int cpu) {
    // Without a saved mask there is nothing to restore, so the thread is left unpinned.
    if (pthread_getaffinity_np(pthread_self(), sizeof saved_, &saved_) != 0) return;
    restore_ = pin_current_thread(cpu);
}

ScopedPin::~ScopedPin() {
    if (restore_) pthread_setaffinity_np(pthread_self(), sizeof saved_, &saved_);
}

}  // namespace bench_support
