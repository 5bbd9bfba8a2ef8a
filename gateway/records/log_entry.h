// The event log's entry point for code that holds no reference to the main
// window (the access-control link above all).
//
// One process-wide sink, the main window or the console view, receives every
// text. Without a sink the text is dropped. The sink's log_line must return
// promptly and must never wait for the user-interface thread.
#pragma once

#include <string>

namespace kiv2zolt::records {

class EventLogSink {
  public:
    virtual ~EventLogSink() = default;
    // A narrow text in the process code page; the sink adds the time stamp.
    virtual void log_line(const std::string& narrow_text) = 0;
};

// Registers the sink (the main window's constructor does this once). Passing
// null unregisters it; the caller must make sure that no thread is inside
// log_to_main_window for the old sink afterwards (tests and shutdown only).
void set_main_window(EventLogSink* sink);

// Hands the text to the registered sink, or drops it. Any thread.
void log_to_main_window(const std::string& narrow_text);

}  // namespace kiv2zolt::records
