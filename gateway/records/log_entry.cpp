#include "gateway/records/log_entry.h"

#include <atomic>

namespace kiv2zolt::records {

namespace {
// Written once before any logging thread starts; afterwards only read.
std::atomic<EventLogSink*> main_window{nullptr};
}  // namespace

void set_main_window(EventLogSink* sink) {
    main_window.store(sink, std::memory_order_release);
}

void log_to_main_window(const std::string& narrow_text) {
    if (EventLogSink* sink = main_window.load(std::memory_order_acquire)) {
        sink->log_line(narrow_text);
    }
}

}  // namespace kiv2zolt::records
