// What the plate-path benchmarks share: a view that shows nothing, and a
// sink that counts the link's delivery lines, so that each measured plate
// starts with the link idle (it reads the server's reply after each line).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "gateway/core/interface_kiv2zolt_view.h"
#include "gateway/link/delivery_outcome.h"

namespace bench_core {

class NullView : public interfaces::InterfaceKiv2ZoltView {
  public:
    void show_plate(int, double, std::string) override {}
    void show_message(const std::string&) override {}
};

class DeliveryCounter {
  public:
    void log_line(const std::string&) {
        {
            std::lock_guard lock(mutex_);
            ++count_;
        }
        changed_.notify_all();
    }
    // Counts each event's final outcome (sent or not) as one line.
    kiv2zolt::link::DeliveryObserver observer() {
        return [this](const kiv2zolt::link::DeliveryOutcome& outcome) {
            using Kind = kiv2zolt::link::DeliveryOutcome::Kind;
            if (outcome.kind == Kind::sent || outcome.kind == Kind::not_sent) log_line({});
        };
    }
    // True once `count` lines have been logged; gives up after 10 seconds.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t count_ = 0;
};

}  // namespace bench_core
