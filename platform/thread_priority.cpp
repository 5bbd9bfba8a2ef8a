#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// From the kernel's ioprio interface, which the C library does not wrap.
constexpr int ioprio_who_process = 1;
constexpr int ioprio_class_idle = 3;
constexpr int ioprio_class_shift = 13;

}  // namespace

void lower_current_thread_priority() {
    // On Linux the nice value and the I/O priority belong to the thread whose
    // id is given, not to the whole process.
    const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
    ::setpriority(PRIO_PROCESS, thread, 19);
    ::syscall(SYS_ioprio_set, ioprio_who_process, static_cast<int>(thread),
              ioprio_class_idle << ioprio_class_shift);
}

}  // namespace platform
