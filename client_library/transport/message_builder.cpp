/*
 * Lays a request out in one contiguous block, with the header's length patched in once the
 * payloads are copied.
 */
#include "client_library/transport/message_builder.h"

#include <algorithm>
#include <cstring>

namespace kivdll {

void TMessageBuilder::Reset() {
    used_ = 0;
    position_ = 0;
}

void TMessageBuilder::Append(const void* data, size_t n) {
    if (n == 0 || data == nullptr) return;
    const size_t end = position_ + n;
    if (capacity_ < end) {
        auto grown = std::make_unique_for_overwrite<unsigned char[]>(end);
        // Only the first used_ bytes hold data; they must be copied before the assignment below
        // frees the old block.
        if (used_ > 0) std::memcpy(grown.get(), storage_.get(), used_);
        storage_ = std::move(grown);
        capacity_ = end;
    }
    std::memcpy(storage_.get() + position_, data, n);
    used_ = std::max(used_, end);
    position_ = end;
}

size_t TMessageBuilder::Build(MessageHeader& header, std::initializer_list<Payload> payloads) {
    Reset();
    Append(&header, sizeof header);
    for (const Payload& payload : payloads) {
        if (payload.size > 0) Append(payload.data, static_cast<size_t>(payload.size));
    }
    header.length = static_cast<int32_t>(used_);
    // The first copy went in before the length was known. An 80-byte header with payloads of 100
    // and 20 bytes gets length 200.
    std::memcpy(storage_.get(), &header, sizeof header);
    return used_;
}

void TMessageBuilder::Release() {
    storage_.reset();
    capacity_ = 0;
    used_ = 0;
    position_ = 0;
}

}  // namespace kivdll
