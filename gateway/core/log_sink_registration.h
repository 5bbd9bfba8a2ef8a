// Makes a sink the process-wide event-log sink for the life of the object
// (see log_entry.h). Whoever owns one creates it last, once nothing in its
// construction can fail any more, and destroys it only after every thread that
// logs has been joined. One per process at a time.
#pragma once

#include "gateway/records/log_entry.h"

class LogSinkRegistration {
  public:
    explicit LogSinkRegistration(EventLogSink& sink) { set_main_window(&sink); }
    ~LogSinkRegistration() { set_main_window(nullptr); }
    LogSinkRegistration(const LogSinkRegistration&) = delete;
    LogSinkRegistration& operator=(const LogSinkRegistration&) = delete;
};
