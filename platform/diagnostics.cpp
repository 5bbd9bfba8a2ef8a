/*
 * Keeps the last text reported for each cause and passes new messages to replaceable sinks.
 * report() consults that map, the two say functions bypass it, and the clear functions make a
 * cause count as new again. One mutex guards the map and both sinks and stays held during a sink
 * call, so a sink must not call back into the same object. The process-wide object sends its text
 * through write_to_standard_error(), which puts the journal prefix in front.
 */
#include "platform/diagnostics.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

bool Diagnostics::report(std::string_view cause, std::string_view text) {
    std::lock_guard lock(mutex_);
    const auto found = active_.find(cause);
    if (found != active_.end()) {
        if (found->second == text) return false;
        found->second = std::string(text);
    } else {
        active_.emplace(std::string(cause), std::string(text));
    }
    if (sink_) sink_(text);
    return true;
}

void Diagnostics::say(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (sink_) sink_(text);
}

void Diagnostics::say_error(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (error_sink_) {
        error_sink_(text);
    } else if (sink_) {
        sink_(text);
    }
}

void Diagnostics::clear(std::string_view cause) {
    std::lock_guard lock(mutex_);
    if (const auto found = active_.find(cause); found != active_.end()) active_.erase(found);
}

void Diagnostics::clear_all() {
    std::lock_guard lock(mutex_);
    active_.clear();
}

Diagnostics::Sink Diagnostics::set_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    // After the swap the parameter holds the old sink. Since sinks run under the lock, no other
    // thread is still inside the old one when this returns.
    std::swap(sink, sink_);
    return sink;
}

Diagnostics::Sink Diagnostics::set_error_sink(Sink sink) {
    std::lock_guard lock(mutex_);
    std::swap(sink, error_sink_);
    return sink;
}

namespace {

void write_to_standard_error(Severity severity, std::string_view text) {
    std::string line = journal_prefix(severity);
    line += program_invocation_short_name;
    line += ": ";
    line += text;
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        // Any failure but EINTR drops the rest of the line.
        if (written <= 0) return;
        rest.remove_prefix(static_cast<size_t>(written));
    }
}

}  // namespace

std::string journal_prefix(Severity severity, int fd) {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (stream == nullptr || *stream == '\0') return {};
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char end = 0;
    // The trailing %c catches extra characters: "8:123" converts two fields and passes, "8:123x"
    // converts three and is refused.
    if (std::sscanf(stream, "%llu:%llu%c", &device, &inode, &end) != 2) return {};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != device || info.st_ino != inode) {
        return {};
    }
    return severity == Severity::error ? "<3>" : "<4>";
}

Diagnostics& diagnostics() {
    static Diagnostics reporter(
        [](std::string_view text) { write_to_standard_error(Severity::warning, text); },
        [](std::string_view text) { write_to_standard_error(Severity::error, text); });
    return reporter;
}

}  // namespace platform
