// FuzzInput: typed values read from the front of a fuzz input, so that the
// fuzzer's byte strings become choices of the target. Every byte string is a
// valid input: once the bytes are used up, each read gives the lowest value
// of its range (integers), false, 0.0 or no bytes. Header-only and free of
// any fuzzing runtime, so the target also builds with gcc for the replay of
// the committed corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace kivfuzz {

class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t remaining() const { return size_ - offset_; }

    // A value in lo..hi (inclusive), from as few bytes as the range needs.
    template <typename T>
    T InRange(T lo, T hi) {
        static_assert(std::is_integral_v<T>);
        if (hi <= lo) return lo;
        const uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
        uint64_t value = 0;
        for (uint64_t covered = 0; covered < span && remaining() > 0;
             covered = covered << 8 | 0xFF) {
            value = value << 8 | data_[offset_++];
        }
        if (span != std::numeric_limits<uint64_t>::max()) value %= span + 1;
        return static_cast<T>(static_cast<uint64_t>(lo) + value);
    }

    // Any value of the type.
    template <typename T>
    T Any() {
        return InRange(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }

    bool Bool() { return (InRange<uint8_t>(0, 255) & 1) != 0; }

    // One of the given values.
    template <typename T, size_t N>
    T Pick(const T (&values)[N]) {
        return values[InRange<size_t>(0, N - 1)];
    }

    // Mostly values a reply or a caller would use, sometimes any bit pattern.
    double Time() {
        static const double kTimes[] = {0.0,  1.0,  45000.5, 46000.25, 99999.0,
                                        -1.0, 1e-9, 1e300,   -1e300,   0.5};
        if (InRange<uint8_t>(0, 7) != 0) return Pick(kTimes);
        const uint64_t bits = Any<uint64_t>();
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // Exactly n bytes: the input's next bytes, zeros once it is used up.
    std::vector<uint8_t> Bytes(size_t n) {
        std::vector<uint8_t> bytes(n, 0);
        const size_t taken = n < remaining() ? n : remaining();
        if (taken > 0) std::memcpy(bytes.data(), data_ + offset_, taken);
        offset_ += taken;
        return bytes;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

}  // namespace kivfuzz
