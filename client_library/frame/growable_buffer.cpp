/*
 * Growing discards the old contents, so callers must fill the buffer again after Reserve.
 */
#include "client_library/frame/growable_buffer.h"

namespace kivdll {

bool TGrowableBuffer::Reserve(int64_t n) {
    if (n < 0 || n > kMaxPart) return false;
    const auto wanted = static_cast<size_t>(n);
    if (wanted > size_) {
        storage_.reset();
        // Zeroed first, so a throwing allocation leaves a consistent empty buffer.
        size_ = 0;
        storage_ = std::make_unique_for_overwrite<unsigned char[]>(wanted);
        size_ = wanted;
    }
    return true;
}

void TGrowableBuffer::Release() {
    storage_.reset();
    size_ = 0;
}

}  // namespace kivdll
