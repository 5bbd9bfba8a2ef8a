/*
 * Copies alarm records into and out of one array under a mutex, with the range checks done before
 * locking.
 */
#include "client_library/commands/alarm_table.h"

#include <algorithm>
#include <cstdint>

namespace kivdll {

void TAlarmTable::Store(int first, const TCamAlarmData* records, int count) {
    // Clip [first, first + count) to the table without overflowing int.
    const int64_t begin = std::max<int64_t>(first, 0);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(first) + count, kCameras);
    // Also ends the call for a zero or negative count.
    if (begin >= end) return;
    std::lock_guard lock(mutex_);
    // With first -2 and count 5, begin is 0 and end 3, so records[2..4] go to cameras 0..2.
    std::copy(records + (begin - first), records + (end - first), records_.begin() + begin);
}

bool TAlarmTable::Read(int camera, TCamAlarmData* out) const {
    if (camera < 0 || camera >= kCameras || out == nullptr) return false;
    std::lock_guard lock(mutex_);
    *out = records_[static_cast<size_t>(camera)];
    return true;
}

}  // namespace kivdll
