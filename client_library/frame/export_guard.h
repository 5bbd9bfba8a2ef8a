// Exports must not let an exception (only exhausted memory can raise one)
// cross the C interface: it becomes the export's failure result. Locks are
// released on the way out by their owners.
#pragma once

#include <utility>

namespace kivdll {

template <typename Result, typename Fn>
Result Guarded(Result failure, Fn&& fn) noexcept {
    try {
        return std::forward<Fn>(fn)();
    } catch (...) {
        return failure;
    }
}

}  // namespace kivdll
