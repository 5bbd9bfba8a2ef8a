// Counts the link's delivery outcomes and words the ones the operator must
// hear about: each sent or not-sent event, the start of a streak of events
// dropped by the full backlog, its end with their number, and the events left
// waiting at a stop. Once the link is destroyed,
//   taken = sent + not_sent + dropped + abandoned.
//
// Threads: record() and the queries are safe from any thread; outcomes of one
// thread are worded in the order recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gateway/link/delivery_outcome.h"
#include "gateway/metrics/delivery_counts.h"

namespace kiv2zolt::core {

class DeliveryTally {
  public:
    // An event-log line: narrow (a delivery line) or UTF-8 (the others).
    struct Line {
        std::string text;
        bool narrow = false;
    };

    // Counts the outcome; returns the lines it gives (none, one, or two).
    std::vector<Line> record(const link::DeliveryOutcome& outcome);

    metrics::DeliveryCounts counts() const;
    // The same, per camera (abandoned events carry no camera).
    std::map<int, metrics::DeliveryCounts> counts_by_camera() const;

  private:
    mutable std::mutex lock_;
    metrics::DeliveryCounts total_;
    std::map<int, metrics::DeliveryCounts> by_camera_;
    long long dropping_ = 0;  // events dropped in the current streak
};

}  // namespace kiv2zolt::core
