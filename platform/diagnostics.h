// Diagnostics for the operator of a service: plain-English lines on standard
// error (the service's journal), apart from the event log. Each cause is
// reported once while it lasts: a repeated report of the same cause with the
// same text is dropped; a new text for the cause, or a report after clear(),
// is written again. What ends the program before it runs (a bad command line,
// a second instance, a start that failed) is said with say_error(), which the
// journal stores at error priority; everything else at warning priority.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <unistd.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

enum class Severity { error = 3, warning = 4 };

class Diagnostics {
  public:
    // Receives each written line, without a line end.
    using Sink = std::function<void(std::string_view line)>;

    // `error_sink` receives what say_error() says; when empty, `sink` does.
    explicit Diagnostics(Sink sink, Sink error_sink = {})
        : sink_(std::move(sink)), error_sink_(std::move(error_sink)) {}

    // Writes `text` unless `cause` was last reported with the same text.
    // Returns whether it was written.
    bool report(std::string_view cause, std::string_view text);
    // Writes `text` as it is, for a source that says each cause once itself.
    void say(std::string_view text);
    // Writes why the program ends before it runs.
    void say_error(std::string_view text);
    // The cause is over; its next report is written.
    void clear(std::string_view cause);
    // Forgets every cause.
    void clear_all();
    // Replaces the sink; returns the old one.
    Sink set_sink(Sink sink);
    // Replaces the sink of say_error(); returns the old one.
    Sink set_error_sink(Sink sink);

  private:
    std::mutex mutex_;
    Sink sink_;
    Sink error_sink_;
    std::map<std::string, std::string, std::less<>> active_;
};

// The process-wide reporter. Its sinks write "PROGRAM: TEXT" and a line end
// to standard error in one write, PROGRAM being the program's file name,
// with the warning (say_error: the error) prefix of journal_prefix() before it.
Diagnostics& diagnostics();

// "<3>" or "<4>" when `fd` is the journal (a service run by systemd:
// $JOURNAL_STREAM names the device and inode of its standard output and
// error), so that a line written to it is stored at that priority; empty
// otherwise.
std::string journal_prefix(Severity severity, int fd = STDERR_FILENO);

}  // namespace platform
