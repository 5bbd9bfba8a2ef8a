// What became of the plates the video SDK delivered, counted by outcome: what
// the metrics show and the console reports. Every plate is counted once as
// taken and, in the end, once as sent, not sent, dropped or abandoned.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace kiv2zolt::metrics {

// Why a plate was not sent. The first four are decided before the link (the
// plate is never handed to it); the last two by the link.
enum class NotSentReason {
    no_channel,       // its camera is in no channel
    no_camera,        // camera number 0 or less
    empty_text,       // the SDK gave no plate text
    no_access_point,  // its channel names no access point
    no_server,        // no access-control server to deliver to
    failed,           // every connection attempt failed
};
inline constexpr std::size_t not_sent_reason_count = 6;

// The reason as a metrics label value.
constexpr std::string_view not_sent_reason_label(NotSentReason reason) {
    constexpr std::array<std::string_view, not_sent_reason_count> labels = {
        "no_channel", "no_camera", "empty_text", "no_access_point", "no_server", "failed"};
    return labels[static_cast<std::size_t>(reason)];
}

// Plates since the session began.
struct DeliveryCounts {
    long long taken = 0;  // delivered by the SDK
    long long sent = 0;
    long long not_sent = 0;   // the sum of not_sent_by_reason
    long long dropped = 0;    // by the link's full backlog
    long long abandoned = 0;  // waiting in the link at the stop
    std::array<long long, not_sent_reason_count> not_sent_by_reason{};
    bool operator==(const DeliveryCounts&) const = default;
};

}  // namespace kiv2zolt::metrics
