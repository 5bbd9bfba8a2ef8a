#include "platform/thread_priority.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/diagnostics.h"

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
    std::string refused;
    if (::setpriority(PRIO_PROCESS, thread, 19) != 0) {
        refused = std::string("nice 19 (") + std::strerror(errno) + ")";
    }
    if (::syscall(SYS_ioprio_set, ioprio_who_process, static_cast<int>(thread),
                  ioprio_class_idle << ioprio_class_shift) != 0) {
        if (!refused.empty()) refused += " and ";
        refused += std::string("the idle I/O class (") + std::strerror(errno) + ")";
    }
    // A system-call filter that blocks these (a service unit's) leaves the
    // work at normal priority; the operator should know.
    if (!refused.empty()) {
        diagnostics().report("thread priority", "a background thread could not get " + refused +
                                                    "; it runs at normal priority");
    }
}

}  // namespace platform
