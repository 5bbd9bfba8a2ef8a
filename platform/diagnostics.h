// Diagnostics for the operator of a service: plain-English lines on standard
// error (the service's journal), apart from the event log. Each cause is
// reported once while it lasts: a repeated report of the same cause with the
// same text is dropped; a new text for the cause, or a report after clear(),
// is written again.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class Diagnostics {
  public:
    // Receives each written line, without a line end.
    using Sink = std::function<void(std::string_view line)>;

    explicit Diagnostics(Sink sink) : sink_(std::move(sink)) {}

    // Writes `text` unless `cause` was last reported with the same text.
    // Returns whether it was written.
    bool report(std::string_view cause, std::string_view text);
    // Writes `text` as it is, for a source that says each cause once itself.
    void say(std::string_view text);
    // The cause is over; its next report is written.
    void clear(std::string_view cause);
    // Forgets every cause.
    void clear_all();
    // Replaces the sink; returns the old one.
    Sink set_sink(Sink sink);

  private:
    std::mutex mutex_;
    Sink sink_;
    std::map<std::string, std::string, std::less<>> active_;
};

// The process-wide reporter. Its sink writes "PROGRAM: TEXT" and a line end
// to standard error in one write, PROGRAM being the program's file name,
// with the warning prefix of journal_prefix() before it.
Diagnostics& diagnostics();

enum class Severity { error = 3, warning = 4 };

// "<3>" or "<4>" when standard error is the journal (a service run by
// systemd: $JOURNAL_STREAM names the device and inode of standard error), so
// that the line is stored at that priority; empty otherwise.
std::string journal_prefix(Severity severity);

}  // namespace platform
