// Keeps the plate archive within its limits: removes the day folders
// (YYYY.MM.DD) older than the last `keep_days` days and, while the archive's
// file system has less than `min_free_mb` MiB free, the oldest day folders.
// Today's folder (by the injected clock) and later ones are never removed.
// Inside a day folder only what the archive writes is removed (plates.txt and
// *.jpg regular files); the folder goes only when that leaves it empty, so
// foreign files and folders stay with the folder that holds them. Symbolic
// links are never followed. The first pass also removes the temporary
// pictures that an ended process left in any day folder.
//
// The work runs on a thread of its own at the lowest priority: one pass when
// started, then one every `period` of the clock's monotonic time, and one soon
// after run_soon(). start(), stop(), run_soon() and the destructor belong to
// the owner's thread; the callbacks are called on the retention thread (or on
// the caller's, for run_pass), one at a time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/clock.h"

namespace kiv2zolt::records {

struct RetentionPolicy {
    int keep_days = 0;    // 0: keep every day
    int min_free_mb = 0;  // 0: no free-space rule
};

struct RetentionPass {
    int removed_folders = 0;
    int removed_files = 0;  // archive files removed, also from folders that stay
    std::uint64_t freed_bytes = 0;
    int removed_temporaries = 0;
    bool removed_something() const { return removed_folders > 0 || removed_files > 0; }
};

class ArchiveRetention {
  public:
    struct Options {
        std::string archive_folder;        // the folder of the day folders ("<home>plates")
        platform::Clock* clock = nullptr;  // null: platform::real_clock()
        // The free bytes of the archive's file system; nothing when unknown.
        // Null: asked of the operating system.
        std::function<std::optional<std::uint64_t>()> free_bytes;
        // Read at the start of every pass. Null: both rules off.
        std::function<RetentionPolicy()> policy;
        // Called after each threaded pass that removed something.
        std::function<void(const RetentionPass&)> report;
        std::chrono::steady_clock::duration period = std::chrono::minutes(10);
    };

    explicit ArchiveRetention(Options options);
    // Stops the thread if it runs.
    ~ArchiveRetention();
    ArchiveRetention(const ArchiveRetention&) = delete;
    ArchiveRetention& operator=(const ArchiveRetention&) = delete;

    // Starts the thread (once); throws std::system_error when it cannot.
    void start();
    // Ends the thread: a pass in progress stops after the folder it is
    // removing. Returns at once when the thread is not running.
    void stop();
    // Asks the thread for a pass now (after a change of the settings).
    void run_soon();

    // One pass on the calling thread, for the owner's tests and benchmarks;
    // not while the thread runs.
    RetentionPass run_pass();

  private:
    void run();
    RetentionPass pass(bool first);
    bool stopping() const;

    Options options_;
    platform::Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pass_requested_ = false;
    std::thread thread_;
};

}  // namespace kiv2zolt::records
