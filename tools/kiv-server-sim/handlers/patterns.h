// The bytes the simulator sends as picture parts, journal data and other
// blocks: a pattern that depends on a seed, so that a test can tell which
// part arrived where and that nothing was shifted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kivsim {

// Seed of a part: what it belongs to (camera, frame, item) and which part.
constexpr uint32_t PatternSeed(int32_t owner, int part) {
    return static_cast<uint32_t>(owner) * 257u + static_cast<uint32_t>(part);
}

constexpr unsigned char PatternByte(uint32_t seed, size_t i) {
    return static_cast<unsigned char>(seed * 31u + i * 7u);
}

inline void AppendPattern(std::vector<unsigned char>& out, uint32_t seed, size_t n) {
    const size_t start = out.size();
    out.resize(start + n);
    for (size_t i = 0; i < n; ++i) out[start + i] = PatternByte(seed, i);
}

inline std::vector<unsigned char> Pattern(uint32_t seed, size_t n) {
    std::vector<unsigned char> out;
    AppendPattern(out, seed, n);
    return out;
}

// True when n bytes at data follow the pattern of seed.
inline bool MatchesPattern(const unsigned char* data, uint32_t seed, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != PatternByte(seed, i)) return false;
    }
    return true;
}

}  // namespace kivsim
