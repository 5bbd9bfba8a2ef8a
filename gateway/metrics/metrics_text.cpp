/*
 * Turns one MetricsSnapshot into the scrape's text by appending family after family to a single
 * string. A family opens with its HELP and TYPE lines, and its samples must follow before the next
 * family opens, since the format wants them grouped. Counters kept per camera are read through a
 * pointer to a member of DeliveryCounts, so one loop serves several of them. Nothing is kept
 * between calls: the same snapshot gives the same text.
 */
#include "gateway/metrics/metrics_text.h"

#include <cstdio>

namespace kiv2zolt::metrics {

namespace {

void family(std::string& out, const char* name, const char* type, const char* help) {
    out.append("# HELP ").append(name).append(" ").append(help).append("\n");
    out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// `labels` is what goes between the braces, already escaped; when empty, the braces are left out
// too. With labels camera="3" and value 12 the line ends in {camera="3"} 12.
void sample(std::string& out, const char* name, const std::string& labels, double value) {
    char number[64];
    // Seventeen significant digits bring a double back exactly, and %g drops trailing zeros, so 1
    // prints as 1 and 1700000000.25 as itself. The longest such number stays far below 64
    // characters.
    std::snprintf(number, sizeof number, "%.17g", value);
    out.append(name);
    if (!labels.empty()) out.append("{").append(labels).append("}");
    out.append(" ").append(number).append("\n");
}

std::string camera_label(int camera) {
    return "camera=\"" + std::to_string(camera) + "\"";
}

// One counter family with a sample per camera.
void per_camera(std::string& out, const MetricsSnapshot& snapshot, const char* name,
                const char* help, long long DeliveryCounts::*field, const char* extra = "") {
    // Written even when no camera has counts yet; the family then has a header and no samples.
    family(out, name, "counter", help);
    for (const auto& [camera, counts] : snapshot.deliveries_by_camera) {
        // `extra` is put straight after the camera label, so it must bring its own leading comma.
        sample(out, name, camera_label(camera) + extra, static_cast<double>(counts.*field));
    }
}

}  // namespace

std::string render_metrics(const MetricsSnapshot& snapshot) {
    std::string out;
    per_camera(out, snapshot, "kiv2zolt_plates_taken_total", "Plates delivered by the video SDK.",
               &DeliveryCounts::taken);
    per_camera(out, snapshot, "kiv2zolt_plates_sent_total",
               "Plate events written to the access-control server.", &DeliveryCounts::sent);
    const char* not_sent = "kiv2zolt_plates_not_sent_total";
    family(out, not_sent, "counter", "Plates not sent to the access-control server, by reason.");
    for (const auto& [camera, counts] : snapshot.deliveries_by_camera) {
        // Reasons with a count of 0 get a sample too, so a series exists before its first event.
        // `i` picks both the label and the array element, so the enum's values must run from 0
        // without gaps.
        for (std::size_t i = 0; i < not_sent_reason_count; ++i) {
            const std::string_view reason = not_sent_reason_label(static_cast<NotSentReason>(i));
            sample(out, not_sent, camera_label(camera) + ",reason=\"" + std::string(reason) + "\"",
                   static_cast<double>(counts.not_sent_by_reason[i]));
        }
    }
    per_camera(out, snapshot, "kiv2zolt_plates_dropped_total",
               "Plate events dropped before delivery.", &DeliveryCounts::dropped,
               ",reason=\"backlog_full\"");
    family(out, "kiv2zolt_link_up", "gauge",
           "1 while the access-control link is logged in, else 0.");
    sample(out, "kiv2zolt_link_up", "", snapshot.link_up ? 1 : 0);
    family(out, "kiv2zolt_video_servers_connected", "gauge", "Video servers connected.");
    sample(out, "kiv2zolt_video_servers_connected", "", snapshot.video_servers_connected);
    family(out, "kiv2zolt_sdk_loaded", "gauge", "1 when the video SDK is loaded, else 0.");
    sample(out, "kiv2zolt_sdk_loaded", "", snapshot.sdk_loaded ? 1 : 0);
    family(out, "kiv2zolt_archive_write_errors_total", "counter",
           "Plate journal or picture writes that failed.");
    sample(out, "kiv2zolt_archive_write_errors_total", "",
           static_cast<double>(snapshot.archive_write_errors));
    // The header is inside the test as well: an unknown value leaves out the whole family, where a
    // 0 would read as a full disk.
    if (snapshot.archive_free_bytes) {
        family(out, "kiv2zolt_archive_free_bytes", "gauge",
               "Bytes free to the gateway on the archive's file system.");
        sample(out, "kiv2zolt_archive_free_bytes", "",
               static_cast<double>(*snapshot.archive_free_bytes));
    }
    family(out, "kiv2zolt_backlog_depth", "gauge", "Plate events waiting for the link.");
    sample(out, "kiv2zolt_backlog_depth", "", snapshot.backlog_depth);
    if (snapshot.last_plate_unix_seconds) {
        family(out, "kiv2zolt_last_plate_timestamp_seconds", "gauge",
               "When the last plate came from the video SDK, in Unix time.");
        sample(out, "kiv2zolt_last_plate_timestamp_seconds", "", *snapshot.last_plate_unix_seconds);
    }
    family(out, "kiv2zolt_config_last_reload_successful", "gauge",
           "1 when the last read of the settings file could be used, else 0.");
    sample(out, "kiv2zolt_config_last_reload_successful", "",
           snapshot.config_read_successful ? 1 : 0);
    family(out, "kiv2zolt_config_last_reload_success_timestamp_seconds", "gauge",
           "When the settings file was last read and used, in Unix time (0: never).");
    sample(out, "kiv2zolt_config_last_reload_success_timestamp_seconds", "",
           snapshot.config_read_success_unix_seconds);
    family(out, "kiv2zolt_build_info", "gauge", "The gateway's release, as a label.");
    std::string version;
    // A quote or backslash would end or distort the label value, so each gets a backslash before
    // it: 1.2"a becomes 1.2\"a. A line break is left out, as it would split the sample.
    for (const char c : snapshot.version) {
        if (c == '\\' || c == '"') version.push_back('\\');
        if (c != '\n') version.push_back(c);
    }
    // The value is a constant 1; the information is in the label.
    sample(out, "kiv2zolt_build_info", "version=\"" + version + "\"", 1);
    return out;
}

}  // namespace kiv2zolt::metrics
