// Background work that must not delay the gateway's own threads.
#pragma once

namespace platform {

// Gives the calling thread (only it) the lowest CPU priority (nice 19) and
// the idle I/O class. Best effort: a step the system refuses is skipped and
// reported once through diagnostics().
void lower_current_thread_priority();

}  // namespace platform
