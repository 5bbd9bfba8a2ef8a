// Waits for a condition that another thread or process brings about: polls it
// every few milliseconds and gives up after `limit`, so that a test that goes
// wrong fails instead of hanging. The limit is a bound for a loaded machine,
// not a measure of speed.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace test_support
