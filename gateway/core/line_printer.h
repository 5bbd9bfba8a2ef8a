// Writes text lines to a file descriptor (standard output) on a thread of its
// own, so that callers on the worker and link threads never wait for a slow
// or blocked reader. Each line is written whole and followed by '\n'. When
// more than `max_queued` lines wait, new lines are dropped and a count of them
// is printed once the reader catches up. The destructor writes what is queued
// and joins the thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

class LinePrinter {
  public:
    explicit LinePrinter(int fd, std::size_t max_queued = 10000);
    ~LinePrinter();
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    // Any thread; returns at once.
    void print(std::string line);

  private:
    void run();
    void write_all(const std::string& text);

    const int fd_;
    const std::size_t max_queued_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    std::size_t dropped_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};
