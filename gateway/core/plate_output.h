// One recognised plate as a value, and the interface every output of a plate
// implements (the view, the access-control link, the archive, the picture
// control, and any further output such as a message broker).
//
// The controller's worker makes one PlateEvent per plate the SDK delivers,
// with the text converted to UTF-8 and the times derived once, and hands it to
// each output in one order: the view, the access-control link, the archive,
// the picture control, then the registered outputs. An output takes what it
// needs and returns at once: it never waits for the network, and never for the
// disk of another output.
//
// Adding an output: one new folder with a PlateOutput and a function giving
// its OutputFactory, and one line where the program makes its controller
// options: `options.outputs.push_back(my_output::factory())`
// (controller::ControllerOptions; the console and the window make theirs in
// console_mode.cpp and window_mode.cpp). The factory runs once, when the
// controller is made, with the home folder and an event-log writer; its
// output then gets every plate, every settings snapshot, and adds its lines
// to each metrics scrape.
//
// Threads: take() runs on the worker; apply_settings() on the session's thread
// (the user-interface thread or the console's loop); metrics_text() on any
// thread (the metrics listener's).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gateway/records/settings_file.h"
#include "platform/ole_date.h"

namespace kiv2zolt::core {

// A plate picture as the SDK delivers it: width x height pixels of 3 bytes
// (blue, green, red), rows from top to bottom.
struct PlatePicture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> bgr;
};

struct PlateEvent {
    int camera = 0;
    double time = 0.0;  // OLE Automation date, local time, as the SDK gave it
    std::string text;   // UTF-8
    // Derived once from `time`; empty when it is no valid date. A time of 1
    // or less is a valid date (30 December 1899 or before) but is not
    // archived.
    std::optional<platform::CalendarTime> local_time;
    // The same instant as Unix milliseconds (UTC, to the second) and the
    // local offset from UTC in seconds at that instant; empty when `time` is
    // no valid date.
    std::optional<std::int64_t> unix_ms;
    int utc_offset_seconds = 0;
    // The camera's channel (access point and direction) when it has one.
    std::optional<records::AvtoChannelData> channel;
    // Null when the plate came without a usable picture; the view and the
    // link are given the event before the picture is attached, so that
    // copying it never delays the gate.
    std::shared_ptr<const PlatePicture> picture;
    // The archive's name of the saved picture ("<day folder>/<file>"); empty
    // until the archive has saved one (outputs registered after the archive
    // see it).
    std::string picture_name;
};

class PlateOutput {
  public:
    virtual ~PlateOutput() = default;
    // One plate, on the worker, in the order the SDK delivered them.
    virtual void take(const PlateEvent& event) = 0;
    // The settings of a start, a reload or a save, as one snapshot.
    virtual void apply_settings(const records::GatewayConfig& config) { (void)config; }
    // Prometheus exposition lines (with their HELP and TYPE) this output adds
    // to a scrape; empty when none.
    virtual std::string metrics_text() const { return {}; }
};

// What an output registered by a program is given when it is made.
struct OutputContext {
    // The gateway's home folder (settings.txt and the archive are there).
    std::string home_folder;
    // An event-log line in UTF-8; `warning` marks a failure or a loss. Any
    // thread; returns at once.
    std::function<void(const std::string& utf8, bool warning)> event_log;
};

using OutputFactory = std::function<std::unique_ptr<PlateOutput>(const OutputContext&)>;

}  // namespace kiv2zolt::core
