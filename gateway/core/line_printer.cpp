/*
 * Carries lines from many callers to one descriptor through a bounded queue. print() appends under
 * the mutex, and the thread in run() joins all waiting lines into one string and writes it with
 * the mutex released, so a blocked write holds up no caller. The queue, the drop count and the
 * stop flag are shared under that mutex.
 */
#include "gateway/core/line_printer.h"

#include <unistd.h>

#include <cerrno>

// thread_ is the last member declared, so the mutex and the queue exist before run() uses them.
LinePrinter::LinePrinter(int fd, std::size_t max_queued)
    : fd_(fd), max_queued_(max_queued), thread_([this] { run(); }) {}

LinePrinter::~LinePrinter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void LinePrinter::print(std::string line) {
    {
        std::lock_guard lock(mutex_);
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
        if (queue_.empty()) {
            return;  // stopping, and everything is written
        }
        std::string text;
        while (!queue_.empty()) {
            text += queue_.front();
            text += '\n';
            queue_.pop_front();
        }
        const std::size_t dropped = dropped_;
        dropped_ = 0;
        lock.unlock();
        write_all(text);
        if (dropped > 0) {
            write_all("(" + std::to_string(dropped) + " lines not printed: output too slow)\n");
        }
        lock.lock();
    }
}

void LinePrinter::write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd_, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // the reader is gone; nothing more can be done
        }
        // write may take fewer bytes than asked: if 60 of 100 go out, the next call sends the
        // other 40.
        done += static_cast<std::size_t>(written);
    }
}
