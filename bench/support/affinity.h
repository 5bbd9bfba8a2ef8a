// Fixed CPUs for the threads of a benchmark, so that both sides of a
// comparison run with the same placement: the client side (the benchmark's
// own thread and the threads the code under test starts) on one CPU, the
// server side on the other. Threads inherit the CPU set of the thread that
// starts them, which is how threads we do not own get placed.
#pragma once

#include <sched.h>

namespace bench_support {

inline constexpr int kClientCpu = 0;
inline constexpr int kServerCpu = 1;

// Restricts the calling thread to `cpu`. False, with nothing changed, when the
// CPU is not available to the process or the system refuses; the benchmark
// then runs unpinned.
bool pin_current_thread(int cpu);

// Pins the calling thread to `cpu` for the scope's life and restores the
// earlier CPU set at its end; threads started within the scope stay on `cpu`.
class ScopedPin {
  public:
    explicit ScopedPin(int cpu);
    ~ScopedPin();
    ScopedPin(const ScopedPin&) = delete;
    ScopedPin& operator=(const ScopedPin&) = delete;

  private:
    cpu_set_t saved_{};
    bool restore_ = false;
};

// Runs make() with the calling thread on `cpu`, so that the threads it starts
// live there; returns what make() returns.
template <class Make>
auto started_on(int cpu, Make&& make) {
    ScopedPin pin(cpu);
    return make();
}

}  // namespace bench_support
