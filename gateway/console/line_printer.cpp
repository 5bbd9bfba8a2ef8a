/*
 * Moves lines from the calling threads to a descriptor through a bounded queue and one writer
 * thread. print() appends under mutex_ and wakes run(), which takes the whole queue as one text
 * and writes it with the mutex released, so a slow descriptor does not hold up callers. The
 * destructor sets a deadline, wakes and joins the thread, then reports what was left; write_text()
 * gives up only once that deadline has passed.
 */
#include "gateway/console/line_printer.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/fd_io.h"

namespace kiv2zolt::console {

namespace {

constexpr std::chrono::milliseconds blocked_check_period{100};
constexpr std::chrono::milliseconds report_wait{100};

}  // namespace

// thread_ is declared last, so the queue, the mutex and the flags exist before run() starts to use
// them.
LinePrinter::LinePrinter(int fd, std::size_t max_queued, std::chrono::milliseconds stop_grace,
                         int report_fd)
    : fd_(fd),
      max_queued_(max_queued),
      stop_grace_(stop_grace),
      report_fd_(report_fd),
      thread_([this] { run(); }) {}

LinePrinter::~LinePrinter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stop_deadline_ = Clock::now() + stop_grace_;
    }
    // Set after the deadline is stored, so write_text(), which tests this flag without the mutex,
    // finds a valid deadline when it then takes the lock.
    stop_requested_.store(true);
    wake_.notify_one();
    thread_.join();
    if (dropped_at_stop_ > 0 && platform::wait_writable(report_fd_, report_wait)) {
        [[maybe_unused]] const platform::Status reported =
            platform::write_all(report_fd_, "Kiv2Zolt: " + std::to_string(dropped_at_stop_) +
                                                " lines not printed: standard output blocked\n");
    }
}

void LinePrinter::print(std::string line) {
    {
        std::lock_guard lock(mutex_);
        // The limit covers only lines still in the queue: those run() has already taken for
        // writing no longer count.
        if (queue_.size() >= max_queued_) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(line));
    }
    wake_.notify_one();
}

void LinePrinter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything is written
        std::string text;
        while (!queue_.empty()) {
            text += queue_.front();
            text += '\n';
            queue_.pop_front();
        }
        const std::size_t dropped = dropped_;
        dropped_ = 0;
        lock.unlock();
        std::size_t lines_left = 0;
        bool written = write_text(text, lines_left);
        if (written && dropped > 0) {
            std::string notice = std::to_string(dropped);
            notice.insert(0, 1, '(');
            notice += " lines not printed: output too slow)\n";
            written = write_text(notice, lines_left);
            // A stalled notice would count as one line; the number of lines it stands for is kept
            // instead, for example 7 and not 1.
            lines_left = written ? 0 : dropped;
        }
        lock.lock();
        if (!written) {
            // Stopping, and the reader takes nothing: the rest is dropped.
            dropped_at_stop_ = lines_left + dropped_ + queue_.size();
            queue_.clear();
            return;
        }
    }
}

bool LinePrinter::write_text(std::string_view text, std::size_t& lines_left) {
    std::string_view rest = text;
    while (!rest.empty()) {
        // Up to PIPE_BUF bytes at a time once the descriptor is writable, so
        // that a single write never blocks on a full pipe.
        bool writable = false;
        while (!writable) {
            writable = platform::wait_writable(fd_, blocked_check_period);
            if (!writable && stop_requested_.load()) {
                std::lock_guard lock(mutex_);
                if (Clock::now() >= stop_deadline_) {
                    lines_left =
                        static_cast<std::size_t>(std::count(rest.begin(), rest.end(), '\n'));
                    return false;
                }
            }
        }
        std::size_t size = std::min<std::size_t>(rest.size(), PIPE_BUF);
        if (size < rest.size()) {
            // Ends the piece at a line end, so that a stop never cuts a line.
            const std::size_t line_end = rest.substr(0, size).rfind('\n');
            // With a PIPE_BUF of 4096 and the last line end at offset 4000, 4001 bytes are
            // written; a line longer than the piece has no line end here and goes out in parts.
            if (line_end != std::string_view::npos) size = line_end + 1;
        }
        const ssize_t done = ::write(fd_, rest.data(), size);
        if (done < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return true;  // the reader is gone; nothing more can be done
        }
        rest.remove_prefix(static_cast<std::size_t>(done));
    }
    return true;
}

}  // namespace kiv2zolt::console
