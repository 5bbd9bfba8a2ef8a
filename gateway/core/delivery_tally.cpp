/*
 * Turns delivery outcomes into running totals, overall and per camera, and into the lines for the
 * event log. Both record operations update the counts under one lock and return the lines, so the
 * caller writes them after the lock is released. A plate is counted as taken once, when it is
 * queued, dropped or held back; its later outcome adds only to the other fields.
 */
#include "gateway/core/delivery_tally.h"

#include "gateway/core/event_log_text.h"

namespace kiv2zolt::core {

using metrics::DeliveryCounts;
using metrics::NotSentReason;

// The caller must hold lock_. A camera seen for the first time gets a zeroed entry through
// operator[].
void DeliveryTally::count_not_sent(int camera, NotSentReason reason) {
    for (DeliveryCounts* counts : {&total_, &by_camera_[camera]}) {
        ++counts->not_sent;
        ++counts->not_sent_by_reason[static_cast<std::size_t>(reason)];
    }
}

std::vector<DeliveryTally::Line> DeliveryTally::record(const link::DeliveryOutcome& outcome) {
    using Kind = link::DeliveryOutcome::Kind;
    std::vector<Line> lines;
    std::lock_guard lock(lock_);
    auto count = [&](long long DeliveryCounts::*field) {
        total_.*field += outcome.count;
        // Abandoned events carry no camera, so they go into the total alone; the cameras' counts
        // need not add up to it.
        if (outcome.kind != Kind::abandoned) by_camera_[outcome.camera].*field += outcome.count;
    };
    switch (outcome.kind) {
        case Kind::queued:
            count(&DeliveryCounts::taken);
            if (dropping_ > 0) {
                lines.push_back({backlog_resumed_line(dropping_)});
                dropping_ = 0;
            }
            break;
        case Kind::dropped:
            count(&DeliveryCounts::taken);
            count(&DeliveryCounts::dropped);
            // Only the first drop of a streak is worded. Three drops and then a queued event give
            // one warning and one resumed line with the number 3.
            if (dropping_++ == 0) lines.push_back({std::string(backlog_full_text), true});
            break;
        case Kind::sent:
            count(&DeliveryCounts::sent);
            lines.push_back({delivery_line(outcome)});
            break;
        case Kind::not_sent:
            // The link makes no attempt only when it has no server.
            count_not_sent(outcome.camera, outcome.attempts == 0 ? NotSentReason::no_server
                                                                 : NotSentReason::failed);
            lines.push_back({delivery_line(outcome), true});
            break;
        case Kind::abandoned:
            count(&DeliveryCounts::abandoned);
            // A streak of drops that never ended is told with the stop.
            if (dropping_ > 0) {
                lines.push_back({backlog_resumed_line(dropping_)});
                dropping_ = 0;
            }
            lines.push_back({abandoned_line(outcome.count), true});
            break;
    }
    return lines;
}

std::vector<DeliveryTally::Line> DeliveryTally::record_not_handed_over(
    int camera, NotSentReason reason, std::string_view utf8_plate) {
    std::lock_guard lock(lock_);
    // Such a plate never reaches record(), so it is counted as taken here to balance the not_sent
    // that follows.
    ++total_.taken;
    ++by_camera_[camera].taken;
    count_not_sent(camera, reason);
    // A channel's plate the operator expects at the gate is told; a camera
    // without a channel is left out of the gate on purpose.
    if (reason != NotSentReason::no_access_point) return {};
    return {{no_access_point_line(camera, utf8_plate), true}};
}

DeliveryCounts DeliveryTally::counts() const {
    std::lock_guard lock(lock_);
    return total_;
}

std::map<int, DeliveryCounts> DeliveryTally::counts_by_camera() const {
    std::lock_guard lock(lock_);
    return by_camera_;
}

}  // namespace kiv2zolt::core
