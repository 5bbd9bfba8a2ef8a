// The gateway's metrics in the text exposition format of the monitoring
// server (version 0.0.4): what a scrape of /metrics returns.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "gateway/metrics/delivery_counts.h"

namespace kiv2zolt::metrics {

struct MetricsSnapshot {
    std::map<int, DeliveryCounts> deliveries_by_camera;
    bool link_up = false;
    int video_servers_connected = 0;
    bool sdk_loaded = false;
    long long archive_write_errors = 0;
    std::optional<std::uint64_t> archive_free_bytes;  // unknown: not shown
    int backlog_depth = 0;
    std::optional<double> last_plate_unix_seconds;  // no plate yet: not shown
    // Whether the last read of the settings file (at start, on reload or
    // after a save) could be used, and when one last could (0: never).
    bool config_read_successful = false;
    double config_read_success_unix_seconds = 0;
    std::string version;
};

std::string render_metrics(const MetricsSnapshot& snapshot);

}  // namespace kiv2zolt::metrics
