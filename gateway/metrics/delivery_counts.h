// What became of the plate events handed to the access-control link, counted
// by outcome: what the metrics show and the console reports.
#pragma once

namespace kiv2zolt::metrics {

// Deliveries since the session began.
struct DeliveryCounts {
    long long taken = 0;  // handed to the link: queued or dropped
    long long sent = 0;
    long long not_sent = 0;
    long long dropped = 0;    // by the full backlog
    long long abandoned = 0;  // waiting at the stop
    bool operator==(const DeliveryCounts&) const = default;
};

}  // namespace kiv2zolt::metrics
