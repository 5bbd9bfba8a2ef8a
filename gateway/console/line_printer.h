// Writes text lines to a file descriptor (standard output) on a thread of its
// own, so that callers on the worker and link threads never wait for a slow
// or blocked reader. Each line is written whole and followed by '\n'. When
// more than `max_queued` lines wait, new lines are dropped and a count of them
// is printed once the reader catches up.
//
// The destructor gives the reader `stop_grace` to take what is queued; lines
// it cannot take by then are dropped, and their count goes to `report_fd`
// (standard error), so that a stalled reader never holds up the end of the
// program. Any thread may print; one thread destroys.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kiv2zolt::console {

class LinePrinter {
  public:
    explicit LinePrinter(int fd, std::size_t max_queued = 10000,
                         std::chrono::milliseconds stop_grace = std::chrono::milliseconds(500),
                         int report_fd = STDERR_FILENO);
    ~LinePrinter();
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    // Any thread; returns at once.
    void print(std::string line);

  private:
    using Clock = std::chrono::steady_clock;

    void run();
    // False when the reader did not take the text before the stop deadline;
    // `lines_left` then tells how many of its lines were not written.
    bool write_text(std::string_view text, std::size_t& lines_left);

    const int fd_;
    const std::size_t max_queued_;
    const std::chrono::milliseconds stop_grace_;
    const int report_fd_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::size_t dropped_ = 0;
    std::size_t dropped_at_stop_ = 0;
    bool stopping_ = false;
    std::atomic<bool> stop_requested_{false};
    Clock::time_point stop_deadline_{};
    std::thread thread_;
};

}  // namespace kiv2zolt::console
