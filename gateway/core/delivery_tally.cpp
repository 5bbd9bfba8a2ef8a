#include "gateway/core/delivery_tally.h"

#include "gateway/core/event_log_text.h"

namespace kiv2zolt::core {

std::vector<DeliveryTally::Line> DeliveryTally::record(const link::DeliveryOutcome& outcome) {
    using Kind = link::DeliveryOutcome::Kind;
    std::vector<Line> lines;
    std::lock_guard lock(lock_);
    auto count = [&](long long metrics::DeliveryCounts::*field) {
        total_.*field += outcome.count;
        if (outcome.kind != Kind::abandoned) by_camera_[outcome.camera].*field += outcome.count;
    };
    switch (outcome.kind) {
        case Kind::queued:
            count(&metrics::DeliveryCounts::taken);
            if (dropping_ > 0) {
                lines.push_back({backlog_resumed_line(dropping_), false});
                dropping_ = 0;
            }
            break;
        case Kind::dropped:
            count(&metrics::DeliveryCounts::taken);
            count(&metrics::DeliveryCounts::dropped);
            if (dropping_++ == 0) lines.push_back({std::string(backlog_full_text)});
            break;
        case Kind::sent:
            count(&metrics::DeliveryCounts::sent);
            lines.push_back({delivery_line(outcome), true});
            break;
        case Kind::not_sent:
            count(&metrics::DeliveryCounts::not_sent);
            lines.push_back({delivery_line(outcome), true});
            break;
        case Kind::abandoned:
            count(&metrics::DeliveryCounts::abandoned);
            // A streak of drops that never ended is told with the stop.
            if (dropping_ > 0) {
                lines.push_back({backlog_resumed_line(dropping_), false});
                dropping_ = 0;
            }
            lines.push_back({abandoned_line(outcome.count), false});
            break;
    }
    return lines;
}

metrics::DeliveryCounts DeliveryTally::counts() const {
    std::lock_guard lock(lock_);
    return total_;
}

std::map<int, metrics::DeliveryCounts> DeliveryTally::counts_by_camera() const {
    std::lock_guard lock(lock_);
    return by_camera_;
}

}  // namespace kiv2zolt::core
