// Counts what became of every plate the video SDK delivered: the link's
// delivery outcomes for the plates handed to it, and the plates the
// controller did not hand over with their reason. Words the ones the operator
// must hear about: each sent or not-sent plate (a plate without a channel,
// without a camera number or without a text is counted, not worded), the
// start of a streak of events dropped by the full backlog, its end with their
// number, and the events left waiting at a stop. Once the link is destroyed,
//   taken = sent + not_sent + dropped + abandoned.
//
// Threads: the operations are safe from any thread; outcomes of one thread
// are worded in the order recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/link/delivery_outcome.h"
#include "gateway/metrics/delivery_counts.h"

namespace kiv2zolt::core {

class DeliveryTally {
  public:
    // An event-log line in UTF-8; `warning` when it tells of a plate lost.
    struct Line {
        std::string text;
        bool warning = false;
        bool operator==(const Line&) const = default;
    };

    // Counts the link's outcome; returns the lines it gives (none, one, or two).
    std::vector<Line> record(const link::DeliveryOutcome& outcome);
    // Counts a plate the controller did not hand to the link (a reason decided
    // before the link: no channel, no camera, empty text, no access point);
    // returns its line, if it gets one.
    std::vector<Line> record_not_handed_over(int camera, metrics::NotSentReason reason,
                                             std::string_view utf8_plate);

    metrics::DeliveryCounts counts() const;
    // The same, per camera (abandoned events carry no camera).
    std::map<int, metrics::DeliveryCounts> counts_by_camera() const;

  private:
    void count_not_sent(int camera, metrics::NotSentReason reason);

    mutable std::mutex lock_;
    metrics::DeliveryCounts total_;
    std::map<int, metrics::DeliveryCounts> by_camera_;
    long long dropping_ = 0;  // events dropped in the current streak
};

}  // namespace kiv2zolt::core
