#include "gateway/core/delivery_tally.h"

#include "gateway/core/event_log_text.h"

std::vector<DeliveryTally::Line> DeliveryTally::record(const zolt::DeliveryOutcome& outcome) {
    using Kind = zolt::DeliveryOutcome::Kind;
    std::vector<Line> lines;
    std::lock_guard lock(lock_);
    auto count = [&](long long DeliveryCounts::*field) {
        total_.*field += outcome.count;
        if (outcome.kind != Kind::abandoned) by_camera_[outcome.camera].*field += outcome.count;
    };
    switch (outcome.kind) {
        case Kind::queued:
            count(&DeliveryCounts::taken);
            if (dropping_ > 0) {
                lines.push_back({gateway_text::backlog_resumed_line(dropping_), false});
                dropping_ = 0;
            }
            break;
        case Kind::dropped:
            count(&DeliveryCounts::taken);
            count(&DeliveryCounts::dropped);
            if (dropping_++ == 0) lines.push_back({std::string(gateway_text::backlog_full_text)});
            break;
        case Kind::sent:
            count(&DeliveryCounts::sent);
            lines.push_back({gateway_text::delivery_line(outcome), true});
            break;
        case Kind::not_sent:
            count(&DeliveryCounts::not_sent);
            lines.push_back({gateway_text::delivery_line(outcome), true});
            break;
        case Kind::abandoned:
            count(&DeliveryCounts::abandoned);
            // A streak of drops that never ended is told with the stop.
            if (dropping_ > 0) {
                lines.push_back({gateway_text::backlog_resumed_line(dropping_), false});
                dropping_ = 0;
            }
            lines.push_back({gateway_text::abandoned_line(outcome.count), false});
            break;
    }
    return lines;
}

DeliveryCounts DeliveryTally::counts() const {
    std::lock_guard lock(lock_);
    return total_;
}

std::map<int, DeliveryCounts> DeliveryTally::counts_by_camera() const {
    std::lock_guard lock(lock_);
    return by_camera_;
}
