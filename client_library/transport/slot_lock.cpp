/*
 * Callers queue by ticket under mutex_; the front ticket takes the slot once held_ is false.
 */
#include "client_library/transport/slot_lock.h"

#include <algorithm>

namespace kivdll {

bool TSlotLock::Lock(Deadline deadline) {
    std::unique_lock lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    // The condition is tested again at the time-out, so a ticket whose turn has come still wins.
    const bool mine =
        released_.wait_until(lock, deadline, [&] { return !held_ && waiting_.front() == ticket; });
    if (!mine) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        // The next in line may have been waiting behind this ticket.
        released_.notify_all();
        return false;
    }
    waiting_.pop_front();
    held_ = true;
    return true;
}

void TSlotLock::Unlock() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Wakes everyone, as notify_one might pick a ticket that isn't in front.
    released_.notify_all();
}

}  // namespace kivdll
